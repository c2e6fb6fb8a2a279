// How the PWM back end's parts reach a register block: by word, and by polls
// of bounded length.
#pragma once

#include "monotonic_sleep.h"
#include "pwm_strip.h"

#include <cstdint>
#include <ctime>

// Register poll interval.
inline constexpr timespec POLL_PAUSE{0, 10000};

// A block's word at a register's byte offset.
constexpr uint32_t Reg(uint32_t offset) {
    return offset / sizeof(uint32_t);
}

inline uint64_t Monotonic_Us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Polls ready() for at most bound_us; the clock is read only if the first poll
// fails.
template <typename Ready> bool Wait_For(uint64_t bound_us, Ready ready) {
    if (ready()) {
        return true;
    }
    const uint64_t deadline = Monotonic_Us() + bound_us;
    for (;;) {
        Sleep_For(POLL_PAUSE);
        if (ready()) {
            return true;
        }
        if (Monotonic_Us() >= deadline) {
            return false;
        }
    }
}
