#include "standard_descriptors.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

void Open_Standard_Descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one: the lower ones are open.
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
            std::exit(EXIT_FAILURE);
        }
    }
}
