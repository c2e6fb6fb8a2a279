// Readiness and the watchdog's keep-alive for systemd (Type=notify,
// WatchdogSec=): datagrams on the socket the service manager names in
// $NOTIFY_SOCKET, in the protocol of sd_notify(3).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

struct Service_Notify {
    int fd = -1; // -1: not under a service manager that listens
    sockaddr_un address{};
    socklen_t address_length = 0;
};

// The socket of $NOTIFY_SOCKET: a path, or an abstract name after '@'.
// Without the variable, as when the program runs by hand, there is none and
// nothing is ever sent.
Service_Notify Open_Service_Notify();

// Sends one state, "READY=1" or "WATCHDOG=1"; a manager that does not take
// it finds out by the missing keep-alives.
void Notify_Service(const Service_Notify &notify, const char *state);
