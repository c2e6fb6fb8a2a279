/*
 * Compares what the PWM controller is set to with what the temperature asks, and reports the
 * result in one of three forms. Run_Status reads the temperature first, then opens the bus, has
 * the registers read into a Chip_Look, looks up which level the fan and the bar hold, and lets
 * Verdict_Of sum it up before one printer writes it. A failed register read travels as data in the
 * Chip_Look and is still reported as a board fault, while a missing temperature, a bus that does
 * not open or a channel that will not settle ends the run with a line on standard error. The bus
 * must be open in i2c_fd before the first register read.
 */
#include "status.h"
#include "cooling_levels.h"
#include "journal_line.h"
#include "pca9685.h"
#include "thermal_zone.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>
#include <wiringPiI2C.h>

namespace {

// A channel's registers LEDn_ON_L, LEDn_ON_H, LEDn_OFF_L and LEDn_OFF_H.
using Channel_Registers = std::array<uint8_t, 4>;

// A channel is read until two readings in a row agree, this many at the most.
constexpr int CHANNEL_READINGS = 5;

// True just while wiringPiI2CSetup runs. The exit handler reads it to tell an exit from inside
// that call from an ordinary end of the program, whose status must stay as it is.
bool opening_bus = false;

// The chip as read back, each channel decoded as the outputs see it.
struct Chip_Look {
    int error = 0;             // errno of the read that failed: the chip did not answer
    int unsteady_channel = -1; // a channel that changed between every two readings
    uint8_t mode1 = 0;
    uint8_t mode2 = 0;
    uint8_t pre_scale = 0;
    std::array<Tick_Pair, BAR_SEGMENTS> bar{}; // channels 3 to 6
    Tick_Pair fan{};
};

// Saves errno straight after the failed read, before another call can change it. The byte is left
// untouched on failure, and callers stop at the first false, so error belongs to the read that
// ended the look.
bool Read_Register(Chip_Look &chip, int reg, uint8_t &byte) {
    const int value = PCA9685_Read(reg);
    if (value < 0) {
        chip.error = errno;
        return false;
    }
    byte = static_cast<uint8_t>(value);
    return true;
}

// The four registers follow one another from LEDn_ON_L, so i is the offset. Each is a transfer of
// its own, and a write can fall between them; Read_Channel deals with that.
bool Read_Channel_Once(Chip_Look &chip, int channel, Channel_Registers &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!Read_Register(chip, LEDn_ON_L(channel) + static_cast<int>(i), bytes[i])) {
            return false;
        }
    }
    return true;
}

// Full off (LEDn_OFF_H bit 4) wins over full on (LEDn_ON_H bit 4); else the
// 12-bit counts.
Tick_Pair Setting_Of(const Channel_Registers &bytes) {
    // Returning the constants drops whatever counts are left beside the flag, so that a held
    // channel compares equal to the patterns with ==.
    if ((bytes[3] & LEDn_FULL) != 0) {
        return HELD_OFF;
    }
    if ((bytes[1] & LEDn_FULL) != 0) {
        return HELD_ON;
    }
    // The high registers give their low four bits as bits 8 to 11. Bytes 0x00, 0x00, 0x80, 0x0F
    // give on 0 and off 0x0F80 = 3968, which is DIMMED.
    return {bytes[0] | (bytes[1] & 0x0Fu) << 8, bytes[2] | (bytes[3] & 0x0Fu) << 8};
}

// Accept a reading only when the next agrees: a write by the service between two
// of its register reads would give a setting never meant.
bool Read_Channel(Chip_Look &chip, int channel, Tick_Pair &setting) {
    Channel_Registers last{};
    for (int reading = 0; reading < CHANNEL_READINGS; ++reading) {
        Channel_Registers bytes{};
        if (!Read_Channel_Once(chip, channel, bytes)) {
            return false;
        }
        // The first reading has nothing to agree with: last still holds zeros, and a channel
        // reading all zeros would otherwise be accepted after one look.
        if (reading > 0 && bytes == last) {
            setting = Setting_Of(bytes);
            return true;
        }
        last = bytes;
    }
    // Reached when all five readings differed from the one before. error stays 0 here, which is
    // how Run_Status tells a restless channel from a chip that does not answer.
    chip.unsteady_channel = channel;
    return false;
}

