// A link-level fake of the I2C/timing layer that only counts the calls, so
// that millions of cycles run without any record growing.
#pragma once

#include <cstdint>

namespace counting_wiringpi {

inline constexpr int HANDLE = 3;

struct Counts {
    uint64_t register_reads = 0;
    uint64_t register_writes = 0;
    uint64_t pauses = 0; // delay() calls: the last step of every cycle
};

extern Counts counts;

// Runs inside every delay(), after the count, with the number of pauses so far.
extern void (*on_pause)(uint64_t pauses);

} // namespace counting_wiringpi
