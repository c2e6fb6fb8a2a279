#include "status_outputs.h"

#include <cstdio>

namespace {

// A gauge with its HELP and TYPE lines; the value as %.12g, which writes
// every share of the 4096-tick period exactly.
void Print_Gauge(const char *name, const char *help, double value) {
    std::printf("# HELP %s %s\n# TYPE %s gauge\n%s %.12g\n", name, help, name, name, value);
}

} // namespace

void Print_Prometheus(const Board_Look &look) {
    const Chip_Look &chip = look.chip;
    std::printf("# HELP coolboard_temperature_celsius SoC temperature, from thermal zone 0.\n"
                "# TYPE coolboard_temperature_celsius gauge\n"
                "coolboard_temperature_celsius %.3f\n",
                static_cast<double>(look.celsius));
    Print_Gauge("coolboard_level",
                "Cooling level the temperature asks: 1 below 40 degrees to 5 from 60 degrees.",
                Level_Number(look.asked));
    Print_Gauge("coolboard_fan_target_duty_ratio",
                "Share of the PWM period the fan is on for at that level.",
                Share_On(Fan_Tick_Pair(look.asked.speed)));
    Print_Gauge("coolboard_chip_answering",
                "1 when the PCA9685 at I2C address 0x7F answers every read.", chip.error == 0);
    if (chip.error == 0) {
        Print_Gauge("coolboard_chip_running",
                    "1 when the PCA9685's outputs have PWM: MODE1 SLEEP clear, EXTCLK not "
                    "latched.",
                    PCA9685_Running(chip.mode1));
        Print_Gauge("coolboard_pwm_frequency_hertz",
                    "PWM frequency that PRE_SCALE sets on the PCA9685's 25 MHz oscillator.",
                    PWM_Frequency_Hz(chip.pre_scale));
        Print_Gauge("coolboard_fan_duty_ratio",
                    "Share of the PWM period the fan channel is set on for; no PWM reaches the "
                    "fan while coolboard_chip_running is 0.",
                    Share_On(chip.fan));
        std::puts("# HELP coolboard_bar_segment Indicator bar segment's setting: 1 for its "
                  "state, 0 for the others.\n"
                  "# TYPE coolboard_bar_segment gauge");
        for (size_t segment = 0; segment < chip.bar.size(); ++segment) {
            for (size_t state = 0; state < SEGMENT_NAMES.size(); ++state) {
                std::printf("coolboard_bar_segment{segment=\"%zu\",state=\"%s\"} %d\n", segment + 1,
                            SEGMENT_NAMES[state],
                            static_cast<size_t>(Segment_Of(chip.bar[segment])) == state);
            }
        }
    }
    Print_Gauge("coolboard_state_matches_temperature",
                "1 when the chip runs with the fan and the bar at the level the temperature "
                "asks.",
                look.verdict == Verdict::Matches);
}
