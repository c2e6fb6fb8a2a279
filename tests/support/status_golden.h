// What coolboard-status prints for a person in the board's states, written
// out from the golden values; the unit tests and the end-to-end tests judge
// against these lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace status_golden {

// A reading within each level's band, from cool to hot.
inline constexpr std::array<int32_t, 5> LEVEL_MILLIDEGREES{35000, 45000, 52000, 57000, 65000};

inline const std::string RUNNING_100_HZ =
    "chip         running (MODE1 0x00, MODE2 0x04), PRE_SCALE 60: 100.06 Hz\n";

// At each level's reading, with the chip at that level.
inline const std::array<std::string, 5> AT_LEVEL{
    "temperature  35.00 °C: level 1, fan at 40 %\n" + RUNNING_100_HZ +
        "fan          54.98 % of the period: 40 %, level 1\n"
        "bar          off dimmed on on: level 1\n"
        "state        fan and bar at level 1, as the temperature asks\n",
    "temperature  45.00 °C: level 2, fan at 50 %\n" + RUNNING_100_HZ +
        "fan          62.48 % of the period: 50 %, level 2\n"
        "bar          off off on on: level 2\n"
        "state        fan and bar at level 2, as the temperature asks\n",
    "temperature  52.00 °C: level 3, fan at 75 %\n" + RUNNING_100_HZ +
        "fan          81.23 % of the period: 75 %, level 3\n"
        "bar          off off off on: level 3\n"
        "state        fan and bar at level 3, as the temperature asks\n",
    "temperature  57.00 °C: level 4, fan at 90 %\n" + RUNNING_100_HZ +
        "fan          92.48 % of the period: 90 %, level 4\n"
        "bar          off off off dimmed: level 4\n"
        "state        fan and bar at level 4, as the temperature asks\n",
    "temperature  65.00 °C: level 5, fan at 100 %\n" + RUNNING_100_HZ +
        "fan          99.98 % of the period: 100 %, level 5\n"
        "bar          off off off off: level 5\n"
        "state        fan and bar at level 5, as the temperature asks\n",
};

// At 52 degrees, level 3, in each of these states.
inline const std::string AT_52 = "temperature  52.00 °C: level 3, fan at 75 %\n";

// The fail-safe's setting, that of level 5.
inline const std::string FAILSAFE = AT_52 + RUNNING_100_HZ +
                                    "fan          99.98 % of the period: 100 %, level 5\n"
                                    "bar          off off off off: level 5\n"
                                    "state        fan at full speed, as coolboard-failsafe leaves "
                                    "it: coolboard is not controlling the board\n";

// After a power-on reset: asleep at about 200 Hz, every channel held off.
inline const std::string AFTER_RESET = AT_52 +
                                 "chip         asleep: SLEEP set, no PWM (MODE1 0x11, MODE2 "
                                 "0x04), PRE_SCALE 30: 196.89 Hz\n"
                                 "fan          0.00 % of the period: no level's speed\n"
                                 "bar          off off off off: level 5\n"
                                 "state        the chip sleeps: the fan and the bar have no PWM\n";

// EXTCLK latched over level 3's settings.
inline const std::string EXTCLK = AT_52 +
                                  "chip         EXTCLK latched: no clock (MODE1 0x40, MODE2 0x04), "
                                  "PRE_SCALE 60: 100.06 Hz\n"
                                  "fan          81.23 % of the period: 75 %, level 3\n"
                                  "bar          off off off on: level 3\n"
                                  "state        EXTCLK latched: the fan and the bar have no clock "
                                  "until the board is powered off\n";

inline const std::string NO_ANSWER = AT_52 + "chip         no answer at 0x7F: Remote I/O error\n"
                                             "state        the chip does not answer\n";

// Level 3's bar with level 4's fan, as while the service moves the fan from
// level 3 to level 4.
inline const std::string FAN_AT_LEVEL_4 = AT_52 + RUNNING_100_HZ +
                                          "fan          92.48 % of the period: 90 %, level 4\n"
                                          "bar          off off off on: level 3\n"
                                          "state        fan and bar at no one level; the "
                                          "temperature asks level 3\n";

} // namespace status_golden
