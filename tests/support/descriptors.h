// The process's open descriptors, for tests that nothing is left open.
#pragma once

#include <cstddef>

// How many descriptors the process has open, as /proc/self/fd lists them.
size_t Open_Descriptors();
