#include "standard_descriptors.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

void Open_Standard_Descriptors() {
    // Which were closed at the start: a preloaded library may take a
    // descriptor of its own in open() (umockdev's takes a socket for every
    // device node), so one that is open later need not be the console's.
    std::array<bool, 3> closed{};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        closed[static_cast<size_t>(fd)] = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!closed[static_cast<size_t>(fd)]) {
            continue;
        }
        // Usually the lowest free descriptor, this one; else moved onto it.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0 || (null != fd && (dup2(null, fd) != fd || close(null) != 0))) {
            std::exit(EXIT_FAILURE);
        }
    }
}
