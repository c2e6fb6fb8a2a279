// rpi_ws281x's calls: the board from its revision code, then the strip through
// /dev/leds0 on a Pi 5, or PWM and DMA on a Pi 1 to 4.
#include "bcm_peripherals.h"
#include "cooling_board.h"
#include "journal_line.h"
#include "monotonic_sleep.h"
#include "pi_board.h"
#include "pwm_dma.h"
#include "pwm_encoding.h"
#include "pwm_output.h"
#include "release_at_exit.h"
#include "strip_output.h"
#include "strip_record.h"
#include "ws2811.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

struct ws2811_device {
    int leds0_fd = -1;       // Pi 5
    bool pwm_output = false; // Pi 1 to 4: pwm is set up
    Pwm_Strip pwm{};
    std::array<bool, RPI_PWM_CHANNELS> own_gamma{}; // the identity tables init supplied
    timespec frame_end{};                           // the previous frame has left the pin
    timespec next_frame{};                          // the earliest start of the next frame
    bool frame_refusal_told = false;                // Leds0_Tell_Refusal has said why
    size_t frame_bytes = 0;                         // 4 for each of channel 0's LEDs
    uint8_t *wire = nullptr;                        // channel 0's bytes in wire order
    uint8_t *slots = nullptr;                       // the same in /dev/leds0's layout
};

namespace {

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

Strip_Paths paths;
rpi_hw_t detected_board{};

// The library's board types: the peripheral map of the SoC.
uint32_t Hardware_Type(uint32_t processor) {
    switch (processor) {
    case 0:
        return RPI_HWVER_TYPE_PI1;
    case 1:
    case 2:
        return RPI_HWVER_TYPE_PI2;
    case 3:
        return RPI_HWVER_TYPE_PI4;
    default:
        return RPI_HWVER_TYPE_UNKNOWN;
    }
}

timespec Add_Microseconds(timespec time, uint64_t microseconds) {
    const uint64_t nanoseconds = static_cast<uint64_t>(time.tv_nsec) + microseconds * 1000;
    time.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    time.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return time;
}

bool Before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until deadline if it is ahead; returns the time then. clock_gettime()
// is a vDSO call, no system call.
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
    // Nulled first, so that on failure ws2811_fini frees only what was allocated here.
    for (ws2811_channel_t &channel : ws2811.channel) {
        channel.leds = nullptr;
    }
    for (size_t i = 0; i < RPI_PWM_CHANNELS; ++i) {
        ws2811_channel_t &channel = ws2811.channel[i];
        if (!Strip_Channel_Used(channel)) {
            continue;
        }
        Strip_Derive_Shifts(channel);
        channel.leds = static_cast<ws2811_led_t *>(
            std::calloc(static_cast<size_t>(channel.count), sizeof(ws2811_led_t)));
        if (channel.leds == nullptr) {
            return WS2811_ERROR_OUT_OF_MEMORY;
        }
        if (channel.gamma == nullptr) {
            channel.gamma = static_cast<uint8_t *>(std::malloc(STRIP_GAMMA_ENTRIES));
            if (channel.gamma == nullptr) {
                return WS2811_ERROR_OUT_OF_MEMORY;
            }
            device.own_gamma[i] = true;
            for (size_t entry = 0; entry < STRIP_GAMMA_ENTRIES; ++entry) {
                channel.gamma[entry] = static_cast<uint8_t>(entry);
            }
        }
    }
    const size_t frame_bytes =
        static_cast<size_t>(std::max(ws2811.channel[0].count, 0)) * LEDS0_BYTES_PER_LED;
    device.frame_bytes = frame_bytes;
    device.wire = static_cast<uint8_t *>(std::calloc(frame_bytes, 1));
    device.slots = static_cast<uint8_t *>(std::calloc(frame_bytes, 1));
    if (frame_bytes > 0 && (device.wire == nullptr || device.slots == nullptr)) {
        return WS2811_ERROR_OUT_OF_MEMORY;
    }
    return WS2811_SUCCESS;
}

} // namespace

void Strip_Use_Paths(const Strip_Paths &use) {
    paths = use;
}