// Stops at the first failure and returns what it has. Fields not reached keep their zeros, which
// look like real register values, so check error and unsteady_channel before using the others.
Chip_Look Look_At_Chip() {
    Chip_Look chip{};
    if (!Read_Register(chip, PCA9685_MODE1, chip.mode1) ||
        !Read_Register(chip, PCA9685_MODE2, chip.mode2) ||
        !Read_Register(chip, PCA9685_PRE_SCALE, chip.pre_scale)) {
        return chip;
    }
    for (int segment = 0; segment < BAR_SEGMENTS; ++segment) {
        if (!Read_Channel(chip, BAR_FIRST_CHANNEL + segment, chip.bar[segment])) {
            return chip;
        }
    }
    // The result can be dropped: this is the last read, and a failure is already recorded in chip.
    Read_Channel(chip, FAN_CHANNEL, chip.fan);
    return chip;
}

// The ticks of each period the output is on: from the on count to the off
// count, which may lie in the next period.
uint32_t Ticks_On(Tick_Pair setting) {
    if (setting == HELD_OFF) {
        return 0;
    }
    // Full on needs its own answer, because the formula below would give (0 + 4096 - 4096) % 4096
    // = 0 for it.
    if (setting == HELD_ON) {
        return PCA9685_TICKS_PER_PERIOD;
    }
    // Adding a period first keeps the difference from going below zero when the pulse runs into
    // the next period: on 4000 and off 100 give 196 ticks. Equal counts give 0.
    return (setting.off + PCA9685_TICKS_PER_PERIOD - setting.on) % PCA9685_TICKS_PER_PERIOD;
}

double Share_On(Tick_Pair setting) {
    return static_cast<double>(Ticks_On(setting)) / PCA9685_TICKS_PER_PERIOD;
}

// The inverse of PCA9685_Prescale, without its rounding: 100 Hz is stored as 60, and 60 gives 25
// MHz / (4096 x 61), about 100.06 Hz. Adding 1.0 makes the division a floating-point one.
double PWM_Frequency_Hz(uint8_t pre_scale) {
    return PCA9685_OSCILLATOR_HZ / (PCA9685_TICKS_PER_PERIOD * (pre_scale + 1.0));
}

// The values index SEGMENT_NAMES, so both must keep the same order.
enum class Segment { Off, Dimmed, On };
constexpr std::array<const char *, 3> SEGMENT_NAMES{"off", "dimmed", "on"};

// Goes by ticks, not by exact settings: anything from 1 to 4095 ticks counts as dimmed, and equal
// on and off counts as off. Bar_Level is stricter and wants the very pairs of the pattern.
Segment Segment_Of(Tick_Pair setting) {
    const uint32_t ticks = Ticks_On(setting);
    if (ticks == 0) {
        return Segment::Off;
    }
    return ticks == PCA9685_TICKS_PER_PERIOD ? Segment::On : Segment::Dimmed;
}

const char *Segment_Name(Tick_Pair setting) {
    return SEGMENT_NAMES[static_cast<size_t>(Segment_Of(setting))];
}

// The level whose fan setting the fan channel holds, or nullptr.
const Cooling_Level *Fan_Level(Tick_Pair fan) {
    // The match is exact, so a share close to a level's speed still gives nullptr. The pointer
    // leads into COOLING_LEVELS, and Verdict_Of compares levels by address, not by value.
    for (const Cooling_Level &level : COOLING_LEVELS) {
        if (fan == Fan_Tick_Pair(level.speed)) {
            return &level;
        }
    }
    return nullptr;
}

// The level whose pattern the bar's channels hold, or nullptr.
const Cooling_Level *Bar_Level(const std::array<Tick_Pair, BAR_SEGMENTS> &bar) {
    for (const Cooling_Level &level : COOLING_LEVELS) {
        // The pattern is used without a null check, so each level's speed must have an entry in
        // BAR_PATTERNS. A new level needs its pattern there first.
        if (Bar_Pattern_For(level.speed)->segments == bar) {
            return &level;
        }
    }
    return nullptr;
}

