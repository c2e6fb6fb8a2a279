// Lines on standard error. When that is the journal's stream ($JOURNAL_STREAM
// names its device and inode), each starts with a syslog priority such as "<4>",
// which journald strips and files the line under, so journalctl -p warning
// shows only the faults.
#pragma once

#include <syslog.h>

// LOG_ERR when the program exits, LOG_WARNING when it carries on, LOG_NOTICE for
// a recovery. format has no trailing newline.
[[gnu::format(printf, 2, 3)]] void Say_Line(int priority, const char *format, ...);