ws2811_return_t Strip_Check_Board(const ws2811_t &ws2811, std::optional<uint32_t> revision) {
    if (!revision || !Pi_Known_Revision(*revision)) {
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    if (Pi_Has_26_Pin_Header(*revision)) {
        for (int i = 0; i < RPI_PWM_CHANNELS; ++i) {
            const ws2811_channel_t &channel = ws2811.channel[i];
            if (Strip_Channel_Used(channel) && channel.gpionum == PWM0_GPIO) {
                Strip_Say_Illegal_Gpio(channel, i);
                return WS2811_ERROR_ILLEGAL_GPIO;
            }
        }
    }
    const bool soc_known = Bcm_Soc_Of(Pi_Soc_Processor(*revision)).has_value();
    return Pi_Is_Pi5(*revision) || soc_known ? WS2811_SUCCESS : WS2811_ERROR_HW_NOT_SUPPORTED;
}

size_t Strip_Wire_Bytes(const ws2811_channel_t &channel, std::span<uint8_t> wire) {
    const int bytes_per_led = Strip_Bytes_Per_Led(channel.strip_type);
    const std::array<uint8_t, 4> shifts{channel.rshift, channel.gshift, channel.bshift,
                                        channel.wshift};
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

namespace {

// Waits out the gap after the last frame, then sets this frame's wait time and end.
void Time_Frame(ws2811_t &ws2811, ws2811_device &device) {
    const timespec now = Sleep_Until(device.next_frame);
    ws2811.render_wait_time = Strip_Render_Wait_Time(ws2811);
    device.frame_end = Add_Microseconds(now, ws2811.render_wait_time - STRIP_LATCH_US);
    device.next_frame = Add_Microseconds(now, ws2811.render_wait_time);
}

ws2811_return_t Render_Pwm(ws2811_t &ws2811, ws2811_device &device, size_t wire_bytes) {
    Pwm_Encode({device.wire, wire_bytes}, {device.pwm.frame, device.pwm.frame_words});
    ws2811_return_t result = Pwm_Wait_Frame(device.pwm);
    if (result == WS2811_SUCCESS) {
        result = Pwm_Check_Before_Frame(device.pwm);
    }
    if (result != WS2811_SUCCESS) {
        return result;
    }
    Time_Frame(ws2811, device);
    Pwm_Start_Frame(device.pwm);
    return WS2811_SUCCESS;
}

ws2811_return_t Render_Leds0(ws2811_t &ws2811, ws2811_device &device, size_t wire_bytes) {
    const ws2811_channel_t &channel = ws2811.channel[0];
    Leds0_Pack({device.wire, wire_bytes}, Strip_Bytes_Per_Led(channel.strip_type),
               {device.slots, device.frame_bytes});
    Time_Frame(ws2811, device);
    const int error = Leds0_Send(device.leds0_fd, {device.slots, device.frame_bytes});
    if (error == 0) {
        return WS2811_SUCCESS;
    }
    if (!device.frame_refusal_told) {
        Leds0_Tell_Refusal(paths.leds0, channel, error);
        device.frame_refusal_told = true;
    }
    return WS2811_ERROR_GENERIC;
}

} // namespace

extern "C" {

ws2811_return_t ws2811_init(ws2811_t *ws2811) {
    // Plain C allocation throughout: the layer needs nothing of the C++ runtime.
    ws2811->device = static_cast<ws2811_device *>(std::malloc(sizeof(ws2811_device)));
    if (ws2811->device == nullptr) {
        return WS2811_ERROR_OUT_OF_MEMORY;
    }
    ws2811_device &device = *ws2811->device;
    device = ws2811_device{};
    const std::optional<uint32_t> revision = Pi_Read_Revision(paths.cpuinfo);
    ws2811_return_t result = Allocate(*ws2811);
    if (result == WS2811_SUCCESS) {
        result = Strip_Check_Board(*ws2811, revision);
    }
    const std::optional<Bcm_Soc> soc =
        revision ? Bcm_Soc_Of(Pi_Soc_Processor(*revision)) : std::nullopt;
    if (result == WS2811_SUCCESS && Pi_Is_Pi5(*revision)) {
        device.leds0_fd = Leds0_Open(paths.leds0, ws2811->channel[0]);
        if (device.leds0_fd < 0) {
            result = WS2811_ERROR_GENERIC;
        }
    } else if (result == WS2811_SUCCESS) {
        result = Pwm_Open(device.pwm, *ws2811, *soc, *revision, paths);
        device.pwm_output = result == WS2811_SUCCESS;
        if (device.pwm_output) {
            Strip_Release_At_Exit(&device.pwm);
        }
    }
    if (result != WS2811_SUCCESS) {
        ws2811_fini(ws2811);
        return result;
    }
    // The Pi 5 has none of these peripherals.
    detected_board =
        soc ? rpi_hw_t{Hardware_Type(soc->processor), *revision, soc->periph_base,
                       soc->videocore_base, Pi_Model_Name(*revision)}
            : rpi_hw_t{RPI_HWVER_TYPE_UNKNOWN, *revision, 0, 0, Pi_Model_Name(*revision)};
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
    if (device->pwm_output) {
        Strip_Release_At_Exit(nullptr);
        Pwm_Close(device->pwm);
    }
    for (size_t i = 0; i < RPI_PWM_CHANNELS; ++i) {
        ws2811_channel_t &channel = ws2811->channel[i];
        std::free(channel.leds);
        channel.leds = nullptr;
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

// Sends channel 0. /dev/leds0: a frame not taken whole gives WS2811_ERROR_GENERIC
// and the first refusal is logged, since the program ignores the result. PWM: sent
// after the last frame's DMA and the checks; a DMA error or another driver on the
// channel gives WS2811_ERROR_DMA and no frame (the next render starts afresh).
// While all is well, no system call but the /dev/leds0 write and the pause when due.
ws2811_return_t ws2811_render(ws2811_t *ws2811) {
    ws2811_device *device = ws2811->device;
    if (device == nullptr) {
        return WS2811_ERROR_GENERIC;
    }
    const ws2811_channel_t &channel = ws2811->channel[0];
    const size_t wire_bytes = Strip_Wire_Bytes(channel, {device->wire, device->frame_bytes});
    return device->pwm_output ? Render_Pwm(*ws2811, *device, wire_bytes)
                              : Render_Leds0(*ws2811, *device, wire_bytes);
}

// Pi 1 to 4: the DMA's end. /dev/leds0 takes a frame at once, so wait out its
// time on the wire.
ws2811_return_t ws2811_wait(ws2811_t *ws2811) {
    ws2811_device *device = ws2811->device;
    if (device == nullptr) {
        return WS2811_SUCCESS;
    }
    if (device->pwm_output) {
        return Pwm_Wait_Frame(device->pwm);
    }
    Sleep_Until(device->frame_end);
    return WS2811_SUCCESS;
}

const char *ws2811_get_return_t_str(const ws2811_return_t state) {
    const int index = -static_cast<int>(state);
    if (index < 0 || index >= static_cast<int>(RETURN_TEXTS.size())) {
        return "Unknown result";
    }
    return RETURN_TEXTS[static_cast<size_t>(index)];
}

} // extern "C"
