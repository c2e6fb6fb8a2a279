#include "status_outputs.h"

#include <cstdio>
#include <cstring>

namespace {

const char *Chip_State(uint8_t mode1) {
    if ((mode1 & MODE1_EXTCLK) != 0) {
        return "EXTCLK latched: no clock";
    }
    return (mode1 & MODE1_SLEEP) != 0 ? "asleep: SLEEP set, no PWM" : "running";
}

} // namespace

void Print_For_Person(const Board_Look &look) {
    const Chip_Look &chip = look.chip;
    std::printf("temperature  %.2f °C: level %d, fan at %d %%\n", static_cast<double>(look.celsius),
                Level_Number(look.asked), look.asked.speed);
    if (chip.error != 0) {
        std::printf("chip         no answer at 0x%02X: %s\n", PCA9685_ADDRESS,
                    std::strerror(chip.error));
    } else {
        std::printf("chip         %s (MODE1 0x%02X, MODE2 0x%02X), PRE_SCALE %d: %.2f Hz\n",
                    Chip_State(chip.mode1), chip.mode1, chip.mode2, chip.pre_scale,
                    PWM_Frequency_Hz(chip.pre_scale));
        std::printf("fan          %.2f %% of the period: ", 100 * Share_On(chip.fan));
        if (look.fan_level != nullptr) {
            std::printf("%d %%, level %d\n", look.fan_level->speed, Level_Number(*look.fan_level));
        } else {
            std::puts("no level's speed");
        }
        std::printf("bar          %s %s %s %s: ", Segment_Name(chip.bar[0]),
                    Segment_Name(chip.bar[1]), Segment_Name(chip.bar[2]),
                    Segment_Name(chip.bar[3]));
        if (look.bar_level != nullptr) {
            std::printf("level %d\n", Level_Number(*look.bar_level));
        } else {
            std::puts("no level's pattern");
        }
    }
    std::fputs("state        ", stdout);
    const int asked = Level_Number(look.asked);
    switch (look.verdict) {
    case Verdict::Matches:
        std::printf("fan and bar at level %d, as the temperature asks\n", asked);
        break;
    case Verdict::Not_Answering:
        std::puts("the chip does not answer");
        break;
    case Verdict::Extclk:
        std::puts("EXTCLK latched: the fan and the bar have no clock until the board is powered "
                  "off");
        break;
    case Verdict::Asleep:
        std::puts("the chip sleeps: the fan and the bar have no PWM");
        break;
    case Verdict::Full_Speed:
        std::puts("fan at full speed, as coolboard-failsafe leaves it: coolboard is not "
                  "controlling the board");
        break;
    case Verdict::Other_Level:
        std::printf("fan and bar at level %d, but the temperature asks level %d\n",
                    Level_Number(*look.fan_level), asked);
        break;
    case Verdict::No_Level:
        std::printf("fan and bar at no one level; the temperature asks level %d\n", asked);
        break;
    }
}
