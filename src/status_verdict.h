// coolboard-status's verdict: the chip as read back, held against the level
// that the temperature asks.
#pragma once

#include "cooling_levels.h"
#include "status_look.h"

#include <array>

enum class Verdict {
    Matches,       // the fan and the bar at the level the temperature asks
    Not_Answering, // a read failed
    Extclk,        // MODE1 EXTCLK latched: no clock, the board has none on that pin
    Asleep,        // MODE1 SLEEP: the oscillator is off
    Full_Speed,    // the fan at full for a cooler level: coolboard-failsafe's setting
    Other_Level,   // the fan and the bar at another level
    No_Level,      // the fan and the bar at no one level
};

// For JSON; the person's text says more.
inline constexpr std::array<const char *, 7> VERDICT_NAMES{
    "matches", "not_answering", "extclk_latched", "asleep", "full_speed", "other_level", "no_level",
};

// All that the outputs show: the look, the levels it reads as, the verdict.
struct Board_Look {
    float celsius;
    const Cooling_Level &asked;
    Chip_Look chip;
    const Cooling_Level *fan_level; // the level whose fan setting channel 7 holds, or nullptr
    const Cooling_Level *bar_level; // the level whose pattern the bar holds, or nullptr
    Verdict verdict;
};

// The chip at celsius: which levels it holds, and whether they are the one asked.
Board_Look Judge_Board(float celsius, const Chip_Look &chip);
