/*
 * Drives an LED strip on a Raspberry Pi 5 by writing whole frames to the /dev/leds0 device. Init
 * allocates the colour arrays and frame buffers, checks the board and opens the device. Render
 * scales each colour, passes it through the gamma table, puts the bytes in wire order, copies them
 * to the device's four-byte slots and writes them once the previous frame has latched. The
 * deadlines it leaves in the device record pace the next render and tell wait how long to sleep.
 * Fini undoes init, even one that failed halfway.
 */
#include "ws2811.h"
#include "cooling_board.h"
#include "monotonic_sleep.h"
#include "pi_board.h"
#include "strip_output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

// Comes from malloc and goes back with free, with no constructor or destructor run, so members
// must stay plain data. A std::vector, for instance, would be assigned into raw memory and never
// destroyed.
struct ws2811_device {
    int leds0_fd = -1;
    std::array<bool, RPI_PWM_CHANNELS> own_gamma{}; // the identity tables init supplied
    timespec frame_end{};                           // the previous frame has left the pin
    timespec next_frame{};                          // the earliest start of the next frame
    size_t frame_bytes = 0;                         // 4 for each of channel 0's LEDs
    uint8_t *wire = nullptr;                        // channel 0's bytes in wire order
    uint8_t *slots = nullptr;                       // the same in /dev/leds0's layout
};

