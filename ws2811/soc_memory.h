// Which SoC this is, from the device tree, and /dev/mem mappings of its registers
// and of the DMA memory.
#pragma once

#include "bcm_peripherals.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// CPU physical peripheral base from the soc node's ranges: big-endian cells, the
// parent address at byte 4, or at byte 8 when that is 0 (the BCM2711's two-cell
// parent addresses). None if unreadable or too short.
std::optional<uint32_t> Soc_Read_Periph_Base(const char *ranges_path);

// True when the device tree's compatible list names a Raspberry Pi board
// ("raspberrypi,...") and this SoC.
bool Soc_Is_Raspberry_Pi(const char *compatible_path, const Bcm_Soc &soc);

// Opens /dev/mem; -1 after logging. Off ARM only a regular file is accepted (the
// emulated board's), never the host's own physical memory.
int Soc_Open_Mem(const char *path);

// Maps length bytes of physical memory from phys (any alignment) through the
// descriptor; the address of phys, or nullptr.
volatile uint32_t *Soc_Map(int mem_fd, uint32_t phys, size_t length);
void Soc_Unmap(volatile uint32_t *address, size_t length);
