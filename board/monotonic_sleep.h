// Sleep on CLOCK_MONOTONIC, for the wiringPi and ws2811 layers.
#pragma once

#include <ctime>

// Sleeps the whole interval, resuming after signals. If the kernel refuses to
// sleep (a seccomp filter, say), exits 1 after a line on standard error rather
// than let the caller's loop spin.
void Sleep_For(timespec interval);
