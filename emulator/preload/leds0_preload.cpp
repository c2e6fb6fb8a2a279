// The emulated board's own preload, ahead of umockdev's in the program's
// LD_PRELOAD: each pwrite, pwrite64 or write on a descriptor of the testbed's
// /dev/leds0 goes to the emulated ws2812-pio driver, and the program gets the
// driver's answer (leds0_protocol.h); every other write goes on as it came.
// Nothing of the C++ runtime: the library loads into the program.
#include "leds0_protocol.h"
#include "preload_calls.h"

#include <cerrno>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Pwrite = ssize_t (*)(int, const void *, size_t, off_t);
using Pwrite64 = ssize_t (*)(int, const void *, size_t, off64_t);
using Write = ssize_t (*)(int, const void *, size_t);

Pwrite next_pwrite = nullptr;
Pwrite64 next_pwrite64 = nullptr;
Write next_write = nullptr;

// Leaves errno as it was: every write of the program asks.
bool Is_Leds0(int fd) {
    const int saved_errno = errno;
    const char *path = std::getenv(LEDS0_FILE_VARIABLE);
    struct stat opened {};
    struct stat leds0 {};
    const bool is_leds0 = path != nullptr && fstat(fd, &opened) == 0 && stat(path, &leds0) == 0 &&
                          opened.st_dev == leds0.st_dev && opened.st_ino == leds0.st_ino;
    errno = saved_errno;
    return is_leds0;
}

bool Send_All(int fd, const void *data, size_t length) {
    const auto *bytes = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// The driver's answer to a write of length bytes at offset: the bytes it
// took, or -1 with its errno. A driver out of reach is an I/O error.
ssize_t Write_To_Driver(const void *bytes, size_t length, int64_t offset) {
    const int fd = Connect_To(LEDS0_SOCKET_VARIABLE);
    const Leds0_Request request{offset, length};
    const size_t handed_over = length < LEDS0_BYTES_HANDED_OVER ? length : LEDS0_BYTES_HANDED_OVER;
    int64_t answer = -EIO;
    if (fd < 0 || !Send_All(fd, &request, sizeof request) || !Send_All(fd, bytes, handed_over) ||
        !Leds0_Receive_All(fd, &answer, sizeof answer)) {
        answer = -EIO;
    }
    if (fd >= 0) {
        close(fd);
    }
    if (answer < 0) {
        errno = static_cast<int>(-answer);
        return -1;
    }
    return static_cast<ssize_t>(answer);
}

} // namespace

extern "C" {

ssize_t pwrite(int fd, const void *bytes, size_t length, off_t offset) {
    if (Is_Leds0(fd)) {
        return Write_To_Driver(bytes, length, offset);
    }
    return Next(next_pwrite, "pwrite")(fd, bytes, length, offset);
}

ssize_t pwrite64(int fd, const void *bytes, size_t length, off64_t offset) {
    if (Is_Leds0(fd)) {
        return Write_To_Driver(bytes, length, offset);
    }
    return Next(next_pwrite64, "pwrite64")(fd, bytes, length, offset);
}

// At the file position, which the driver's answer moves on.
ssize_t write(int fd, const void *bytes, size_t length) {
    if (!Is_Leds0(fd)) {
        return Next(next_write, "write")(fd, bytes, length);
    }
    const off_t position = lseek(fd, 0, SEEK_CUR);
    const ssize_t taken = Write_To_Driver(bytes, length, position);
    if (taken > 0) {
        lseek(fd, position + taken, SEEK_SET);
    }
    return taken;
}

} // extern "C"
