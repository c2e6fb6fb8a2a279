/*
 * Compares what was read from the chip with what the temperature asks and lists the differences as
 * problems. The caller builds the range asked with Asked_By and Widened and hands it to
 * Judge_Board, which returns the finished look for the printers and the tests below it. Levels are
 * passed as pointers into COOLING_LEVELS, so comparing pointers compares levels, and a null
 * pointer stands for settings that belong to no level.
 */
#include "status_verdict.h"

#include <algorithm>

namespace {

const Cooling_Level *Fan_Level(Tick_Pair fan) {
    // The loop takes references because the address returned must be that of the table's own
    // entry.
    for (const Cooling_Level &level : COOLING_LEVELS) {
        if (fan == Fan_Tick_Pair(level.speed)) {
            return &level;
        }
    }
    return nullptr;
}

const Cooling_Level *Bar_Level(const std::array<Tick_Pair, BAR_SEGMENTS> &bar) {
    for (const Cooling_Level &level : COOLING_LEVELS) {
        // The pattern is used without a null test, so each speed in COOLING_LEVELS must have one.
        if (Bar_Pattern_For(level.speed)->segments == bar) {
            return &level;
        }
    }
    return nullptr;
}

// Keeps the order of the calls, and the first problem is the one the MQTT state names. The array
// needs room for everything one judgement can add, four problems from Judge_Modes alone.
void Add(Board_Look &look, Problem problem) {
    look.problems[look.problem_count++] = problem;
}

bool Asked(const Board_Look &look, const Cooling_Level *level) {
    return level != nullptr && level >= look.asked.least && level <= look.asked.most;
}

void Judge_Zone(Board_Look &look) {
    if (!look.before.number || !look.after.number) {
        Add(look, Problem::Zone_Not_A_Number);
    } else if (!Zone_Plausible(look.before) || !Zone_Plausible(look.after)) {
        Add(look, Problem::Zone_Implausible);
    }
}

// MODE2 and PRE_SCALE as coolboard sets them at its start.
void Judge_Modes(Board_Look &look) {
    const uint8_t mode2 = look.chip.mode2;
    if ((mode2 & MODE2_INVRT) != 0) {
        Add(look, Problem::Outputs_Inverted);
    }
    if ((mode2 & MODE2_OUTDRV) == 0) {
        Add(look, Problem::Open_Drain);
    }
    if ((mode2 & ~(MODE2_INVRT | MODE2_OUTDRV)) != 0) {
        Add(look, Problem::Mode2_Other);
    }
    if (look.chip.pre_scale != PCA9685_Prescale(FAN_BOARD_PWM_HZ)) {
        Add(look, Problem::Pwm_Frequency);
    }
}

// Adds at most one problem. A stopped fan comes first, whatever the bar shows. Full speed gets its
// own problem only when the temperature does not ask for it.
void Judge_Fan_And_Bar(Board_Look &look) {
    const Cooling_Level *full = &COOLING_LEVELS.back();
    if (Ticks_On(look.chip.fan) == 0) {
        Add(look, Problem::Fan_Stopped);
    } else if (look.fan_level != nullptr && look.fan_level == look.bar_level) {
        if (look.fan_level == full && !Asked(look, full)) {
            Add(look, Problem::Full_Speed);
        } else if (!Asked(look, look.fan_level)) {
            Add(look, Problem::Other_Level);
        }
    } else {
        Add(look, Problem::No_Level);
    }
}

} // namespace

Asked_Range Asked_By(const Zone_Sample &sample) {
    return {sample.asked, sample.asked};
}

// A range of level 2 alone, widened by a sample that asks 3, becomes 2 to 3.
Asked_Range Widened(Asked_Range range, const Zone_Sample &sample) {
    return {std::min(range.least, sample.asked), std::max(range.most, sample.asked)};
}

Board_Look Judge_Board(const Zone_Sample &before, const Chip_Look &chip, const Zone_Sample &after,
                       Asked_Range asked) {
    Board_Look look{before, chip, after, nullptr, nullptr, asked, {}, 0, std::nullopt};
    // The registers mean nothing after an error, so only the zone is judged and both levels stay
    // null.
    if (chip.error != 0) {
        Add(look, Problem::Not_Answering);
        Judge_Zone(look);
        return look;
    }
    look.fan_level = Fan_Level(chip.fan);
    look.bar_level = Bar_Level(chip.bar);
    const bool running = PCA9685_Has_PWM(chip.mode1);
    if ((chip.mode1 & MODE1_EXTCLK) != 0) {
        Add(look, Problem::Extclk);
    } else if ((chip.mode1 & MODE1_SLEEP) != 0) {
        Add(look, Problem::Asleep);
    } else if ((chip.mode1 & MODE1_RESTART) != 0) {
        Add(look, Problem::Restart_Pending);
    }
    Judge_Zone(look);
    Judge_Modes(look);
    // Without PWM the settings drive nothing, so the clock problem stands alone for the fan and
    // the bar.
    if (running) {
        Judge_Fan_And_Bar(look);
    }
    return look;
}

bool Has_Problem(const Board_Look &look, Problem problem) {
    for (size_t i = 0; i < look.problem_count; ++i) {
        if (look.problems[i] == problem) {
            return true;
        }
    }
    return false;
}

// True if at least one problem is in PASSING. A stopped fan, a zone problem or wrong modes alone
// give false.
bool Worth_Another_Look(const Board_Look &look) {
    constexpr std::array<Problem, 7> PASSING{
        Problem::Other_Level, Problem::No_Level, Problem::Full_Speed,      Problem::Not_Answering,
        Problem::Asleep,      Problem::Extclk,   Problem::Restart_Pending,
    };
    for (const Problem problem : PASSING) {
        if (Has_Problem(look, problem)) {
            return true;
        }
    }
    return false;
}

// Leaves out the zone, MODE2 and PRE_SCALE. Two null levels are equal, but Asked refuses null.
bool Fan_And_Bar_Match(const Board_Look &look) {
    return look.chip.error == 0 && PCA9685_Has_PWM(look.chip.mode1) &&
           Ticks_On(look.chip.fan) != 0 && look.fan_level == look.bar_level &&
           Asked(look, look.fan_level);
}

const Cooling_Level &Least_Asked(const Board_Look &look) {
    return *look.asked.least;
}
