#include "monotonic_sleep.h"

#include <cerrno>

void Sleep_For(timespec interval) {
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &interval, &interval) == EINTR) {
    }
}
