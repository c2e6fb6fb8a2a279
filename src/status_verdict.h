// coolboard-status's verdict: the chip as read back between two readings of
// the thermal zone, held against the levels those readings ask, and the
// chip's and the zone's own faults.
#pragma once

#include "cooling_levels.h"
#include "status_look.h"
#include "status_zone.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// Every fault a look can find, in the order the outputs name them.
enum class Problem {
    Not_Answering,     // a read failed
    Extclk,            // MODE1 EXTCLK latched: no clock, the board has none on that pin
    Asleep,            // MODE1 SLEEP: the oscillator is off
    Restart_Pending,   // MODE1 RESTART after a sleep: no PWM until RESTART is written
    Zone_Not_A_Number, // coolboard takes the text as atoi does
    Zone_Implausible,  // a number outside [ZONE_PLAUSIBLE_FROM, ZONE_PLAUSIBLE_BELOW)
    Outputs_Inverted,  // MODE2 INVRT
    Open_Drain,        // MODE2 OUTDRV clear
    Mode2_Other,       // MODE2 OCH or OUTNE set
    Pwm_Frequency,     // PRE_SCALE not the 100 Hz one
    Fan_Stopped,       // the fan channel is on for no tick of the period
    Full_Speed,        // fan and bar at level 5 where no reading asks it: coolboard-failsafe's
    Other_Level,       // the fan and the bar at a level no reading asks
    No_Level,          // the fan and the bar at no one level
};
inline constexpr size_t PROBLEM_COUNT = 14;

// For JSON and Prometheus; the person's text says more.
inline constexpr std::array<const char *, PROBLEM_COUNT> PROBLEM_NAMES{
    "not_answering",    "extclk_latched",   "asleep",      "restart_pending", "zone_not_a_number",
    "zone_implausible", "outputs_inverted", "open_drain",  "mode2",           "pwm_frequency",
    "fan_stopped",      "full_speed",       "other_level", "no_level",
};

// What coolboard sets at its start.
inline constexpr uint8_t MODE2_AS_SET = MODE2_OUTDRV;

// The least and the most cooling that the zone's readings asked for, from
// the first look's reading to the last's: the program's last reading, which
// the chip shows, was one of that time's.
struct Asked_Range {
    const Cooling_Level *least;
    const Cooling_Level *most;
};

Asked_Range Asked_By(const Zone_Sample &sample);
Asked_Range Widened(Asked_Range range, const Zone_Sample &sample);

// All that the outputs show.
struct Board_Look {
    Zone_Sample before; // the zone read before the chip
    Chip_Look chip;
    Zone_Sample after;              // and after it
    const Cooling_Level *fan_level; // the level whose fan setting channel 7 holds, or nullptr
    const Cooling_Level *bar_level; // the level whose pattern the bar holds, or nullptr
    Asked_Range asked;              // by before, after and every reading between
    std::array<Problem, PROBLEM_COUNT> problems;
    size_t problem_count;
    std::optional<uint32_t> throttled; // get_throttled; nothing without the file
};

// The chip between two readings, and the levels every reading asked. The fan
// and the bar match at a level from the least to the most asked.
Board_Look Judge_Board(const Zone_Sample &before, const Chip_Look &chip, const Zone_Sample &after,
                       Asked_Range asked);

bool Has_Problem(const Board_Look &look, Problem problem);

// Worth a look a cycle later: the fan and the bar at two levels, or at one
// no reading asks, as when the service has yet to take the last reading or
// was writing them between two of the tool's reads; or a chip that did not
// answer or showed no PWM, as one read may.
bool Worth_Another_Look(const Board_Look &look);

// The fan and the bar at the level a reading asks, on a running chip.
bool Fan_And_Bar_Match(const Board_Look &look);

// The least cooling a healthy program gives.
const Cooling_Level &Least_Asked(const Board_Look &look);
