// The strip on a Raspberry Pi 5: the kernel's ws2812-pio driver on the RP1's
// PIO, /dev/leds0.
#include "cooling_board.h"
#include "journal_line.h"
#include "leds0_gamma.h"
#include "strip_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint8_t LEDS0_FULL_BRIGHTNESS = 255;

} // namespace

// slots needs LEDS0_BYTES_PER_LED bytes for each LED in wire; a remainder shorter than one LED is
// left out.
void Leds0_Pack(std::span<const uint8_t> wire, int bytes_per_led, std::span<uint8_t> slots) {
    const auto led_bytes = static_cast<size_t>(bytes_per_led);
    for (size_t led = 0; led < wire.size() / led_bytes; ++led) {
        const auto bytes = wire.subspan(led * led_bytes, led_bytes);
        const auto slot = slots.subspan(led * LEDS0_BYTES_PER_LED, LEDS0_BYTES_PER_LED);
        // The driver puts green, red, blue on the pin in that order, so the first wire byte goes
        // into the green slot whatever colour it carries; the strip type's order survives.
        slot[LEDS0_G] = LEDS0_INPUT[bytes[0]];
        slot[LEDS0_R] = LEDS0_INPUT[bytes[1]];
        slot[LEDS0_B] = LEDS0_INPUT[bytes[2]];
        slot[LEDS0_W] = led_bytes == 4 ? LEDS0_INPUT[bytes[3]] : 0;
    }
}

int Leds0_Open(const char *path, const ws2811_channel_t &channel) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        Say_Line(LOG_WARNING,
                 "Unable to open %s: %s; the strip needs "
                 "\"dtoverlay=ws2812-pio,gpio=%d,num_leds=%d\" in /boot/firmware/config.txt",
                 path, std::strerror(errno), channel.gpionum, channel.count);
        return -1;
    }
    // Brightness 255, so only the driver's gamma table stands between slots and pin.
    if (pwrite(fd, &LEDS0_FULL_BRIGHTNESS, 1, 0) != 1) {
        // errno is read before close, which may change it.
        Say_Line(LOG_WARNING, "Unable to set the brightness of %s: %s", path, std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int Leds0_Send(int fd, std::span<const uint8_t> slots) {
    // Written at offset 0 each time, so a frame always starts at the first LED.
    const ssize_t taken = pwrite(fd, slots.data(), slots.size(), 0);
    if (taken < 0) {
        return errno;
    }
    // A short write sets no errno, so ENOSPC is reported for it; 0 means the whole frame was
    // taken.
    return static_cast<size_t>(taken) == slots.size() ? 0 : ENOSPC;
}

void Leds0_Tell_Refusal(const char *path, const ws2811_channel_t &channel, int error) {
    // EFBIG means a frame longer than the driver was set up for, so the message adds the overlay
    // line with this channel's pin and count.
    if (error == EFBIG) {
        Say_Line(LOG_WARNING,
                 "Unable to send a frame to %s: %s; the strip needs "
                 "\"dtoverlay=ws2812-pio,gpio=%d,num_leds=%d\" in /boot/firmware/config.txt",
                 path, std::strerror(error), channel.gpionum, channel.count);
    } else {
        Say_Line(LOG_WARNING, "Unable to send a frame to %s: %s", path, std::strerror(error));
    }
}
