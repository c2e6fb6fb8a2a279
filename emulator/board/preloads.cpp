// The emulator's preloads in the program: where each library is, and the
// sockets of the testbed on which the parts answer them.
#include "board_internal.h"

#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Finds a preload library by its file name in lib/coolboard beside the running executable's own
// folder, so /usr/bin/x looks in /usr/lib/coolboard, and otherwise falls back to the built path;
// it also opens the listening sockets.
std::string Preload_Path(const fs::path &built) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path installed =
        self.parent_path().parent_path() / "lib/coolboard" / built.filename();
    if (!error && fs::exists(installed, error)) {
        return installed;
    }
    return built;
}

// The caller owns the returned descriptor and closes it; bind fails if the path already exists.
int Listen_At(const fs::path &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, which keeps a byte for the terminating null.
    if (path.string().size() >= sizeof address.sun_path) {
        throw std::runtime_error("the socket path is too long: " + path.string());
    }
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("cannot listen at " + path.string());
    }
    return fd;
}
