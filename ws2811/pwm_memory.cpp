/*
 * Acquires and returns what the PWM back end needs from the system, keeping each descriptor,
 * handle and pointer in Pwm_Strip. The device tree is checked before any device is opened. The
 * devices come next, because the memory step needs the mailbox and /dev/mem descriptors, and the
 * registers are mapped through that same /dev/mem descriptor. A step that fails returns without
 * undoing its work: what it took is already in the strip, where Pwm_Close finds it. The firmware
 * gets its memory back while the mailbox descriptor is still open.
 */
#include "pwm_memory.h"
#include "journal_line.h"
#include "mailbox.h"
#include "soc_memory.h"
#include "vcio_handle.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {

// Mapped length of each block: up to GPFSEL5, DAT2, CM_PWMDIV and DEBUG.
constexpr size_t GPIO_BLOCK_BYTES = 0x18;
constexpr size_t PWM_BLOCK_BYTES = 0x28;
constexpr size_t CM_PWM_BLOCK_BYTES = 0x08;
// DEBUG starts at 0x20, so 0x24 just takes in its four bytes; using a register beyond it needs a
// longer mapping.
constexpr size_t DMA_BLOCK_BYTES = 0x24;

} // namespace

ws2811_return_t Pwm_Check_Device_Tree(const Bcm_Soc &soc, uint32_t revision,
                                      const Strip_Paths &paths) {
    const std::optional<uint32_t> base = Soc_Read_Periph_Base(paths.soc_ranges);
    if (!base) {
        Say_Line(LOG_WARNING,
                 "No peripheral address in %s: the strip drives only a Raspberry Pi's "
                 "own SoC",
                 paths.soc_ranges);
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    // Pwm_Map_Registers works out its addresses from soc.periph_base, so a mismatch let through
    // here would send register writes to the wrong physical addresses.
    if (*base != soc.periph_base) {
        Say_Line(LOG_WARNING,
                 "%s puts the peripherals at 0x%08x, but revision %04x is a %s with them at "
                 "0x%08x; the strip stays off",
                 paths.soc_ranges, *base, revision, soc.name, soc.periph_base);
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    if (!Soc_Is_Raspberry_Pi(paths.compatible, soc)) {
        Say_Line(LOG_WARNING,
                 "%s does not name a Raspberry Pi with the %s of revision %04x; the strip "
                 "stays off",
                 paths.compatible, soc.name, revision);
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    return WS2811_SUCCESS;
}

ws2811_return_t Pwm_Open_Devices(Pwm_Strip &strip, const Strip_Paths &paths) {
    strip.mem_fd = Soc_Open_Mem(paths.mem);
    if (strip.mem_fd < 0) {
        return WS2811_ERROR_MMAP;
    }
    strip.vcio_fd = open(paths.vcio, O_RDWR | O_CLOEXEC);
    if (strip.vcio_fd < 0) {
        Say_Line(LOG_WARNING,
                 "Unable to open %s: %s; the strip needs root and the firmware's "
                 "mailbox",
                 paths.vcio, std::strerror(errno));
        return WS2811_ERROR_MAILBOX_DEVICE;
    }
    char buffer[PATH_MAX];
    const char *handle_path =
        paths.vcio_handle != nullptr ? paths.vcio_handle : Vcio_Handle_Path(buffer, sizeof buffer);
    strip.handle_fd = Vcio_Handle_Claim(handle_path, strip.vcio_fd);
    // Only VCIO_HANDLE_HELD ends the set-up here; going on without a runtime file is accepted.
    return strip.handle_fd == VCIO_HANDLE_HELD ? WS2811_ERROR_PWM_SETUP : WS2811_SUCCESS;
}

ws2811_return_t Pwm_Take_Memory(Pwm_Strip &strip, const Strip_Paths &paths) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (PWM_FIRST_FRAME_WORD + strip.dma_words) * sizeof(uint32_t);
    // Rounds up to whole pages. With 4096-byte pages, the 24 leading words and 1000 transfer words
    // make 4096 bytes and stay at one page; 1001 transfer words make 4100 bytes and take two,
    // 8192.
    strip.memory_bytes = (bytes + page - 1) / page * page;
    strip.handle = Mailbox_Allocate(strip.vcio_fd, static_cast<uint32_t>(strip.memory_bytes),
                                    static_cast<uint32_t>(page), strip.soc.mem_flags);
    if (strip.handle == 0) {
        Say_Line(LOG_WARNING,
                 "The firmware did not give the strip %zu bytes of memory; reboot to free "
                 "what other programs left allocated",
                 strip.memory_bytes);
        return WS2811_ERROR_OUT_OF_MEMORY;
    }
    // Recorded before the lock, so a process killed from here on leaves the handle in the file for
    // the next run to claim.
    Vcio_Handle_Record(strip.handle_fd, strip.handle);
    strip.bus = Mailbox_Lock(strip.vcio_fd, strip.handle);
    // The handle stays set on this path, so Pwm_Give_Back_Memory releases the allocation but skips
    // the unlock.
    if (strip.bus == 0) {
        Say_Line(LOG_WARNING, "The firmware did not lock the strip's memory; reboot to free what "
                              "other programs left allocated");
        return WS2811_ERROR_MEM_LOCK;
    }
    // The mailbox gives a bus address, as the DMA sees memory, while /dev/mem is addressed
    // physically, hence the conversion.
    strip.memory = Soc_Map(strip.mem_fd, Bcm_Bus_To_Phys(strip.bus), strip.memory_bytes);
    if (strip.memory == nullptr) {
        Say_Line(LOG_WARNING,
                 "Unable to map the strip's memory at 0x%08x through %s: %s; the kernel "
                 "must allow /dev/mem (no iomem=strict)",
                 Bcm_Bus_To_Phys(strip.bus), paths.mem, std::strerror(errno));
        return WS2811_ERROR_MMAP;
    }
    // The pointer is volatile, which memset does not accept, so the words are cleared one by one.
    for (size_t i = 0; i < strip.memory_bytes / sizeof(uint32_t); ++i) {
        strip.memory[i] = 0;
    }
    return WS2811_SUCCESS;
}

ws2811_return_t Pwm_Map_Registers(Pwm_Strip &strip, const Strip_Paths &paths) {
    const uint32_t base = strip.soc.periph_base;
    strip.gpio = Soc_Map(strip.mem_fd, base + GPIO_OFFSET, GPIO_BLOCK_BYTES);
    // Each block is mapped only if the one before it was, and the pointers start out null, so a
    // null dma below stands for a failure of any of the four, with no later mapping run over its
    // errno.
    if (strip.gpio != nullptr) {
        strip.pwm = Soc_Map(strip.mem_fd, base + PWM_OFFSET, PWM_BLOCK_BYTES);
    }
    if (strip.pwm != nullptr) {
        strip.cm_pwm = Soc_Map(strip.mem_fd, base + CM_PWM_OFFSET, CM_PWM_BLOCK_BYTES);
    }
    if (strip.cm_pwm != nullptr) {
        strip.dma = Soc_Map(strip.mem_fd, base + Dma_Channel_Offset(strip.dmanum), DMA_BLOCK_BYTES);
    }
    if (strip.dma == nullptr) {
        Say_Line(LOG_WARNING,
                 "Unable to map the %s's registers at 0x%08x through %s: %s; the kernel "
                 "must allow /dev/mem (no iomem=strict)",
                 strip.soc.name, base, paths.mem, std::strerror(errno));
        return WS2811_ERROR_MAP_REGISTERS;
    }
    return WS2811_SUCCESS;
}

void Pwm_Give_Back_Memory(Pwm_Strip &strip) {
    Vcio_Handle_Forget(strip.handle_fd);
    // The lock and the allocation are tested apart because the lock can fail after the allocation
    // succeeds. Zeroing each field makes a second call skip the mailbox requests.
    if (strip.bus != 0) {
        Mailbox_Unlock(strip.vcio_fd, strip.handle);
        strip.bus = 0;
    }
    if (strip.handle != 0) {
        Mailbox_Release(strip.vcio_fd, strip.handle);
        strip.handle = 0;
    }
}

// Copes with a set-up that stopped halfway by skipping null pointers and negative descriptors. The
// fields keep their old values, so the caller must reset the strip before this could run again, as
// Pwm_Close does.
void Pwm_Unmap_And_Close(Pwm_Strip &strip) {
    if (strip.memory != nullptr) {
        Soc_Unmap(strip.memory, strip.memory_bytes);
    }
    const std::array<std::pair<volatile uint32_t *, size_t>, 4> blocks{{
        {strip.gpio, GPIO_BLOCK_BYTES},
        {strip.pwm, PWM_BLOCK_BYTES},
        {strip.cm_pwm, CM_PWM_BLOCK_BYTES},
        {strip.dma, DMA_BLOCK_BYTES},
    }};
    for (const auto &[registers, bytes] : blocks) {
        if (registers != nullptr) {
            Soc_Unmap(registers, bytes);
        }
    }
    for (const int fd : {strip.mem_fd, strip.vcio_fd, strip.handle_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}
