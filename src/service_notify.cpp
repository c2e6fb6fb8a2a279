/*
 * Sends service states as single datagrams to the socket named in the environment. Opening builds
 * the address once and leaves the socket unconnected, so each send passes that stored address.
 * Every early return keeps fd at -1, which makes later sends do nothing.
 */
#include "service_notify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

Service_Notify Open_Service_Notify() {
    Service_Notify notify{};
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) {
        return notify;
    }
    // A path keeps its terminating NUL inside sun_path; an abstract name is
    // its bytes alone, after a NUL in place of the '@'.
    const size_t length = std::strlen(name);
    const bool abstract = name[0] == '@';
    if (length + (abstract ? 0 : 1) > sizeof notify.address.sun_path) {
        return notify;
    }
    notify.address.sun_family = AF_UNIX;
    std::memcpy(notify.address.sun_path, name, length);
    if (abstract) {
        notify.address.sun_path[0] = '\0';
    }
    // The length marks where an abstract name ends, as NULs count in it: "@abc" gives the offset
    // plus 4, "/run/x" the offset plus 7.
    notify.address_length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
    notify.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return notify;
}

void Notify_Service(const Service_Notify &notify, const char *state) {
    if (notify.fd < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t sent =
        sendto(notify.fd, state, std::strlen(state), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr *>(&notify.address), notify.address_length);
}
