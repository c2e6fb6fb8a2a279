// How the emulator's preload (leds0_preload.cpp) hands the program's writes on
// the testbed's /dev/leds0 to the emulated driver (leds0_capture.cpp), which
// answers each as the kernel's would: a plain file cannot refuse a write with
// EFBIG, and umockdev's preload, which wraps read, write and ioctl, leaves
// pwrite alone.
//
// One connection to the driver's socket for each write: the request, then
// its first bytes, at most LEDS0_BYTES_HANDED_OVER of them; the driver's
// answer is an int64_t, the bytes it took or -errno.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

// The testbed file that the program's /dev/leds0 is, recognised by its device
// and inode, and the driver's socket.
inline constexpr char LEDS0_FILE_VARIABLE[] = "COOLBOARD_LEDS0";
inline constexpr char LEDS0_SOCKET_VARIABLE[] = "COOLBOARD_LEDS0_DRIVER";

// More than the buffer of any overlay line: the driver refuses a longer
// write without looking at its bytes.
inline constexpr uint64_t LEDS0_BYTES_HANDED_OVER = 65536;

struct Leds0_Request {
    int64_t offset;  // the file position written at
    uint64_t length; // the write's length
};

// Reads length bytes from the connection, across short reads and signals;
// false when it closes or fails first. Both ends read with it; static, so the
// preload exports nothing but its wrappers.
static inline bool Leds0_Receive_All(int fd, void *data, size_t length) {
    auto *bytes = static_cast<char *>(data);
    while (length > 0) {
        const ssize_t received = recv(fd, bytes, length, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            return false;
        }
        bytes += received;
        length -= static_cast<size_t>(received);
    }
    return true;
}
