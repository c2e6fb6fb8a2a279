// The pause both platform layers take on the monotonic clock.
#pragma once

#include <ctime>

// Sleeps the whole interval: a signal only interrupts the sleep, which then
// goes on with the time that remains. A pause the kernel refuses (a system-call
// filter, say) would turn the loop around it into a busy loop: that ends the
// program with a line on standard error and exit status 1.
void Sleep_For(timespec interval);
