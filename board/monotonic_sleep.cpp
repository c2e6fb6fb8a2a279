/*
 * Retries an interrupted relative sleep with the time still left.
 */
#include "monotonic_sleep.h"
#include "journal_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void Sleep_For(timespec interval) {
    int result = 0;
    // On EINTR the call has stored the unslept time in interval.
    while ((result = clock_nanosleep(CLOCK_MONOTONIC, 0, &interval, &interval)) == EINTR) {
    }
    if (result != 0) {
        Say_Line(LOG_ERR, "Unable to pause: clock_nanosleep: %s", std::strerror(result));
        std::exit(EXIT_FAILURE);
    }
}
