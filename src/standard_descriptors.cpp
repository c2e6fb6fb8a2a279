#include "standard_descriptors.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

void Open_Standard_Descriptors() {
    // Check all three before opening any: a preloaded library may take fds of its
    // own inside open() (umockdev takes a socket per device node).
    std::array<bool, 3> closed{};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        closed[static_cast<size_t>(fd)] = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!closed[static_cast<size_t>(fd)]) {
            continue;
        }
        // open() usually returns fd, the lowest free one; else dup2() it there.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0 || (null != fd && (dup2(null, fd) != fd || close(null) != 0))) {
            std::exit(EXIT_FAILURE);
        }
    }
}
