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
    "temperature  35.000 °C: level 1, fan at 40 %\n" + RUNNING_100_HZ +
        "fan          54.98 % of the period: 40 %, level 1\n"
        "bar          off dimmed on on: level 1\n"
        "state        fan and bar at level 1, as the temperature asks\n",
    "temperature  45.000 °C: level 2, fan at 50 %\n" + RUNNING_100_HZ +
        "fan          62.48 % of the period: 50 %, level 2\n"
        "bar          off off on on: level 2\n"
        "state        fan and bar at level 2, as the temperature asks\n",
    "temperature  52.000 °C: level 3, fan at 75 %\n" + RUNNING_100_HZ +
        "fan          81.23 % of the period: 75 %, level 3\n"
        "bar          off off off on: level 3\n"
        "state        fan and bar at level 3, as the temperature asks\n",
    "temperature  57.000 °C: level 4, fan at 90 %\n" + RUNNING_100_HZ +
        "fan          92.48 % of the period: 90 %, level 4\n"
        "bar          off off off dimmed: level 4\n"
        "state        fan and bar at level 4, as the temperature asks\n",
    "temperature  65.000 °C: level 5, fan at 100 %\n" + RUNNING_100_HZ +
        "fan          99.98 % of the period: 100 %, level 5\n"
        "bar          off off off off: level 5\n"
        "state        fan and bar at level 5, as the temperature asks\n",
};

// At 52 degrees, level 3, in each of these states.
inline const std::string AT_52 = "temperature  52.000 °C: level 3, fan at 75 %\n";

// The fail-safe's setting, that of level 5.
inline const std::string FAILSAFE = AT_52 + RUNNING_100_HZ +
                                    "fan          99.98 % of the period: 100 %, level 5\n"
                                    "bar          off off off off: level 5\n"
                                    "state        fan at full speed, as coolboard-failsafe leaves "
                                    "it: coolboard is not controlling the board; check systemctl "
                                    "status coolboard\n";

// After a power-on reset: asleep at about 200 Hz, every channel held off.
inline const std::string AFTER_RESET =
    AT_52 + "chip         asleep: SLEEP set, no PWM (MODE1 0x11, MODE2 "
            "0x04), PRE_SCALE 30: 196.89 Hz\n"
            "fan          0.00 % of the period: stopped\n"
            "bar          off off off off: level 5\n"
            "state        the chip sleeps: the fan and the bar have no PWM; "
            "coolboard sets a reset chip up within a second, so check "
            "systemctl status coolboard\n"
            "state        PWM at 197 Hz, not 100 Hz (PRE_SCALE 30, not 60): "
            "the fan is made for 100 Hz; systemctl restart coolboard sets it "
            "again\n";

// EXTCLK latched over level 3's settings.
inline const std::string EXTCLK = AT_52 +
                                  "chip         EXTCLK latched: no clock (MODE1 0x40, MODE2 0x04), "
                                  "PRE_SCALE 60: 100.06 Hz\n"
                                  "fan          81.23 % of the period: 75 %, level 3\n"
                                  "bar          off off off on: level 3\n"
                                  "state        EXTCLK latched: the fan and the bar have no clock "
                                  "until the board is powered off; power it off and on\n";

inline const std::string NO_ANSWER_STATE =
    "state        the chip does not answer: check the board's seating and supply, then sudo "
    "i2cdetect -y -a 1 (0 on the first Model B), which must show 7f\n";

inline const std::string NO_ANSWER =
    AT_52 + "chip         no answer at 0x7F: Remote I/O error\n" + NO_ANSWER_STATE;

// The state line of a fan and bar at one level where another is asked.
inline std::string Other_Level_State(int at, const std::string &asked) {
    return "state        fan and bar at level " + std::to_string(at) +
           ", but the temperature asks " + asked +
           "; check systemctl status coolboard, and for another program on the bus\n";
}

// The state line of a fan and bar at no one level.
inline std::string No_Level_State(const std::string &asked) {
    return "state        fan and bar at no one level; the temperature asks " + asked +
           "; another program writes the chip, or coolboard stopped inside a cycle: check "
           "systemctl status coolboard\n";
}

// Level 3's bar with level 4's fan, as while the service moves the fan from
// level 3 to level 4.
inline const std::string FAN_AT_LEVEL_4 = AT_52 + RUNNING_100_HZ +
                                          "fan          92.48 % of the period: 90 %, level 4\n"
                                          "bar          off off off on: level 3\n"
                                          "state        fan and bar at no one level; the "
                                          "temperature asks level 3; another program writes the "
                                          "chip, or coolboard stopped inside a cycle: check "
                                          "systemctl status coolboard\n";

