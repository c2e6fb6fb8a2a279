// A line on standard error. Under systemd, when standard error is the
// journal's stream ($JOURNAL_STREAM names its device and inode), the line
// starts with its syslog priority, "<4>" say, which journald takes off and
// files it under, so that journalctl -p warning shows the faults alone.
// Anywhere else the bytes are the line's alone.
#pragma once

#include <syslog.h>

// LOG_ERR for a fault that ends the program, LOG_WARNING for one it goes on
// from, LOG_NOTICE for a recovery. The format gives the line without its
// newline.
[[gnu::format(printf, 2, 3)]] void Say_Line(int priority, const char *format, ...);
