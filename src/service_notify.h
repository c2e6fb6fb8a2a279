// sd_notify(3) for Type=notify and WatchdogSec=: datagrams to the socket named in
// $NOTIFY_SOCKET.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

struct Service_Notify {
    int fd = -1; // -1: not under a service manager that listens
    sockaddr_un address{};
    socklen_t address_length = 0;
};

// $NOTIFY_SOCKET is a path, or '@' and an abstract name. Unset (run by hand): no
// socket, nothing is sent.
Service_Notify Open_Service_Notify();

// "READY=1" or "WATCHDOG=1". Errors are ignored: the manager sees missing
// keep-alives anyway.
void Notify_Service(const Service_Notify &notify, const char *state);
