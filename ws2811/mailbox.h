// The firmware's mailbox on /dev/vcio: memory in the VideoCore's SDRAM that
// the DMA engine reads. Each call is one property message, one ioctl.
#pragma once

#include <cstdint>

// Allocates size bytes at the alignment with the SoC's flags; the handle, or
// 0 when the firmware refuses.
uint32_t Mailbox_Allocate(int vcio_fd, uint32_t size, uint32_t alignment, uint32_t flags);

// Locks the memory in place; its bus address, or 0 when refused.
uint32_t Mailbox_Lock(int vcio_fd, uint32_t handle);

// The VideoCore keeps the memory, even after this process dies, until it is
// unlocked and released. True on success; safe in a signal handler.
bool Mailbox_Unlock(int vcio_fd, uint32_t handle);
bool Mailbox_Release(int vcio_fd, uint32_t handle);