// The values index VERDICT_NAMES, so a new one needs its name at the same place there, and a case
// in Print_For_Person.
enum class Verdict {
    Matches,       // the fan and the bar at the level the temperature asks
    Not_Answering, // a read failed
    Extclk,        // MODE1 EXTCLK latched: no clock, the board has none on that pin
    Asleep,        // MODE1 SLEEP: the oscillator is off
    Full_Speed,    // the fan at full for a cooler level: coolboard-failsafe's setting
    Other_Level,   // the fan and the bar at another level
    No_Level,      // the fan and the bar at no one level
};

// For JSON; the person's text says more.
constexpr std::array<const char *, 7> VERDICT_NAMES{
    "matches", "not_answering", "extclk_latched", "asleep", "full_speed", "other_level", "no_level",
};

struct Board_Look {
    float celsius;
    const Cooling_Level &asked;
    Chip_Look chip;
    // This and bar_level are null both when no level fits and when the chip did not answer;
    // chip.error tells the two apart.
    const Cooling_Level *fan_level;
    const Cooling_Level *bar_level;
    Verdict verdict;
};

// The order of the tests decides which cause is named when several hold. A failed read comes
// first, as the other fields then mean nothing. The mode bits come before the levels, because the
// channels can hold the right settings while no PWM comes out.
Verdict Verdict_Of(const Chip_Look &chip, const Cooling_Level &asked,
                   const Cooling_Level *fan_level, const Cooling_Level *bar_level) {
    if (chip.error != 0) {
        return Verdict::Not_Answering;
    }
    // Tested before SLEEP, so a chip with both bits set is reported as latched, the state that
    // lasts until power is cut.
    if ((chip.mode1 & MODE1_EXTCLK) != 0) {
        return Verdict::Extclk;
    }
    if ((chip.mode1 & MODE1_SLEEP) != 0) {
        return Verdict::Asleep;
    }
    // Works by address, so asked must refer to an element of COOLING_LEVELS itself and not to a
    // copy.
    if (fan_level == &asked && bar_level == &asked) {
        return Verdict::Matches;
    }
    // The bar is not looked at here. When the top level is the one asked and just the bar is
    // wrong, the test on asked lets the case fall through to No_Level.
    if (fan_level == &COOLING_LEVELS.back() && fan_level != &asked) {
        return Verdict::Full_Speed;
    }
    // The null test is needed because two null pointers compare equal. With level 4 asked, fan and
    // bar both at 2 are Other_Level; fan at 2 and bar at 3 are No_Level.
    return fan_level != nullptr && fan_level == bar_level ? Verdict::Other_Level
                                                          : Verdict::No_Level;
}

// Tests the bits in the same order as Verdict_Of, so that the chip line and the state line name
// the same cause.
const char *Chip_State(uint8_t mode1) {
    if ((mode1 & MODE1_EXTCLK) != 0) {
        return "EXTCLK latched: no clock";
    }
    return (mode1 & MODE1_SLEEP) != 0 ? "asleep: SLEEP set, no PWM" : "running";
}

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
        // The settings are printed for a sleeping or latched chip too; the state line then says
        // that no PWM comes from them.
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
        // Verdict_Of gives Other_Level just when fan_level is set and equals bar_level, so the
        // pointer can be followed and one number serves for both.
        std::printf("fan and bar at level %d, but the temperature asks level %d\n",
                    Level_Number(*look.fan_level), asked);
        break;
    case Verdict::No_Level:
        std::printf("fan and bar at no one level; the temperature asks level %d\n", asked);
        break;
    }
}

// A level's number and speed, or null and null.
void Print_Json_Level(const Cooling_Level *level) {
    if (level != nullptr) {
        std::printf("\"speed_percent\":%d,\"level\":%d", level->speed, Level_Number(*level));
    } else {
        std::fputs("\"speed_percent\":null,\"level\":null", stdout);
    }
}

// Writes one object on one line, piece by piece. Both branches must complete chip, fan and bar and
// end without a comma, since the last printf starts with one.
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
        // Writes the two keys alone; the braces around them belong to the strings before and after
        // this call.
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

// A gauge with its HELP and TYPE lines; the value as %.12g, which writes
// every share of the 4096-tick period exactly.
void Print_Gauge(const char *name, const char *help, double value) {
    std::printf("# HELP %s %s\n# TYPE %s gauge\n%s %.12g\n", name, help, name, name, value);
}

