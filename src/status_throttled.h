// The firmware's word on the Pi's power and clock: get_throttled, as the
// firmware driver gives it in sysfs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The firmware driver's folder, whose entries name the devices bound to it:
// soc:firmware on a Pi 1 to 4; on a Pi 5 the firmware node sits under another
// SoC node, and the device is soc@107c000000:firmware.
inline constexpr char FIRMWARE_DRIVER_PATH[] = "/sys/bus/platform/drivers/raspberrypi-firmware";

// Bits 0 to 3 while the reason holds; the same reasons from bit 16 once they
// have held since boot.
struct Throttle_Reason {
    uint32_t bit;
    const char *name;  // for JSON and Prometheus
    const char *shown; // for a person
};
inline constexpr std::array<Throttle_Reason, 4> THROTTLE_REASONS{{
    {1u << 0, "under_voltage", "under-voltage"},
    {1u << 1, "arm_frequency_capped", "ARM frequency capped"},
    {1u << 2, "throttled", "throttled"},
    {1u << 3, "soft_temperature_limit", "soft temperature limit"},
}};
inline constexpr int THROTTLE_SINCE_BOOT_SHIFT = 16;

// The word, hexadecimal as the driver writes it ("50005\n"), in the
// get_throttled of the first device in the driver's folder that has one;
// nothing when none has or it holds no such number.
std::optional<uint32_t> Read_Get_Throttled(const char *firmware_driver);

constexpr bool Throttled_Now(uint32_t word, const Throttle_Reason &reason) {
    return (word & reason.bit) != 0;
}

constexpr bool Throttled_Since_Boot(uint32_t word, const Throttle_Reason &reason) {
    return (word & reason.bit << THROTTLE_SINCE_BOOT_SHIFT) != 0;
}
