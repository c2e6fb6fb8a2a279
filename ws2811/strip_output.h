// Internals of ws2811_init and ws2811_render, exposed for the tests and the
// emulated board.
#pragma once

#include "pi_board.h"
#include "strip_record.h"
#include "ws2811.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The Raspberry Pi 5 drives the strip through the RP1's PIO; the kernel's
// ws2812-pio overlay makes this device for it.
inline constexpr char STRIP_LEDS0_PATH[] = "/dev/leds0";

// Pi 1 to 4: the device tree gives the SoC and its peripheral base; registers and
// DMA memory are mapped through /dev/mem, the memory allocated via the mailbox.
inline constexpr char SOC_RANGES_PATH[] = "/proc/device-tree/soc/ranges";
inline constexpr char SOC_COMPATIBLE_PATH[] = "/proc/device-tree/compatible";
inline constexpr char SOC_MEM_PATH[] = "/dev/mem";
inline constexpr char SOC_VCIO_PATH[] = "/dev/vcio";

// Every file ws2811_init opens; the kernel's by default.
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

// A gamma table maps each of a component's 256 values.
inline constexpr size_t STRIP_GAMMA_ENTRIES = 256;

// Success on a Pi 5, or a Pi 1 to 4 with GPIO 12 on its header (no revision: not
// a Pi); otherwise an error, logged where there is a reason to give.
ws2811_return_t Strip_Check_Board(const ws2811_t &ws2811, std::optional<uint32_t> revision);

// The channel's bytes in wire order (first, second, third, then white on
// four-colour types), scaled by brightness and through the gamma table. wire
// holds at least count x bytes per LED; returns the bytes written.
size_t Strip_Wire_Bytes(const ws2811_channel_t &channel, std::span<uint8_t> wire);

// Puts each LED's wire bytes in /dev/leds0's slots so they reach the pin in wire
// order: first in G, second in R, third in B, white or 0 in W, each inverted
// through the driver's gamma table to within 1 (leds0_gamma.h). 4 slots per LED.
void Leds0_Pack(std::span<const uint8_t> wire, int bytes_per_led, std::span<uint8_t> slots);

// Opens the device and sets its brightness to 255, so the channel's brightness is
// the only scaling. The fd, or -1 after logging.
int Leds0_Open(const char *path, const ws2811_channel_t &channel);

// The whole frame in one pwrite at offset 0 (the device has no seek). 0, the
// errno, or ENOSPC on a short write.
int Leds0_Send(int fd, std::span<const uint8_t> slots);

// Logs why a frame was refused. EFBIG means more LEDs than the overlay's
// num_leds, so the line gives the dtoverlay setting.
void Leds0_Tell_Refusal(const char *path, const ws2811_channel_t &channel, int error);