// Gauges that rest on register values are left out when the chip does not answer, so that a zero
// from an unread field is not taken for a measurement. The temperature, the target and the two
// yes-or-no gauges are written either way.
void Print_Prometheus(const Board_Look &look) {
    const Chip_Look &chip = look.chip;
    // Written apart from Print_Gauge for its %.3f: the zone gives millidegrees, and %.12g would
    // add digits that come from the float's rounding.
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
        // The help and type lines may stand once for each metric name, while this metric has a
        // sample for each pair of labels, so they are printed ahead of the loops.
        std::puts("# HELP coolboard_bar_segment Indicator bar segment's setting: 1 for its "
                  "state, 0 for the others.\n"
                  "# TYPE coolboard_bar_segment gauge");
        // Four segments with three states make 12 samples, and for each segment exactly one of
        // them is 1. Segments are numbered from 1, so segment 1 is channel 3.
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

} // namespace

std::optional<Status_Output> Status_Output_Of(int argc, const char *const *argv) {
    // Also takes an argc of 0, where argv[1] must not be read.
    if (argc <= 1) {
        return Status_Output::Person;
    }
    if (argc == 2 && std::strcmp(argv[1], "--json") == 0) {
        return Status_Output::Json;
    }
    if (argc == 2 && std::strcmp(argv[1], "--prometheus") == 0) {
        return Status_Output::Prometheus;
    }
    return std::nullopt;
}

int Run_Status(const char *temp_path, Status_Output output) {
    const Zone_Look zone = Look_At_Zone(temp_path);
    // Without a temperature there is no level to compare with, so the run ends before the bus is
    // touched.
    if (zone.failed != Zone_Look::Failed::Nothing) {
        Say_Line(LOG_ERR, "coolboard-status: Unable to read %s: %s", temp_path,
                 std::strerror(zone.error));
        return STATUS_NOT_LOOKED;
    }
    // Set and cleared right around the call: an exit inside it must end as STATUS_NOT_LOOKED, and
    // one after it must keep its own status.
    opening_bus = true;
    i2c_fd = wiringPiI2CSetup(PCA9685_ADDRESS);
    opening_bus = false;
    if (i2c_fd < 0) {
        Say_Line(LOG_ERR, "coolboard-status: Unable to open I2C device: %s", std::strerror(errno));
        return STATUS_NOT_LOOKED;
    }
    const Chip_Look chip = Look_At_Chip();
    // Tested before anything is printed: the settings were changing during the look, which says
    // nothing about a fault of the board.
    if (chip.unsteady_channel >= 0) {
        Say_Line(LOG_ERR,
                 "coolboard-status: channel %d of the PCA9685 changed between every two of %d "
                 "readings",
                 chip.unsteady_channel, CHANNEL_READINGS);
        return STATUS_NOT_LOOKED;
    }
    const Cooling_Level &asked = Choose_Level(zone.celsius);
    // After a failed read the channels may still hold their initial zeros, so no level is looked
    // up from them.
    const Cooling_Level *fan_level = chip.error == 0 ? Fan_Level(chip.fan) : nullptr;
    const Cooling_Level *bar_level = chip.error == 0 ? Bar_Level(chip.bar) : nullptr;
    const Board_Look look{zone.celsius, asked,     chip,
                          fan_level,    bar_level, Verdict_Of(chip, asked, fan_level, bar_level)};
    switch (output) {
    case Status_Output::Person:
        Print_For_Person(look);
        break;
    case Status_Output::Json:
        Print_Json(look);
        break;
    case Status_Output::Prometheus:
        Print_Prometheus(look);
        break;
    }
    // A chip that does not answer counts as a fault here, not as a failure to look, because the
    // bus itself did open.
    return look.verdict == Verdict::Matches ? STATUS_MATCHES : STATUS_FAULT;
}

// Runs while the program is already exiting, where calling exit again is undefined, so _exit
// replaces the status at once. It skips the handlers still to run and the flushing of stdio
// buffers.
void Exit_Not_Looked_While_Opening_Bus() {
    if (opening_bus) {
        _exit(STATUS_NOT_LOOKED);
    }
}