// Level 3's fan and bar lines.
inline const std::string LEVEL_3_FAN_AND_BAR = "fan          81.23 % of the period: 75 %, level 3\n"
                                               "bar          off off off on: level 3\n";

inline const std::string ANOTHER_PROGRAM_WROTE_MODE2 =
    "another program wrote MODE2: stop it, then systemctl restart coolboard\n";

// MODE2 and PRE_SCALE as another program left them over level 3's settings.
inline const std::string INVERTED =
    AT_52 + "chip         running (MODE1 0x00, MODE2 0x14), PRE_SCALE 60: 100.06 Hz\n" +
    LEVEL_3_FAN_AND_BAR +
    "state        outputs inverted (MODE2 INVRT): the fan gets 19 % where 81 % is asked; " +
    ANOTHER_PROGRAM_WROTE_MODE2;
inline const std::string OPEN_DRAIN =
    AT_52 + "chip         running (MODE1 0x00, MODE2 0x00), PRE_SCALE 60: 100.06 Hz\n" +
    LEVEL_3_FAN_AND_BAR +
    "state        outputs open-drain (MODE2 OUTDRV clear): they only pull low, so the fan's "
    "driver gets no drive; " +
    ANOTHER_PROGRAM_WROTE_MODE2;
inline const std::string PRE_SCALE_30 =
    AT_52 + "chip         running (MODE1 0x00, MODE2 0x04), PRE_SCALE 30: 196.89 Hz\n" +
    LEVEL_3_FAN_AND_BAR +
    "state        PWM at 197 Hz, not 100 Hz (PRE_SCALE 30, not 60): the fan is made for 100 "
    "Hz; systemctl restart coolboard sets it again\n";
inline const std::string PRE_SCALE_3 =
    AT_52 + "chip         running (MODE1 0x00, MODE2 0x04), PRE_SCALE 3: 1525.88 Hz\n" +
    LEVEL_3_FAN_AND_BAR +
    "state        PWM at 1526 Hz, not 100 Hz (PRE_SCALE 3, not 60): the fan is made for 100 "
    "Hz; systemctl restart coolboard sets it again\n";

// A zone that is no SoC temperature, and the chip at the level coolboard
// makes of it.
inline const std::string LEVEL_1_CHIP = RUNNING_100_HZ +
                                        "fan          54.98 % of the period: 40 %, level 1\n"
                                        "bar          off dimmed on on: level 1\n";
inline const std::string LEVEL_5_CHIP = RUNNING_100_HZ +
                                        "fan          99.98 % of the period: 100 %, level 5\n"
                                        "bar          off off off off: level 5\n";
inline const std::string ZONE_DRIVER_AT_FAULT =
    "the kernel's thermal driver is at fault: check dmesg\n";
inline const std::string ZONE_ABC =
    "temperature  'abc': level 1, fan at 40 %\n" + LEVEL_1_CHIP +
    "state        the thermal zone reads 'abc': coolboard takes that as 0 °C and runs level 1, "
    "whatever the SoC's temperature; " +
    ZONE_DRIVER_AT_FAULT;
inline const std::string ZONE_EMPTY =
    "temperature  '': level 1, fan at 40 %\n" + LEVEL_1_CHIP +
    "state        the thermal zone reads nothing: coolboard takes that as 0 °C and runs level 1, "
    "whatever the SoC's temperature; " +
    ZONE_DRIVER_AT_FAULT;
inline const std::string ZONE_40_BELOW =
    "temperature  -40.000 °C: level 1, fan at 40 %\n" + LEVEL_1_CHIP +
    "state        the thermal zone reads -40.000 °C, outside -20 to 100 °C: no SoC temperature, "
    "yet coolboard runs level 1 on it; " +
    ZONE_DRIVER_AT_FAULT;
inline const std::string ZONE_200 =
    "temperature  200.000 °C: level 5, fan at 100 %\n" + LEVEL_5_CHIP +
    "state        the thermal zone reads 200.000 °C, outside -20 to 100 °C: no SoC temperature, "
    "yet coolboard runs level 5 on it; " +
    ZONE_DRIVER_AT_FAULT;

// The firmware's line for get_throttled 0x50005, under-voltage and
// throttled now and since boot.
inline const std::string UNDER_VOLTAGE_LINE =
    "firmware     get_throttled 0x50005: under-voltage, throttled now; under-voltage, throttled "
    "since boot: the supply sags below 4.63 V, and the board's with it; use a 5.1 V supply "
    "rated for the Pi\n";

} // namespace status_golden
