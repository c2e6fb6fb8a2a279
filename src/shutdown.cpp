#include "shutdown.h"
#include "pca9685.h"
#include "strip_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <unistd.h>
#include <wiringPi.h>
#include <wiringPiI2C.h>
#include <ws2811.h>

namespace {

// A bus or strip call that never returns ends at the alarm's default action.
constexpr unsigned LONGEST_S = 1;

constexpr char KERNEL_LOG[] = "/dev/kmsg";
constexpr char SAID_AS[] = "coolboard-shutdown: ";

// One line in the kernel's log, at warning: the journal has stopped by now.
void Tell_Kernel(const char *what, const char *reason) {
    char line[256];
    const int length = std::snprintf(line, sizeof line, "<4>%s%s: %s\n", SAID_AS, what, reason);
    const int fd = open(KERNEL_LOG, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || length < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t written =
        write(fd, line, std::min(static_cast<size_t>(length), sizeof line - 1));
    close(fd);
}

constexpr char UNREACHED[] =
    "the PCA9685 cannot be reached, the fan and the bar are left as they were";

// The project's I2C layer ends the process when the bus does not open; this
// says so on the way out.
bool bus_opened = false;
void Say_Bus_Unopened() {
    if (!bus_opened) {
        Tell_Kernel(UNREACHED, std::strerror(errno));
    }
}

// The bar's channels 3 to 6 and the fan's 7 held full off: 20 writes.
bool Fan_And_Bar_Off() {
    std::atexit(Say_Bus_Unopened);
    wiringPiSetup();
    i2c_fd = wiringPiI2CSetup(PCA9685_ADDRESS);
    if (i2c_fd < 0) { // stock wiringPi returns, where this project's layer exits
        return false;
    }
    bus_opened = true;
    Bus_Writes writes{};
    for (int channel = BAR_FIRST_CHANNEL; channel <= FAN_CHANNEL; ++channel) {
        writes += PCA9685_SetPWM(static_cast<uint8_t>(channel), HELD_OFF.on, HELD_OFF.off);
    }
    if (writes.failed != 0) {
        Tell_Kernel(UNREACHED, std::strerror(writes.first_error));
    }
    return writes.failed == 0;
}

bool Strip_Dark() {
    ws2811_t strip = Strip_Record();
    const ws2811_return_t started = ws2811_init(&strip);
    if (started == WS2811_ERROR_ILLEGAL_GPIO) {
        return true; // a 26-pin header has no GPIO 12, and the board no strip
    }
    if (started != WS2811_SUCCESS) {
        Tell_Kernel("the strip cannot be started, its LEDs are left as they were",
                    ws2811_get_return_t_str(started));
        return false;
    }
    for (ws2811_led_t &led : std::span(strip.channel[0].leds, STRIP_LED_COUNT)) {
        led = 0;
    }
    ws2811_return_t sent = ws2811_render(&strip);
    if (sent == WS2811_SUCCESS) {
        sent = ws2811_wait(&strip);
    }
    ws2811_fini(&strip);
    if (sent != WS2811_SUCCESS) {
        Tell_Kernel("the strip's black frame failed", ws2811_get_return_t_str(sent));
    }
    return sent == WS2811_SUCCESS;
}

} // namespace

int Run_Shutdown(const char *kind) {
    if (kind == nullptr || (std::strcmp(kind, "poweroff") != 0 && std::strcmp(kind, "halt") != 0)) {
        return EXIT_SUCCESS;
    }
    alarm(LONGEST_S);
    // The strip first: the I2C layer ends the process when the bus is gone.
    const bool strip = Strip_Dark();
    const bool chip = Fan_And_Bar_Off();
    return chip && strip ? EXIT_SUCCESS : EXIT_FAILURE;
}
