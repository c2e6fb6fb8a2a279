// The Raspberry Pi 1 to 4 boards the emulator has, as their firmware and
// kernel show them: the revision code and /proc/cpuinfo, the device tree, and
// /dev/mem as a sparse regular file that holds the peripheral window and the
// VideoCore memory at their physical addresses.
#pragma once

#include "soc_model.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <sys/ioctl.h>

// What one board's firmware and kernel show of it.
struct Soc_Board_Info {
    uint32_t revision;
    const char *model;                // /proc/device-tree/model and cpuinfo's Model line
    std::string_view compatible;      // NUL-separated strings, the last one NUL-ended too
    std::span<const uint32_t> ranges; // /proc/device-tree/soc/ranges, big-endian cells
    uint32_t periph_size;             // the peripheral window the first range maps
    const char *cpu;                  // cpuinfo's model name
};

extern const Soc_Board_Info PI_4_INFO; // c03114, BCM2711, 54 MHz
extern const Soc_Board_Info PI_3_INFO; // a02082, BCM2837, 19.2 MHz

// The SoC the board's revision code names.
Bcm_Soc Soc_Of(const Soc_Board_Info &board);

// /proc/cpuinfo as a 32-bit Raspberry Pi OS kernel shows it on that board.
std::string Soc_Cpuinfo_Text(const Soc_Board_Info &board);

// The mailbox's property request, _IOWR(100, 0, char *): the kernel takes it
// with the pointer size of a 64-bit and of a 32-bit program.
inline constexpr unsigned long MBOX_PROPERTY_64 =
    _IOC(_IOC_READ | _IOC_WRITE, MBOX_IOCTL_MAGIC, 0, 8);
inline constexpr unsigned long MBOX_PROPERTY_32 =
    _IOC(_IOC_READ | _IOC_WRITE, MBOX_IOCTL_MAGIC, 0, 4);

// A device-tree property's bytes at path, its folders made; throws when it
// cannot be written.
void Write_Bytes(const std::filesystem::path &path, std::string_view bytes);

// Cells as the device tree holds them, big-endian.
std::string Big_Endian(std::span<const uint32_t> cells);

// The device tree under root/sys/firmware/devicetree/base, with
// root/proc/device-tree linking to it as the kernel's does.
void Soc_Write_Device_Tree(const std::filesystem::path &root, const Soc_Board_Info &board);

// /dev/mem at path, the emulator's mappings of it and where the model finds
// them.
struct Soc_Mem_File {
    int fd = -1;
    void *periph_map = nullptr;
    size_t periph_size = 0;
    void *videocore_map = nullptr;
    Soc_Memory memory;
};

// Creates and maps the file; throws when it cannot.
void Soc_Create_Mem(Soc_Mem_File &mem, const std::filesystem::path &path,
                    const Soc_Board_Info &board);
void Soc_Close_Mem(Soc_Mem_File &mem);
