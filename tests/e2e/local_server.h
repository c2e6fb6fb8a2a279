// A server the test starts on 127.0.0.1, on a free port, and stops.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// A TCP port on 127.0.0.1 that nobody had bound a moment ago; 0 when none
// could be found.
inline uint16_t Free_Port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        address.sin_port = 0;
    }
    close(fd);
    return ntohs(address.sin_port);
}

struct Local_Server {
    pid_t pid = -1; // -1: it did not start, or did not answer
    uint16_t port = 0;
};

inline void Stop_Local_Server(Local_Server &server) {
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
        server.pid = -1;
    }
}

// start(port) forks the server; waits until answers(port), 30 s at the most.
// A port found free can be taken before the server binds it: then it ends
// at once, and another port is tried.
inline Local_Server Start_Local_Server(const std::function<pid_t(uint16_t)> &start,
                                       const std::function<bool(uint16_t)> &answers) {
    Local_Server server;
    for (int attempt = 0; attempt < 5 && server.pid < 0; ++attempt) {
        server.port = Free_Port();
        server.pid = start(server.port);
        for (int wait = 0; server.pid > 0 && !answers(server.port); ++wait) {
            if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) {
                server.pid = -1;
            } else if (wait == 3000) {
                Stop_Local_Server(server);
                return server;
            }
            usleep(10000);
        }
    }
    return server;
}
