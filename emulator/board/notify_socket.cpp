// The service manager's side of NOTIFY_SOCKET: a datagram socket in the
// testbed, whose messages join the log in the order the program sent them.
#include "board_internal.h"

#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

void Notify_Set_Up(Emulated_Board &board) {
    if (!board.options.notify_socket) {
        return;
    }
    Notify_Listener &notify = board.notify;
    notify.path = board.root / "notify";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (notify.path.native().size() >= sizeof address.sun_path) {
        throw std::runtime_error("the notify socket's path is too long: " + notify.path.native());
    }
    notify.path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    notify.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (notify.fd < 0 ||
        bind(notify.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind the notify socket");
    }
}

void Notify_Tear_Down(Emulated_Board &board) {
    if (board.notify.fd >= 0) {
        close(board.notify.fd);
    }
}

void Notify_Add_To_Environment(const Emulated_Board &board, std::vector<std::string> &environment) {
    if (board.notify.fd >= 0) {
        environment.push_back("NOTIFY_SOCKET=" + board.notify.path.string());
    }
}

// A datagram is queued when the program's sendto returns: every one sent
// before its next bus transfer is there at the transfer's look.
void Notify_Take_In_Locked(Emulated_Board &board) {
    if (board.notify.fd < 0) {
        return;
    }
    char text[4096];
    for (ssize_t length; (length = recv(board.notify.fd, text, sizeof text, 0)) >= 0;) {
        Bus_Event event{};
        event.kind = Bus_Event::Kind::Notify;
        event.time = std::chrono::steady_clock::now();
        event.bytes.assign(text, text + length);
        board.state.events.push_back(std::move(event));
    }
}
