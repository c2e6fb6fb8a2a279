// What the emulator's preloads share: the C library's own call behind a
// wrapper, and a connection to a socket of the emulator's that the program's
// environment names. Static, so that a preload exports nothing but its
// wrappers; nothing of the C++ runtime.
#pragma once

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The C library's own, looked up at the first call: the program may call
// before the preload's initialisers have run.
template <typename Function> static inline Function Next(Function &next, const char *name) {
    if (next == nullptr) {
        next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    }
    return next;
}

// A connection to the socket at the path in the variable; -1 without the
// variable or the socket.
static inline int Connect_To(const char *variable) {
    const char *path = std::getenv(variable);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) {
        return -1;
    }
    std::strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
