#include "status_verdict.h"

namespace {

const Cooling_Level *Fan_Level(Tick_Pair fan) {
    for (const Cooling_Level &level : COOLING_LEVELS) {
        if (fan == Fan_Tick_Pair(level.speed)) {
            return &level;
        }
    }
    return nullptr;
}

const Cooling_Level *Bar_Level(const std::array<Tick_Pair, BAR_SEGMENTS> &bar) {
    for (const Cooling_Level &level : COOLING_LEVELS) {
        if (Bar_Pattern_For(level.speed)->segments == bar) {
            return &level;
        }
    }
    return nullptr;
}

Verdict Verdict_Of(const Chip_Look &chip, const Cooling_Level &asked,
                   const Cooling_Level *fan_level, const Cooling_Level *bar_level) {
    if (chip.error != 0) {
        return Verdict::Not_Answering;
    }
    if ((chip.mode1 & MODE1_EXTCLK) != 0) {
        return Verdict::Extclk;
    }
    if ((chip.mode1 & MODE1_SLEEP) != 0) {
        return Verdict::Asleep;
    }
    if (fan_level == &asked && bar_level == &asked) {
        return Verdict::Matches;
    }
    if (fan_level == &COOLING_LEVELS.back() && fan_level != &asked) {
        return Verdict::Full_Speed;
    }
    return fan_level != nullptr && fan_level == bar_level ? Verdict::Other_Level
                                                          : Verdict::No_Level;
}

} // namespace

Board_Look Judge_Board(float celsius, const Chip_Look &chip) {
    const Cooling_Level &asked = Choose_Level(celsius);
    const Cooling_Level *fan_level = chip.error == 0 ? Fan_Level(chip.fan) : nullptr;
    const Cooling_Level *bar_level = chip.error == 0 ? Bar_Level(chip.bar) : nullptr;
    return {celsius,   asked,     chip,
            fan_level, bar_level, Verdict_Of(chip, asked, fan_level, bar_level)};
}
