// The layer's own pieces behind ws2811_init and ws2811_render, reachable by
// the tests and the emulated board.
#pragma once

#include "pi_board.h"
#include "ws2811.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The Raspberry Pi 5 drives the strip through the RP1's PIO; the kernel's
// ws2812-pio overlay makes this device for it.
inline constexpr char STRIP_LEDS0_PATH[] = "/dev/leds0";

// The device tree of a Pi 1 to 4 says where its peripherals are and which
// SoC it is; they and the firmware's memory are mapped through /dev/mem, and
// the firmware hands out the memory through its mailbox.
inline constexpr char SOC_RANGES_PATH[] = "/proc/device-tree/soc/ranges";
inline constexpr char SOC_COMPATIBLE_PATH[] = "/proc/device-tree/compatible";
inline constexpr char SOC_MEM_PATH[] = "/dev/mem";
inline constexpr char SOC_VCIO_PATH[] = "/dev/vcio";

// Every file ws2811_init opens, the kernel's until pointed elsewhere.
struct Strip_Paths {
    const char *cpuinfo = PI_CPUINFO_PATH;
    const char *leds0 = STRIP_LEDS0_PATH;
    const char *soc_ranges = SOC_RANGES_PATH;
    const char *compatible = SOC_COMPATIBLE_PATH;
    const char *mem = SOC_MEM_PATH;
    const char *vcio = SOC_VCIO_PATH;
    // The runtime file that names the firmware memory held (vcio_handle.h);
    // nullptr: $RUNTIME_DIRECTORY/vcio-handle, or /run/coolboard/vcio-handle.
    const char *vcio_handle = nullptr;
};

// The layer keeps the pointers, not copies. Strip_Use_Paths({}) goes back to
// the kernel's files.
void Strip_Use_Paths(const Strip_Paths &paths);

// The LEDs latch a frame once the line has been low for this long.
inline constexpr uint64_t STRIP_LATCH_US = 300;

// A gamma table maps each of a component's 256 values.
inline constexpr size_t STRIP_GAMMA_ENTRIES = 256;

// The line for a channel the board or the layer cannot drive from its GPIO.
void Strip_Say_Illegal_Gpio(const ws2811_channel_t &channel, int number);

// 4 bytes per LED on four-colour types (any of bits 28 to 31 set), else 3.
int Strip_Bytes_Per_Led(int strip_type);

// Replaces a strip type of 0 with WS2811_STRIP_RGB and unpacks the white,
// first, second and third byte's shift from it.
void Strip_Derive_Shifts(ws2811_channel_t &channel);

// Microseconds from the start of one frame to the start of the next: the
// longest channel's time on the wire, 1.25 us a bit, plus the 300 us the
// LEDs need to latch.
uint64_t Strip_Render_Wait_Time(const ws2811_t &ws2811);

// Checks that this layer can drive the strip on the board with this revision
// code (none: not a Raspberry Pi): a Pi 5, or a Pi 1 to 4 with GPIO 12 on its
// header. Otherwise prints the reason on standard error where there is one
// to give.
ws2811_return_t Strip_Check_Board(const ws2811_t &ws2811, std::optional<uint32_t> revision);

// Fills wire with the channel's bytes in the order they go on the wire, per
// LED the first, second, third and on four-colour types the white byte, each
// scaled by the brightness and looked up in the gamma table. wire holds at
// least count x bytes per LED bytes; returns how many were written.
size_t Strip_Wire_Bytes(const ws2811_channel_t &channel, std::span<uint8_t> wire);

// /dev/leds0 takes per LED the bytes R, G, B, W of a little-endian word and
// sends G, R, B (and W on an RGBW strip) to the pin, each through its own
// gamma table (leds0_gamma.h). Places each LED's wire bytes so that they reach
// the pin in wire order: the first in the G slot, the second in R, the third
// in B, the white byte or else 0 in W, each as the input whose table entry is
// that byte, or within 1 of it. slots holds 4 bytes for each LED in wire.
void Leds0_Pack(std::span<const uint8_t> wire, int bytes_per_led, std::span<uint8_t> slots);

// Opens the strip device for writing and sets its own brightness to full, so
// that the channel's brightness is the only scaling. Returns the descriptor,
// or -1 after a line on standard error.
int Leds0_Open(const char *path, const ws2811_channel_t &channel);

// Sends one frame: all slots in one write at offset 0, as the device has no
// seek. Returns 0 when the device took all of them, else the error it answered
// with, ENOSPC when it took only some.
int Leds0_Send(int fd, std::span<const uint8_t> slots);

// Says on standard error why the device refused a frame. The driver answers
// EFBIG to a frame longer than the num_leds of its overlay line, which the
// line then names.
void Leds0_Tell_Refusal(const char *path, const ws2811_channel_t &channel, int error);
