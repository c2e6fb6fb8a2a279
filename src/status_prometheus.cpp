/*
 * Prints a look as Prometheus metrics, each family with its HELP and TYPE lines ahead of its
 * samples. Print_Prometheus and Print_Prometheus_Not_Looked are alternatives: both begin with
 * coolboard_status_looked, 1 or 0, and the second then gives only the reason. A value that could
 * not be read is left out rather than written as 0, so the chip's metrics are missing while it
 * does not answer, and coolboard_chip_answering tells why.
 */
#include "status_outputs.h"
#include "status_throttled.h"

#include <algorithm>
#include <cstdio>

namespace {

// A gauge with its HELP and TYPE lines; the value as %.12g, which writes
// every share of the 4096-tick period exactly.
void Print_Gauge(const char *name, const char *help, double value) {
    std::printf("# HELP %s %s\n# TYPE %s gauge\n%s %.12g\n", name, help, name, name, value);
}

void Print_Looked(bool looked) {
    Print_Gauge("coolboard_status_looked",
                "1 when coolboard-status could read the thermal zone and reach the bus; 0 with "
                "coolboard_status_not_looked_info saying why.",
                looked);
}

// The header is printed once for the eight samples, which is why Print_Gauge does not serve here.
// Reasons that do not hold are written as 0, so their series go on.
void Print_Throttled(uint32_t word) {
    std::puts("# HELP coolboard_firmware_throttled The firmware's get_throttled bits: 1 while the "
              "reason holds (when=\"now\") or once it has held since boot (when=\"since_boot\").\n"
              "# TYPE coolboard_firmware_throttled gauge");
    for (const Throttle_Reason &reason : THROTTLE_REASONS) {
        std::printf("coolboard_firmware_throttled{reason=\"%s\",when=\"now\"} %d\n", reason.name,
                    Throttled_Now(word, reason));
        std::printf("coolboard_firmware_throttled{reason=\"%s\",when=\"since_boot\"} %d\n",
                    reason.name, Throttled_Since_Boot(word, reason));
    }
}

void Print_Chip(const Board_Look &look) {
    const Chip_Look &chip = look.chip;
    Print_Gauge("coolboard_chip_running",
                "1 when the PCA9685's outputs have PWM: MODE1 SLEEP clear, EXTCLK not "
                "latched, no RESTART waiting.",
                PCA9685_Has_PWM(chip.mode1));
    Print_Gauge("coolboard_chip_mode2",
                "The PCA9685's MODE2; coolboard sets 4, totem-pole outputs (OUTDRV), not inverted.",
                chip.mode2);
    Print_Gauge("coolboard_chip_pre_scale",
                "The PCA9685's PRE_SCALE; coolboard sets 60, for 100 Hz.", chip.pre_scale);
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
    // Each segment gets one line per state. Segment_Of's result is an index into SEGMENT_NAMES, so
    // a new state needs its name at the same position. Segments are numbered from 1 in the label.
    for (size_t segment = 0; segment < chip.bar.size(); ++segment) {
        for (size_t state = 0; state < SEGMENT_NAMES.size(); ++state) {
            std::printf("coolboard_bar_segment{segment=\"%zu\",state=\"%s\"} %d\n", segment + 1,
                        SEGMENT_NAMES[state],
                        static_cast<size_t>(Segment_Of(chip.bar[segment])) == state);
        }
    }
}

} // namespace

void Print_Prometheus(const Board_Look &look) {
    Print_Looked(true);
    // One reading that is no number is enough to leave the temperature out. A number out of range
    // is still written, with coolboard_zone_valid at 0. For 39.900 and 40.100 the metric is
    // 39.900, which goes with level 1.
    if (look.before.number && look.after.number) {
        // The lower, as for the level: at a band edge a look's two readings
        // fall on either side.
        std::printf(
            "# HELP coolboard_temperature_celsius SoC temperature, from thermal zone 0: "
            "the lower of the readings before and after the chip.\n"
            "# TYPE coolboard_temperature_celsius gauge\n"
            "coolboard_temperature_celsius %s\n",
            Degrees(std::min(look.before.millidegrees, look.after.millidegrees)).text.data());
    }
    Print_Gauge("coolboard_zone_valid",
                "1 when thermal zone 0 read a number from -20 to 100 degrees, before and after "
                "the chip.",
                Zone_Plausible(look.before) && Zone_Plausible(look.after));
    // Written even when the zone gave no number, because each sample carries a level all the same.
    const Cooling_Level &least = Least_Asked(look);
    Print_Gauge("coolboard_level",
                "Cooling level the temperature asks, 1 below 40 degrees to 5 from 60 degrees: the "
                "least that the look's readings ask, where they ask more than one.",
                Level_Number(least));
    // Going through the tick pair rounds the target as the chip's setting is rounded, so it can be
    // compared directly with coolboard_fan_duty_ratio.
    Print_Gauge("coolboard_fan_target_duty_ratio",
                "Share of the PWM period the fan is on for at that level.",
                Share_On(Fan_Tick_Pair(least.speed)));
    Print_Gauge("coolboard_chip_answering",
                "1 when the PCA9685 at I2C address 0x7F answers every read.", look.chip.error == 0);
    if (look.chip.error == 0) {
        Print_Chip(look);
    }
    if (look.throttled) {
        Print_Throttled(*look.throttled);
    }
    // This can be 1 while coolboard_faults is not 0: inverted outputs or a wrong PWM frequency are
    // faults, but do not change the levels set.
    Print_Gauge("coolboard_state_matches_temperature",
                "1 when the chip runs with the fan and the bar at the level the temperature "
                "asks.",
                Fan_And_Bar_Match(look));
    Print_Gauge("coolboard_faults", "Faults coolboard-status found: 0 when all is as asked.",
                static_cast<double>(look.problem_count));
}

// A label value escaped as the text format asks: backslash, quote, newline.
void Print_Prometheus_Not_Looked(const char *reason) {
    Print_Looked(false);
    std::fputs("# HELP coolboard_status_not_looked_info Why coolboard-status could not look at "
               "the board.\n"
               "# TYPE coolboard_status_not_looked_info gauge\n"
               "coolboard_status_not_looked_info{reason=\"",
               stdout);
    // The reason is free text, and a bare quote or line break in it would end the label or the
    // sample early.
    for (const char *c = reason; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '"') {
            std::printf("\\%c", *c);
        } else if (*c == '\n') {
            std::fputs("\\n", stdout);
        } else {
            std::putchar(*c);
        }
    }
    std::puts("\"} 1");
}
