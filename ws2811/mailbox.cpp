#include "mailbox.h"
#include "bcm_peripherals.h"

#include <array>

#include <sys/ioctl.h>

namespace {

// Sends one tag with its request values. False when the ioctl or the
// firmware refuses the message; else answer is the tag's first answer word.
template <size_t N>
bool Mailbox_Call(int vcio_fd, uint32_t tag, const std::array<uint32_t, N> &values,
                  uint32_t &answer) {
    // Header (size, code), tag header (tag, value buffer size, request size),
    // the values, end tag.
    alignas(16) std::array<uint32_t, 5 + N + 1> message{};
    message[0] = sizeof message;
    message[1] = MBOX_REQUEST;
    message[2] = tag;
    message[3] = N * sizeof(uint32_t);
    message[4] = N * sizeof(uint32_t);
    for (size_t i = 0; i < N; ++i) {
        message[5 + i] = values[i];
    }
    message[5 + N] = 0;
    if (ioctl(vcio_fd, MBOX_PROPERTY, message.data()) < 0 || message[1] != MBOX_SUCCESS) {
        return false;
    }
    answer = message[5];
    return true;
}

} // namespace

uint32_t Mailbox_Allocate(int vcio_fd, uint32_t size, uint32_t alignment, uint32_t flags) {
    uint32_t handle = 0;
    return Mailbox_Call<3>(vcio_fd, MBOX_TAG_ALLOCATE, {size, alignment, flags}, handle) ? handle
                                                                                         : 0;
}

uint32_t Mailbox_Lock(int vcio_fd, uint32_t handle) {
    uint32_t bus = 0;
    return Mailbox_Call<1>(vcio_fd, MBOX_TAG_LOCK, {handle}, bus) ? bus : 0;
}

// Both answer a status, 0 when done.
bool Mailbox_Unlock(int vcio_fd, uint32_t handle) {
    uint32_t status = 1;
    return Mailbox_Call<1>(vcio_fd, MBOX_TAG_UNLOCK, {handle}, status) && status == 0;
}

bool Mailbox_Release(int vcio_fd, uint32_t handle) {
    uint32_t status = 1;
    return Mailbox_Call<1>(vcio_fd, MBOX_TAG_RELEASE, {handle}, status) && status == 0;
}
