/*
 * Prints a judged Board_Look as lines of text, each under a label padded to one column.
 * Print_For_Person sets the order: the temperature and the level it asks, the chip's registers,
 * the firmware's word, then a state line for each problem with what to do about it. The judging is
 * done before, in Judge_Board, and the printers rely on its result: a problem in the list tells
 * them which pointers and samples they may use. Nothing here changes the look.
 */
#include "status_outputs.h"
#include "status_throttled.h"

#include <cstdio>
#include <cstring>

namespace {

// The order of the tests matches Judge_Board's, so this line and the state line name the same
// cause: with SLEEP and RESTART both set, the chip is shown as asleep.
const char *Chip_State(uint8_t mode1) {
    if ((mode1 & MODE1_EXTCLK) != 0) {
        return "EXTCLK latched: no clock";
    }
    if ((mode1 & MODE1_SLEEP) != 0) {
        return "asleep: SLEEP set, no PWM";
    }
    return (mode1 & MODE1_RESTART) != 0 ? "awake, waiting for RESTART: no PWM" : "running";
}

// "52.000 °C", or the text quoted where it is no number.
void Print_Reading(const Zone_Sample &sample) {
    if (sample.number) {
        std::printf("%s °C", Degrees(sample.millidegrees).text.data());
    } else {
        std::printf("'%s'", Zone_Shown(sample.text).text.data());
    }
}

// Compares the bytes as read, not the numbers, so it also works for a text that is no number.
// Equal lengths are settled first, as memcmp reads that many bytes from both.
bool Same_Text(const Zone_Sample &a, const Zone_Sample &b) {
    return a.text.length == b.text.length &&
           std::memcmp(a.text.bytes.data(), b.text.bytes.data(), a.text.length) == 0;
}

// "level 3", "level 3 or 4", or "levels 2 to 4" where the readings asked
// more than two.
void Print_Levels(const Asked_Range &asked) {
    const int least = Level_Number(*asked.least);
    const int most = Level_Number(*asked.most);
    if (least == most) {
        std::printf("level %d", least);
    } else {
        // Both formats take the same two numbers: 3 and 4 give "level 3 or 4", 2 and 4 give
        // "levels 2 to 4".
        std::printf(most == least + 1 ? "level %d or %d" : "levels %d to %d", least, most);
    }
}

void Print_Temperature(const Board_Look &look) {
    std::fputs("temperature  ", stdout);
    Print_Reading(look.before);
    // The second reading is shown only where its text differs from the first.
    if (!Same_Text(look.before, look.after)) {
        std::fputs(", then ", stdout);
        Print_Reading(look.after);
    }
    std::fputs(": ", stdout);
    Print_Levels(look.asked);
    if (look.asked.least == look.asked.most) {
        std::printf(", fan at %d %%\n", look.asked.least->speed);
    } else {
        // Both ends of the range point into COOLING_LEVELS, so least + 1 is the next level up, and
        // "or" is printed for two neighbours.
        std::printf(", fan at %d %s %d %%\n", look.asked.least->speed,
                    look.asked.most == look.asked.least + 1 ? "or" : "to", look.asked.most->speed);
    }
}

// To be called only for a chip that answered, as the registers are printed without a look at
// chip.error.
void Print_Chip(const Board_Look &look) {
    const Chip_Look &chip = look.chip;
    std::printf("chip         %s (MODE1 0x%02X, MODE2 0x%02X), PRE_SCALE %d: %.2f Hz\n",
                Chip_State(chip.mode1), chip.mode1, chip.mode2, chip.pre_scale,
                PWM_Frequency_Hz(chip.pre_scale));
    std::printf("fan          %.2f %% of the period: ", 100 * Share_On(chip.fan));
    // A null fan_level means that the setting is no level's; it is then told apart whether the fan
    // stands still or turns at some other speed.
    if (look.fan_level != nullptr) {
        std::printf("%d %%, level %d\n", look.fan_level->speed, Level_Number(*look.fan_level));
    } else if (Ticks_On(chip.fan) == 0) {
        std::puts("stopped");
    } else {
        std::puts("no level's speed");
    }
    std::printf("bar          %s %s %s %s: ", Segment_Name(chip.bar[0]), Segment_Name(chip.bar[1]),
                Segment_Name(chip.bar[2]), Segment_Name(chip.bar[3]));
    if (look.bar_level != nullptr) {
        std::printf("level %d\n", Level_Number(*look.bar_level));
    } else {
        std::puts("no level's pattern");
    }
}

// "under-voltage, throttled", or "none".
void Print_Reasons(uint32_t word, bool (*held)(uint32_t, const Throttle_Reason &)) {
    const char *separator = "";
    for (const Throttle_Reason &reason : THROTTLE_REASONS) {
        if (held(word, reason)) {
            std::printf("%s%s", separator, reason.shown);
            separator = ", ";
        }
    }
    // The separator is still empty only if no reason was printed.
    if (*separator == '\0') {
        std::fputs("none", stdout);
    }
}

// 0x50000 prints "none now; under-voltage, throttled since boot", because bits 16 and 18 repeat
// the reasons of bits 0 and 2.
void Print_Throttled(uint32_t word) {
    std::printf("firmware     get_throttled 0x%X: ", word);
    if (word == 0) {
        std::puts("not throttled, now or since boot");
        return;
    }
    Print_Reasons(word, Throttled_Now);
    std::fputs(" now; ", stdout);
    Print_Reasons(word, Throttled_Since_Boot);
    std::fputs(" since boot", stdout);
    // The advice on the supply is given only while the under-voltage lasts, not for one that has
    // passed since boot.
    if (Throttled_Now(word, THROTTLE_REASONS[0])) {
        std::fputs(": the supply sags below 4.63 V, and the board's with it; use a 5.1 V supply "
                   "rated for the Pi",
                   stdout);
    }
    std::putchar('\n');
}

// Degrees without the zeros after the point: "0", "-20", "39.999".
Degrees_Text Short_Degrees(int32_t millidegrees) {
    Degrees_Text degrees = Degrees(millidegrees);
    char *end = std::strchr(degrees.text.data(), '\0');
    // The point stops the loop, so zeros before it stay: "100.000" shrinks to "100." here and to
    // "100" below, not to "1". This needs Degrees to write a point in every case.
    while (end[-1] == '0') {
        *--end = '\0';
    }
    if (end[-1] == '.') {
        end[-1] = '\0';
    }
    return degrees;
}

// number tells which problem is explained: false for a text that is no number, true for a number
// out of range. In both cases the sample still carries the level asked, which the message names.
void Print_Zone_Problem(const Zone_Sample &sample, bool number) {
    if (!number) {
        const Shown_Zone_Text shown = Zone_Shown(sample.text);
        if (shown.text[0] == '\0') {
            std::fputs("the thermal zone reads nothing", stdout);
        } else {
            std::printf("the thermal zone reads '%s'", shown.text.data());
        }
        std::printf(": coolboard takes that as %s °C and runs level %d, whatever the SoC's "
                    "temperature; the kernel's thermal driver is at fault: check dmesg\n",
                    Short_Degrees(sample.millidegrees).text.data(), Level_Number(*sample.asked));
        return;
    }
    std::printf("the thermal zone reads %s °C, outside %s to %s °C: no SoC temperature, yet "
                "coolboard runs level %d on it; the kernel's thermal driver is at fault: check "
                "dmesg\n",
                Degrees(sample.millidegrees).text.data(),
                Short_Degrees(ZONE_PLAUSIBLE_FROM).text.data(),
                Short_Degrees(ZONE_PLAUSIBLE_BELOW).text.data(), Level_Number(*sample.asked));
}

// The sample at fault: the first that is no number, else the first out of range.
const Zone_Sample &Zone_At_Fault(const Board_Look &look, bool want_number) {
    if (want_number) {
        return Zone_Plausible(look.before) ? look.after : look.before;
    }
    return look.before.number ? look.after : look.before;
}

// Prints one state line. The switch has no default, so a compiler can warn when a new Problem has
// no case here.
void Print_Problem(const Board_Look &look, Problem problem) {
    const Chip_Look &chip = look.chip;
    std::fputs("state        ", stdout);
    switch (problem) {
    case Problem::Not_Answering:
        std::puts("the chip does not answer: check the board's seating and supply, then sudo "
                  "i2cdetect -y -a 1 (0 on the first Model B), which must show 7f");
        break;
    case Problem::Extclk:
        std::puts("EXTCLK latched: the fan and the bar have no clock until the board is powered "
                  "off; power it off and on");
        break;
    case Problem::Asleep:
        std::puts("the chip sleeps: the fan and the bar have no PWM; coolboard sets a reset chip "
                  "up within a second, so check systemctl status coolboard");
        break;
    case Problem::Restart_Pending:
        std::puts("the chip was put to sleep and woken without RESTART: the fan and the bar have "
                  "no PWM; coolboard sets such a chip up within a second, so check systemctl "
                  "status coolboard, and for another program on the bus");
        break;
    case Problem::Zone_Not_A_Number:
        Print_Zone_Problem(Zone_At_Fault(look, false), false);
        break;
    case Problem::Zone_Implausible:
        Print_Zone_Problem(Zone_At_Fault(look, true), true);
        break;
    case Problem::Outputs_Inverted: {
        // Inverted, the fan is on for the rest of the period: where 25 % is set, it gets 75 %.
        const double set = 100 * Share_On(chip.fan);
        std::printf("outputs inverted (MODE2 INVRT): the fan gets %.0f %% where %.0f %% is asked; "
                    "another program wrote MODE2: stop it, then systemctl restart coolboard\n",
                    100 - set, set);
        break;
    }
    case Problem::Open_Drain:
        std::puts("outputs open-drain (MODE2 OUTDRV clear): they only pull low, so the fan's "
                  "driver gets no drive; another program wrote MODE2: stop it, then systemctl "
                  "restart coolboard");
        break;
    case Problem::Mode2_Other:
        std::printf("MODE2 0x%02X, not 0x%02X: OCH or OUTNE set, which coolboard never sets; "
                    "another program wrote MODE2: stop it, then systemctl restart coolboard\n",
                    chip.mode2, MODE2_AS_SET);
        break;
    // The PRE_SCALE wanted comes from the same call as in Judge_Modes, so the message shows the
    // very numbers that were compared.
    case Problem::Pwm_Frequency:
        std::printf("PWM at %.0f Hz, not %u Hz (PRE_SCALE %d, not %d): the fan is made for %u Hz; "
                    "systemctl restart coolboard sets it again\n",
                    PWM_Frequency_Hz(chip.pre_scale), FAN_BOARD_PWM_HZ, chip.pre_scale,
                    PCA9685_Prescale(FAN_BOARD_PWM_HZ), FAN_BOARD_PWM_HZ);
        break;
    case Problem::Fan_Stopped:
        std::puts("the fan is stopped (channel 7 on for no tick): nothing cools the SoC; check "
                  "systemctl status coolboard, and for another program on the bus");
        break;
    case Problem::Full_Speed:
        std::puts("fan at full speed, as coolboard-failsafe leaves it: coolboard is not "
                  "controlling the board; check systemctl status coolboard");
        break;
    case Problem::Other_Level:
        // fan_level can be read here: Judge_Fan_And_Bar adds this problem only when the fan and
        // the bar share a level.
        std::printf("fan and bar at level %d, but the temperature asks ",
                    Level_Number(*look.fan_level));
        Print_Levels(look.asked);
        std::puts("; check systemctl status coolboard, and for another program on the bus");
        break;
    case Problem::No_Level:
        std::fputs("fan and bar at no one level; the temperature asks ", stdout);
        Print_Levels(look.asked);
        std::puts("; another program writes the chip, or coolboard stopped inside a cycle: "
                  "check systemctl status coolboard");
        break;
    }
}

} // namespace

void Print_For_Person(const Board_Look &look) {
    const Chip_Look &chip = look.chip;
    Print_Temperature(look);
    // Without an answer there are no registers to show, so the error takes the place of the chip,
    // fan and bar lines.
    if (chip.error != 0) {
        std::printf("chip         no answer at 0x%02X: %s\n", PCA9685_ADDRESS,
                    std::strerror(chip.error));
    } else {
        Print_Chip(look);
    }
    // Judge_Board leaves throttled empty, so this line appears only once the caller has filled it
    // in. It is information and adds no problem.
    if (look.throttled) {
        Print_Throttled(*look.throttled);
    }
    for (size_t i = 0; i < look.problem_count; ++i) {
        Print_Problem(look, look.problems[i]);
    }
    // No problem means that the chip runs with the fan and the bar at one level within the range
    // asked, so fan_level is not null.
    if (look.problem_count == 0) {
        std::printf("state        fan and bar at level %d, as the temperature asks\n",
                    Level_Number(*look.fan_level));
    }
}