namespace {

// The LEDs latch a frame once the line has been low for this long.
constexpr uint64_t STRIP_LATCH_US = 300;
constexpr uint8_t LEDS0_FULL_BRIGHTNESS = 255;

// Entry i is the text for code -i, so the order must follow the ws2811_return_t codes from 0 to
// -14.
constexpr std::array<const char *, 15> RETURN_TEXTS{
    "Success",
    "Generic failure",
    "Out of memory",
    "Hardware revision is not supported",
    "Memory lock failed",
    "mmap() failed",
    "Unable to map registers into userspace",
    "Unable to initialize GPIO",
    "Unable to initialize PWM",
    "Failed to create mailbox device",
    "DMA error",
    "Selected GPIO not possible",
    "Unable to initialize PCM",
    "Unable to initialize SPI",
    "SPI transfer error",
};

const char *cpuinfo_path = PI_CPUINFO_PATH;
const char *leds0_path = STRIP_LEDS0_PATH;
rpi_hw_t detected_board{};

bool Channel_Used(const ws2811_channel_t &channel) {
    return channel.count > 0;
}

// Carries whole seconds so that tv_nsec stays below 1,000,000,000, as Before needs: 999,900,000 ns
// plus 330 us becomes one second more and 230,000 ns.
timespec Add_Microseconds(timespec time, uint64_t microseconds) {
    const uint64_t nanoseconds = static_cast<uint64_t>(time.tv_nsec) + microseconds * 1000;
    time.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    time.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return time;
}

bool Before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until the deadline, if it is still ahead, and gives the time then.
// Reading the clock costs no system call.
timespec Sleep_Until(const timespec &deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!Before(now, deadline)) {
        return now;
    }
    timespec interval{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (interval.tv_nsec < 0) {
        interval.tv_nsec += 1000000000;
        --interval.tv_sec;
    }
    Sleep_For(interval);
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// The colour arrays, the identity gamma tables and channel 0's frame buffers.
ws2811_return_t Allocate(ws2811_t &ws2811) {
    ws2811_device &device = *ws2811.device;
    // Nulled first, so that a failure leaves only arrays of this layer's own.
    for (ws2811_channel_t &channel : ws2811.channel) {
        channel.leds = nullptr;
    }
    for (size_t i = 0; i < RPI_PWM_CHANNELS; ++i) {
        ws2811_channel_t &channel = ws2811.channel[i];
        if (!Channel_Used(channel)) {
            continue;
        }
        Strip_Derive_Shifts(channel);
        channel.leds = static_cast<ws2811_led_t *>(
            std::calloc(static_cast<size_t>(channel.count), sizeof(ws2811_led_t)));
        if (channel.leds == nullptr) {
            return WS2811_ERROR_OUT_OF_MEMORY;
        }
        if (channel.gamma == nullptr) {
            channel.gamma = static_cast<uint8_t *>(std::malloc(256));
            if (channel.gamma == nullptr) {
                return WS2811_ERROR_OUT_OF_MEMORY;
            }
            // Marked as soon as the table exists, so that fini frees it even if a later allocation
            // fails; a table the caller supplied is not marked.
            device.own_gamma[i] = true;
            for (size_t entry = 0; entry < 256; ++entry) {
                channel.gamma[entry] = static_cast<uint8_t>(entry);
            }
        }
    }
    // The clamp keeps a negative count from becoming a huge size_t. The device's slots are 4 bytes
    // wide even for three-colour strips, whose wire bytes fill only three quarters of their
    // buffer.
    const size_t frame_bytes =
        static_cast<size_t>(std::max(ws2811.channel[0].count, 0)) * LEDS0_BYTES_PER_LED;
    device.frame_bytes = frame_bytes;
    device.wire = static_cast<uint8_t *>(std::calloc(frame_bytes, 1));
    device.slots = static_cast<uint8_t *>(std::calloc(frame_bytes, 1));
    // calloc may return null for a size of 0, which is no failure when channel 0 is unused.
    if (frame_bytes > 0 && (device.wire == nullptr || device.slots == nullptr)) {
        return WS2811_ERROR_OUT_OF_MEMORY;
    }
    return WS2811_SUCCESS;
}

} // namespace

// Keeps the pointers, not copies, so the strings must stay valid until ws2811_init has read them;
// call this first.
void Strip_Use_Paths(const char *cpuinfo, const char *leds0) {
    cpuinfo_path = cpuinfo;
    leds0_path = leds0;
}

// SK6812_STRIP_GRBW, 0x18081000, gives 4 and WS2811_STRIP_GRB, 0x00081000, gives 3. Without the
// cast, a type with bit 31 set would compare as negative.
int Strip_Bytes_Per_Led(int strip_type) {
    return static_cast<uint32_t>(strip_type) > 0x0FFFFFFF ? 4 : 3;
}

void Strip_Derive_Shifts(ws2811_channel_t &channel) {
    // Type 0 would leave every shift at 0 and send the lowest byte three times, so it becomes RGB,
    // with shifts 16, 8 and 0.
    if (channel.strip_type == 0) {
        channel.strip_type = WS2811_STRIP_RGB;
    }
    const auto type = static_cast<uint32_t>(channel.strip_type);
    channel.wshift = static_cast<uint8_t>(type >> 24);
    channel.rshift = static_cast<uint8_t>(type >> 16);
    channel.gshift = static_cast<uint8_t>(type >> 8);
    channel.bshift = static_cast<uint8_t>(type);
}

// Both channels count, though render sends only channel 0. Ten LEDs of 3 bytes are 240 bits, so
// 300 us on the wire and 600 us with the latch.
uint64_t Strip_Render_Wait_Time(const ws2811_t &ws2811) {
    uint64_t longest_bits = 0;
    for (const ws2811_channel_t &channel : ws2811.channel) {
        if (Channel_Used(channel)) {
            longest_bits = std::max(longest_bits, static_cast<uint64_t>(channel.count) *
                                                      Strip_Bytes_Per_Led(channel.strip_type) * 8);
        }
    }
    // 800 kHz on the wire, whatever the record's frequency: the Pi 5's driver
    // sets the rate itself. 1.25 us a bit, rounded up.
    return (longest_bits * 5 + 3) / 4 + STRIP_LATCH_US;
}

// The order decides the answer: the revision is tested before it is dereferenced, and an illegal
// GPIO is reported before the board itself is turned down.
ws2811_return_t Strip_Check_Board(const ws2811_t &ws2811, std::optional<uint32_t> revision) {
    if (!revision || !Pi_Known_Revision(*revision)) {
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    if (Pi_Has_26_Pin_Header(*revision)) {
        for (int i = 0; i < RPI_PWM_CHANNELS; ++i) {
            const ws2811_channel_t &channel = ws2811.channel[i];
            if (Channel_Used(channel) && channel.gpionum == 12) {
                std::fprintf(stderr, "Gpio %d is illegal for LED channel %d\n", channel.gpionum, i);
                return WS2811_ERROR_ILLEGAL_GPIO;
            }
        }
    }
    if (!Pi_Is_Pi5(*revision)) {
        std::fprintf(stderr, "This board's LED strip needs the rpi_ws281x library: build "
                             "coolboard with -DCOOLBOARD_USE_RPI_WS281X=ON\n");
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    return WS2811_SUCCESS;
}

size_t Strip_Wire_Bytes(const ws2811_channel_t &channel, std::span<uint8_t> wire) {
    const int bytes_per_led = Strip_Bytes_Per_Led(channel.strip_type);
    const std::array<uint8_t, 4> shifts{channel.rshift, channel.gshift, channel.bshift,
                                        channel.wshift};
    // Adding one lets a shift by 8 do the scaling: brightness 255 leaves a component of 200 at
    // 200, 127 halves it to 100, and 0 turns even 255 into 0.
    const uint32_t scale = channel.brightness + 1u;
    size_t written = 0;
    for (int led = 0; led < channel.count; ++led) {
        for (int byte = 0; byte < bytes_per_led; ++byte) {
            const uint32_t component = (channel.leds[led] >> shifts[byte]) & 0xFF;
            wire[written++] = channel.gamma[(component * scale) >> 8];
        }
    }
    return written;
}

// Places bytes by wire position, not by colour: the first goes to LEDS0_G even when an RGB strip
// type makes it red. The white slot is cleared for three-byte LEDs.
void Leds0_Pack(std::span<const uint8_t> wire, int bytes_per_led, std::span<uint8_t> slots) {
    const auto led_bytes = static_cast<size_t>(bytes_per_led);
    for (size_t led = 0; led < wire.size() / led_bytes; ++led) {
        const auto bytes = wire.subspan(led * led_bytes, led_bytes);
        const auto slot = slots.subspan(led * LEDS0_BYTES_PER_LED, LEDS0_BYTES_PER_LED);
        slot[LEDS0_G] = bytes[0];
        slot[LEDS0_R] = bytes[1];
        slot[LEDS0_B] = bytes[2];
        slot[LEDS0_W] = led_bytes == 4 ? bytes[3] : 0;
    }
}

int Leds0_Open(const char *path, const ws2811_channel_t &channel) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr,
                     "Unable to open %s: %s; the strip needs "
                     "\"dtoverlay=ws2812-pio,gpio=%d,num_leds=%d\" in /boot/firmware/config.txt\n",
                     path, std::strerror(errno), channel.gpionum, channel.count);
        return -1;
    }
    // A one-byte write sets the device's own brightness.
    if (pwrite(fd, &LEDS0_FULL_BRIGHTNESS, 1, 0) != 1) {
        std::fprintf(stderr, "Unable to set the brightness of %s: %s\n", path,
                     std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// A short write counts as a failure, just as -1 does. Frames are multiples of 4 bytes, so none can
// be taken for the one-byte brightness write.
bool Leds0_Send(int fd, std::span<const uint8_t> slots) {
    return pwrite(fd, slots.data(), slots.size(), 0) == static_cast<ssize_t>(slots.size());
}

extern "C" {

ws2811_return_t ws2811_init(ws2811_t *ws2811) {
    // Plain C allocation throughout: the layer needs nothing of the C++ runtime.
    ws2811->device = static_cast<ws2811_device *>(std::malloc(sizeof(ws2811_device)));
    if (ws2811->device == nullptr) {
        return WS2811_ERROR_OUT_OF_MEMORY;
    }
    *ws2811->device = ws2811_device{};
    const std::optional<uint32_t> revision = Pi_Read_Revision(cpuinfo_path);
    ws2811_return_t result = Allocate(*ws2811);
    if (result == WS2811_SUCCESS) {
        result = Strip_Check_Board(*ws2811, revision);
    }
    if (result == WS2811_SUCCESS) {
        ws2811->device->leds0_fd = Leds0_Open(leds0_path, ws2811->channel[0]);
        if (ws2811->device->leds0_fd < 0) {
            result = WS2811_ERROR_GENERIC;
        }
    }
    // Fini copes with a half-built record, as the descriptor is -1 and the buffers are null until
    // they are set.
    if (result != WS2811_SUCCESS) {
        ws2811_fini(ws2811);
        return result;
    }
    detected_board = {*revision, "Raspberry Pi 5"};
    ws2811->rpi_hw = &detected_board;
    ws2811->render_wait_time = 0;
    return WS2811_SUCCESS;
}

void ws2811_fini(ws2811_t *ws2811) {
    ws2811_device *device = ws2811->device;
    if (device == nullptr) {
        return;
    }
    if (device->leds0_fd >= 0) {
        close(device->leds0_fd);
    }
    for (size_t i = 0; i < RPI_PWM_CHANNELS; ++i) {
        ws2811_channel_t &channel = ws2811->channel[i];
        std::free(channel.leds);
        channel.leds = nullptr;
        // Frees whatever gamma points to now, so a program must not swap the pointer of a table
        // that init supplied; the caller's own tables are left alone.
        if (device->own_gamma[i]) {
            std::free(channel.gamma);
            channel.gamma = nullptr;
        }
    }
    std::free(device->wire);
    std::free(device->slots);
    std::free(device);
    ws2811->device = nullptr;
    ws2811->rpi_hw = nullptr;
}

// Sends channel 0 to /dev/leds0; a frame the device does not take whole gives
// WS2811_ERROR_GENERIC, and the next render sends the colours afresh.
ws2811_return_t ws2811_render(ws2811_t *ws2811) {
    ws2811_device *device = ws2811->device;
    if (device == nullptr) {
        return WS2811_ERROR_GENERIC;
    }
    const ws2811_channel_t &channel = ws2811->channel[0];
    const size_t wire_bytes = Strip_Wire_Bytes(channel, {device->wire, device->frame_bytes});
    Leds0_Pack({device->wire, wire_bytes}, Strip_Bytes_Per_Led(channel.strip_type),
               {device->slots, device->frame_bytes});
    // The bytes are packed before the sleep, so the write follows it closely. next_frame starts at
    // zero, so the first render does not wait.
    const timespec now = Sleep_Until(device->next_frame);
    ws2811->render_wait_time = Strip_Render_Wait_Time(*ws2811);
    // For ten 3-byte LEDs the frame ends 300 us from now and the next may start after 600 us. Both
    // are set before the write, so a failed frame holds back the next one too.
    device->frame_end = Add_Microseconds(now, ws2811->render_wait_time - STRIP_LATCH_US);
    device->next_frame = Add_Microseconds(now, ws2811->render_wait_time);
    return Leds0_Send(device->leds0_fd, {device->slots, device->frame_bytes})
               ? WS2811_SUCCESS
               : WS2811_ERROR_GENERIC;
}

// The device takes the frame at once and sends it on its own; a frame is
// taken to have left the pin after its time on the wire.
ws2811_return_t ws2811_wait(ws2811_t *ws2811) {
    if (ws2811->device != nullptr) {
        // Before the first render frame_end is zero, so this returns at once.
        Sleep_Until(ws2811->device->frame_end);
    }
    return WS2811_SUCCESS;
}

const char *ws2811_get_return_t_str(const ws2811_return_t state) {
    // WS2811_ERROR_ILLEGAL_GPIO is -11 and picks entry 11; a positive state gives a negative index
    // and so the fallback text.
    const int index = -static_cast<int>(state);
    if (index < 0 || index >= static_cast<int>(RETURN_TEXTS.size())) {
        return "Unknown result";
    }
    return RETURN_TEXTS[static_cast<size_t>(index)];
}

} // extern "C"
