// The SoC's physical memory as this process sees it: the device tree that
// says which SoC this is, and /dev/mem, through which the peripherals'
// registers and the DMA memory are mapped.
#pragma once

#include "bcm_peripherals.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The CPU physical address of the peripherals from the soc node's ranges:
// big-endian cells, the parent address at byte 4, or at byte 8 where that
// cell is 0 (two-cell parent addresses, the BCM2711). None when the file
// cannot be read or is too short.
std::optional<uint32_t> Soc_Read_Periph_Base(const char *ranges_path);

// True when the device tree's compatible list names a Raspberry Pi board
// ("raspberrypi,...") and this SoC.
bool Soc_Is_Raspberry_Pi(const char *compatible_path, const Bcm_Soc &soc);

// Opens /dev/mem for mapping; -1 after a line on standard error. A build for
// a CPU that is not ARM runs only on the emulated board, and takes only a
// regular file: never a PC's own physical memory.
int Soc_Open_Mem(const char *path);

// Maps length bytes of physical memory from phys (any alignment) through the
// descriptor; the address of phys, or nullptr.
volatile uint32_t *Soc_Map(int mem_fd, uint32_t phys, size_t length);
void Soc_Unmap(volatile uint32_t *address, size_t length);
