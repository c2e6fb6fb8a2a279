// The pause both platform layers take on the monotonic clock.
#pragma once

#include <ctime>

// Sleeps the whole interval: a signal only interrupts the sleep, which then
// goes on with the time that remains.
void Sleep_For(timespec interval);
