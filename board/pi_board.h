// Raspberry Pi board identification from the "Revision" line of /proc/cpuinfo.
#pragma once

#include <cstdint>
#include <optional>

inline constexpr char PI_CPUINFO_PATH[] = "/proc/cpuinfo";

// The hexadecimal revision code of the "Revision" line, or nothing when the
// file cannot be read or has no such line among its first 64 KiB.
std::optional<uint32_t> Pi_Read_Revision(const char *cpuinfo_path);

// New-style codes have bit 23 set and pack the board's fields; old-style codes
// are a plain number, with bit 24 set on a board that was overvolted.
constexpr bool Pi_New_Style(uint32_t revision) {
    return (revision & (1u << 23)) != 0;
}

// An old-style code without its overvoltage bit.
constexpr uint32_t Pi_Old_Style_Code(uint32_t revision) {
    return revision & ~(1u << 24);
}

// Processor field of a new-style code: 0 BCM2835 ... 3 BCM2711, 4 BCM2712.
constexpr uint32_t Pi_Processor(uint32_t revision) {
    return (revision >> 12) & 0xF;
}

inline constexpr uint32_t PI_PROCESSOR_BCM2835 = 0;
inline constexpr uint32_t PI_PROCESSOR_BCM2712 = 4;

// The processor field of a new-style code; every old-style board is a BCM2835.
constexpr uint32_t Pi_Soc_Processor(uint32_t revision) {
    return Pi_New_Style(revision) ? Pi_Processor(revision) : PI_PROCESSOR_BCM2835;
}

// Old-style codes run from 0002 (first Model B) to 0015 (Model A+).
constexpr bool Pi_Known_Revision(uint32_t revision) {
    const uint32_t code = Pi_Old_Style_Code(revision);
    return Pi_New_Style(revision) || (code >= 0x0002 && code <= 0x0015);
}

constexpr bool Pi_Is_Pi5(uint32_t revision) {
    return Pi_New_Style(revision) && Pi_Processor(revision) == PI_PROCESSOR_BCM2712;
}

// The board's name, from the type field of a new-style code (bits 4-11) or
// from an old-style code; "Raspberry Pi" for a type not known here.
const char *Pi_Model_Name(uint32_t revision);

// Model A and B before the B+ have the 26-pin header, without GPIO 12.
constexpr bool Pi_Has_26_Pin_Header(uint32_t revision) {
    return !Pi_New_Style(revision) && Pi_Old_Style_Code(revision) < 0x0010;
}

// Only the first Model B (0002, 0003) wires the header's I2C pins to the
// BSC0 controller, /dev/i2c-0; every later board uses BSC1, /dev/i2c-1.
constexpr bool Pi_Header_I2C_On_Bus_0(uint32_t revision) {
    const uint32_t code = Pi_Old_Style_Code(revision);
    return code == 0x0002 || code == 0x0003;
}
