#include "status_outputs.h"

#include <cstdio>
#include <cstring>

namespace {

// A level's number and speed, or null and null.
void Print_Json_Level(const Cooling_Level *level) {
    if (level != nullptr) {
        std::printf("\"speed_percent\":%d,\"level\":%d", level->speed, Level_Number(*level));
    } else {
        std::fputs("\"speed_percent\":null,\"level\":null", stdout);
    }
}

} // namespace

void Print_Json(const Board_Look &look) {
    const Chip_Look &chip = look.chip;
    std::printf("{\"temperature_celsius\":%.3f,\"level\":%d,\"speed_percent\":%d,\"chip\":",
                static_cast<double>(look.celsius), Level_Number(look.asked), look.asked.speed);
    if (chip.error != 0) {
        std::printf("{\"answering\":false,\"error\":\"%s\"},\"fan\":null,\"bar\":null",
                    std::strerror(chip.error));
    } else {
        std::printf("{\"answering\":true,\"mode1\":%d,\"mode2\":%d,\"pre_scale\":%d,"
                    "\"pwm_frequency_hertz\":%.12g,\"running\":%s},",
                    chip.mode1, chip.mode2, chip.pre_scale, PWM_Frequency_Hz(chip.pre_scale),
                    PCA9685_Running(chip.mode1) ? "true" : "false");
        std::printf("\"fan\":{\"duty_ratio\":%.12g,", Share_On(chip.fan));
        Print_Json_Level(look.fan_level);
        std::printf("},\"bar\":{\"segments\":[\"%s\",\"%s\",\"%s\",\"%s\"],",
                    Segment_Name(chip.bar[0]), Segment_Name(chip.bar[1]), Segment_Name(chip.bar[2]),
                    Segment_Name(chip.bar[3]));
        if (look.bar_level != nullptr) {
            std::printf("\"level\":%d}", Level_Number(*look.bar_level));
        } else {
            std::fputs("\"level\":null}", stdout);
        }
    }
    std::printf(",\"state\":\"%s\",\"matches\":%s}\n",
                VERDICT_NAMES[static_cast<size_t>(look.verdict)],
                look.verdict == Verdict::Matches ? "true" : "false");
}
