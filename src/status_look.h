// coolboard-status's look at the PCA9685: its registers read back, never
// written, each channel decoded as the outputs see it.
#pragma once

#include "pca9685.h"

#include <array>
#include <cstdint>

// A channel is read until two readings in a row agree, this many at the most.
inline constexpr int CHANNEL_READINGS = 5;

// The chip as read back.
struct Chip_Look {
    int error = 0;             // errno of the read that failed: the chip did not answer
    int unsteady_channel = -1; // a channel that changed between every two readings
    uint8_t mode1 = 0;
    uint8_t mode2 = 0;
    uint8_t pre_scale = 0;
    std::array<Tick_Pair, BAR_SEGMENTS> bar{}; // channels 3 to 6
    Tick_Pair fan{};
};

// MODE1, MODE2 and PRE_SCALE, then channels 3-7, a register per transfer; the
// service may write meanwhile, so each channel is read until two readings
// agree. The first failed read ends the look.
Chip_Look Look_At_Chip();

// The ticks of each period the output is on: from the on count to the off
// count, which may lie in the next period.
uint32_t Ticks_On(Tick_Pair setting);

// Ticks_On as a share of the period.
double Share_On(Tick_Pair setting);

double PWM_Frequency_Hz(uint8_t pre_scale);

// A bar segment as a person sees it.
enum class Segment { Off, Dimmed, On };
inline constexpr std::array<const char *, 3> SEGMENT_NAMES{"off", "dimmed", "on"};

Segment Segment_Of(Tick_Pair setting);

const char *Segment_Name(Tick_Pair setting);
