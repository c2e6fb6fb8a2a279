// coolboard-status on the emulated chip: its lines for a person, JSON and the
// Prometheus text for each state of the board, the exit statuses, a channel
// read again until two readings agree, the looks it cannot take, and never a
// write.
#include "chip_view.h"
#include "console_capture.h"
#include "fake_layers.h"
#include "golden.h"
#include "status.h"
#include "status_golden.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Kind = Layer_Call::Kind;
using namespace status_golden;

// The names count levels from 1 as the tool prints them, the table from 0.
const Level &LEVEL_1 = golden::LEVELS[0];
const Level &LEVEL_2 = golden::LEVELS[1];
const Level &LEVEL_3 = golden::LEVELS[2];
const Level &LEVEL_4 = golden::LEVELS[3];
const Level &LEVEL_5 = golden::LEVELS[4];

// A channel has four registers in a row: ON low, ON high, OFF low, OFF high. The OFF count
// therefore starts two after LED7_ON_L, and its high byte also carries the full-off flag in bit 4.
constexpr uint8_t LED7_OFF_L = golden::LED7_ON_L + 2;
constexpr uint8_t LED7_OFF_H = golden::LED7_ON_L + 3;

struct Outcome { // of one Run_Status
    int status;
    std::string out;
    std::string err;
};

// No firmware driver, as on a PC.
constexpr char NO_FIRMWARE_DRIVER[] = "/nonexistent/raspberrypi-firmware";

Outcome Run_Tool(const char *temp_path, Status_Output output,
                 const char *firmware_driver = NO_FIRMWARE_DRIVER) {
    Console_Capture err(STDERR_FILENO);
    Console_Capture out;
    const int status = Run_Status({temp_path, firmware_driver}, output);
    return {status, out.Text(), err.Text()};
}

// Changes the chip model directly and in the order given, not through the faked bus. These writes
// are thus not in counts.register_writes, which the tests expect to stay 0 for the tool.
void Write_Chip(const std::vector<Register_Write> &writes) {
    for (const Register_Write &write : writes) {
        PCA9685_Write(fake_layers::chip, write.reg, write.value);
    }
}

// The chip as the program leaves it after a cycle at that level.
void Chip_At(const Level &level) {
    // Starting from power-on drops whatever an earlier call left in the registers. The start-up
    // writes then come before the level's, as the level sets only what a cycle writes.
    fake_layers::chip = PCA9685_Power_On();
    Write_Chip({golden::START_UP_WRITES.begin(), golden::START_UP_WRITES.end()});
    Write_Chip(Cycle_Writes_In_Order(level));
}

// Replaces channel 7's four registers and leaves the bar's channels as they are. Call it after
// Chip_At, which sets the fan too and would undo it.
void Fan_At(const Channel_Bytes &bytes) {
    Write_Chip(Register_Run(golden::LED7_ON_L, bytes));
}

class Status : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
    }

    static Outcome Run_At(int32_t millidegrees, Status_Output output = Status_Output::Person) {
        return Run_On(std::to_string(millidegrees) + "\n", output);
    }

    static Outcome Run_On(const std::string &zone_text,
                          Status_Output output = Status_Output::Person) {
        const Temp_File zone(zone_text);
        return Run_Tool(zone.Path(), output);
    }
};

// One state of the board with the text and exit status it must give.
struct Output_Case {
    const char *name;
    int32_t millidegrees;
    // A function and not a ready chip, because the cases are built when the tests are registered,
    // while the fakes are reset just before each test runs.
    std::function<void()> chip; // what the chip holds
    int status;
    std::string text;
    // Last and with a default, so that the cases for a person can leave it out.
    Status_Output output = Status_Output::Person;
};

// GoogleTest finds this by its name and uses it to show a parameter. Without it a failure would
// list the raw bytes of the struct.
void PrintTo(const Output_Case &c, std::ostream *os) {
    *os << c.name;
}

// Status already derives from testing::Test, so only the parameter interface is added here.
// TestWithParam would bring in a second Test base.
class StatusPrints : public Status, public testing::WithParamInterface<Output_Case> {};

// The board's state in each output, for a person five aligned lines (three
// when the chip does not answer), and the exit status 0 only for the level
// the temperature asks.
TEST_P(StatusPrints, TheBoardAndItsState) {
    const Output_Case &c = GetParam();
    // Runs after SetUp's reset, which would otherwise wipe the state, and before the tool looks at
    // it.
    c.chip();
    const Outcome outcome = Run_At(c.millidegrees, c.output);
    EXPECT_EQ(outcome.out, c.text);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    // The chip's state was written past the bus, so a count above 0 could only come from the tool
    // itself.
    EXPECT_EQ(fake_layers::counts.register_writes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Person, StatusPrints,
    testing::Values(
        Output_Case{"Level1", LEVEL_MILLIDEGREES[0], [] { Chip_At(LEVEL_1); }, 0, AT_LEVEL[0]},
        Output_Case{"Level2", LEVEL_MILLIDEGREES[1], [] { Chip_At(LEVEL_2); }, 0, AT_LEVEL[1]},
        Output_Case{"Level3", LEVEL_MILLIDEGREES[2], [] { Chip_At(LEVEL_3); }, 0, AT_LEVEL[2]},
        Output_Case{"Level4", LEVEL_MILLIDEGREES[3], [] { Chip_At(LEVEL_4); }, 0, AT_LEVEL[3]},
        Output_Case{"Level5", LEVEL_MILLIDEGREES[4], [] { Chip_At(LEVEL_5); }, 0, AT_LEVEL[4]},
        // 49.999 °C is level 2, as the program has it, and shown as such.
        Output_Case{"JustBelowABound", 49999, [] { Chip_At(LEVEL_2); }, 0,
                    "temperature  49.999 °C: level 2, fan at 50 %\n" + RUNNING_100_HZ +
                        "fan          62.48 % of the period: 50 %, level 2\n"
                        "bar          off off on on: level 2\n"
                        "state        fan and bar at level 2, as the temperature asks\n"},
        Output_Case{"FailsafeFullSpeed", 52000, [] { Chip_At(LEVEL_5); }, 1, FAILSAFE},
        Output_Case{"AsleepAfterAReset", 52000, [] { fake_layers::chip = PCA9685_Power_On(); }, 1,
                    AFTER_RESET},
        Output_Case{
            "AsleepWithItsSettings", 52000,
            [] {
                Chip_At(LEVEL_3);
                Write_Chip({{golden::MODE1, 0x10}});
            },
            1,
            AT_52 + "chip         asleep: SLEEP set, no PWM (MODE1 0x90, MODE2 0x04), PRE_SCALE "
                    "60: 100.06 Hz\n"
                    "fan          81.23 % of the period: 75 %, level 3\n"
                    "bar          off off off on: level 3\n"
                    "state        the chip sleeps: the fan and the bar have no PWM; coolboard sets "
                    "a reset chip up within a second, so check systemctl status coolboard\n"},
        Output_Case{"ExtclkLatched", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Write_Chip({{golden::MODE1, 0x40}});
                    },
                    1, EXTCLK},
        Output_Case{"NotAnswering", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        fake_layers::read_result = -1;
                    },
                    1, NO_ANSWER},
        Output_Case{"AnotherLevel", 52000, [] { Chip_At(LEVEL_4); }, 1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          92.48 % of the period: 90 %, level 4\n"
                        "bar          off off off dimmed: level 4\n" +
                        Other_Level_State(4, "level 3")},
        Output_Case{"FanAndBarAtTwoLevels", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Fan_At(golden::FAN_90.bytes);
                    },
                    1, FAN_AT_LEVEL_4},
        Output_Case{"FanAtNoLevel", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Fan_At(golden::FAN_60.bytes);
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          69.97 % of the period: no level's speed\n"
                        "bar          off off off on: level 3\n" +
                        No_Level_State("level 3")},
        // At 60 degrees full speed is what the temperature asks: not the
        // fail-safe's, though the bar is at another level.
        Output_Case{"FullSpeedAskedBarElsewhere", 65000,
                    [] {
                        Chip_At(LEVEL_3);
                        Fan_At(golden::FAN_100.bytes);
                    },
                    1,
                    "temperature  65.000 °C: level 5, fan at 100 %\n" + RUNNING_100_HZ +
                        "fan          99.98 % of the period: 100 %, level 5\n"
                        "bar          off off off on: level 3\n" +
                        No_Level_State("level 5")},
        Output_Case{"FanHeldOn", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Fan_At(golden::HELD_ON);
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          100.00 % of the period: no level's speed\n"
                        "bar          off off off on: level 3\n" +
                        No_Level_State("level 3")},
        // On at tick 4000, off at tick 100 of the next period: 196 ticks.
        Output_Case{"FanOnAcrossThePeriodEnd", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Fan_At({0xA0, 0x0F, 0x64, 0x00});
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          4.79 % of the period: no level's speed\n"
                        "bar          off off off on: level 3\n" +
                        No_Level_State("level 3")},
        // Full-off wins over full-on, whatever the counts beside the flags.
        Output_Case{"BothFlagsSet", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Write_Chip(Register_Run(golden::LED6_ON_L, golden::HELD_ON));
                        Write_Chip({{golden::LED6_ON_L + 3, 0x1F}});
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          81.23 % of the period: 75 %, level 3\n"
                        "bar          off off off off: level 5\n" +
                        No_Level_State("level 3")}),
    [](const testing::TestParamInfo<Output_Case> &info) { return std::string(info.param.name); });

// The JSON document's parts, with every key in every state.
const std::string JSON_LOOKED = "{\"looked\":true,\"not_looked_because\":null,";

std::string Json_Zone(const std::string &celsius, const std::string &text, int level, int speed) {
    return "\"temperature_celsius\":" + celsius + ",\"temperature_after_celsius\":" + celsius +
           ",\"zone_text\":\"" + text + "\",\"level\":" + std::to_string(level) +
           ",\"speed_percent\":" + std::to_string(speed) +
           ",\"level_after\":" + std::to_string(level) + ",";
}

std::string Json_Reasons(const std::string &under_voltage, const std::string &capped,
                         const std::string &throttled, const std::string &soft_limit) {
    return "{\"under_voltage\":" + under_voltage + ",\"arm_frequency_capped\":" + capped +
           ",\"throttled\":" + throttled + ",\"soft_temperature_limit\":" + soft_limit + "}";
}

// The document's firmware object for a get_throttled word, and the four
// reasons now and since boot.
using Reasons = std::array<const char *, 4>;
constexpr Reasons NULLS{"null", "null", "null", "null"};

std::string Json_Firmware(const std::string &word, const Reasons &now, const Reasons &since_boot) {
    return "{\"get_throttled\":" + word +
           ",\"now\":" + Json_Reasons(now[0], now[1], now[2], now[3]) + ",\"since_boot\":" +
           Json_Reasons(since_boot[0], since_boot[1], since_boot[2], since_boot[3]) + "}";
}

const std::string JSON_NOT_LOOKED_BECAUSE = "{\"looked\":false,\"not_looked_because\":";

// After the reason: the same keys as a look's, each null.
const std::string JSON_NOTHING_LOOKED_AT =
    "\"temperature_celsius\":null,\"temperature_after_celsius\":null,\"zone_text\":null,"
    "\"level\":null,\"speed_percent\":null,\"level_after\":null,\"chip\":{\"answering\":null,"
    "\"error\":null,\"mode1\":null,\"mode2\":null,\"pre_scale\":null,\"pwm_frequency_hertz\":"
    "null,\"running\":null},\"fan\":{\"duty_ratio\":null,\"speed_percent\":null,\"level\":"
    "null},\"bar\":{\"segments\":null,\"level\":null},\"firmware\":{\"get_throttled\":null,"
    "\"now\":{\"under_voltage\":null,\"arm_frequency_capped\":null,\"throttled\":null,"
    "\"soft_temperature_limit\":null},\"since_boot\":{\"under_voltage\":null,"
    "\"arm_frequency_capped\":null,\"throttled\":null,\"soft_temperature_limit\":null}},"
    "\"problems\":[],\"state\":\"not_looked\",\"matches\":false}\n";

const std::string JSON_NO_FIRMWARE = "\"firmware\":" + Json_Firmware("null", NULLS, NULLS) + ",";

const std::string JSON_CHIP_AT_100_HZ =
    "\"chip\":{\"answering\":true,\"error\":null,\"mode1\":0,\"mode2\":4,\"pre_scale\":60,"
    "\"pwm_frequency_hertz\":100.057633197,\"running\":true},";

const std::string JSON_LEVEL_3 =
    JSON_LOOKED + Json_Zone("52.000", "52000", 3, 75) + JSON_CHIP_AT_100_HZ +
    "\"fan\":{\"duty_ratio\":0.812255859375,\"speed_percent\":75,\"level\":3},\"bar\":{"
    "\"segments\":[\"off\",\"off\",\"off\",\"on\"],\"level\":3}," +
    JSON_NO_FIRMWARE + "\"problems\":[],\"state\":\"matches\",\"matches\":true}\n";

INSTANTIATE_TEST_SUITE_P(
    Json, StatusPrints,
    testing::Values(
        Output_Case{"Level3", 52000, [] { Chip_At(LEVEL_3); }, 0, JSON_LEVEL_3,
                    Status_Output::Json},
        Output_Case{"AsleepAtNoLevel", 35000, [] { fake_layers::chip = PCA9685_Power_On(); }, 1,
                    JSON_LOOKED + Json_Zone("35.000", "35000", 1, 40) +
                        "\"chip\":{\"answering\":true,\"error\":null,\"mode1\":17,\"mode2\":4,"
                        "\"pre_scale\":30,\"pwm_frequency_hertz\":196.887600806,\"running\":"
                        "false},\"fan\":{\"duty_ratio\":0,\"speed_percent\":null,\"level\":null},"
                        "\"bar\":{\"segments\":[\"off\",\"off\",\"off\",\"off\"],\"level\":5}," +
                        JSON_NO_FIRMWARE +
                        "\"problems\":[\"asleep\",\"pwm_frequency\"],\"state\":\"asleep\","
                        "\"matches\":false}\n",
                    Status_Output::Json},
        Output_Case{"NotAnswering", 57000, [] { fake_layers::read_result = -1; }, 1,
                    JSON_LOOKED + Json_Zone("57.000", "57000", 4, 90) +
                        "\"chip\":{\"answering\":false,\"error\":\"Remote I/O error\",\"mode1\":"
                        "null,\"mode2\":null,\"pre_scale\":null,\"pwm_frequency_hertz\":null,"
                        "\"running\":null},\"fan\":{\"duty_ratio\":null,\"speed_percent\":null,"
                        "\"level\":null},\"bar\":{\"segments\":null,\"level\":null}," +
                        JSON_NO_FIRMWARE +
                        "\"problems\":[\"not_answering\"],\"state\":\"not_answering\","
                        "\"matches\":false}\n",
                    Status_Output::Json}),
    [](const testing::TestParamInfo<Output_Case> &info) { return std::string(info.param.name); });

const std::string PROMETHEUS_LOOKED =
    "# HELP coolboard_status_looked 1 when coolboard-status could read the thermal zone and "
    "reach the bus; 0 with coolboard_status_not_looked_info saying why.\n"
    "# TYPE coolboard_status_looked gauge\n";

const std::string PROMETHEUS_HEAD_AT_52 =
    PROMETHEUS_LOOKED + "coolboard_status_looked 1\n" +
    "# HELP coolboard_temperature_celsius SoC temperature, from thermal zone 0: the lower of the "
    "readings before and after the chip.\n"
    "# TYPE coolboard_temperature_celsius gauge\n"
    "coolboard_temperature_celsius 52.000\n"
    "# HELP coolboard_zone_valid 1 when thermal zone 0 read a number from -20 to 100 degrees, "
    "before and after the chip.\n"
    "# TYPE coolboard_zone_valid gauge\n"
    "coolboard_zone_valid 1\n"
    "# HELP coolboard_level Cooling level the temperature asks, 1 below 40 degrees to 5 from 60 "
    "degrees: the least that the look's readings ask, where they ask more than one.\n"
    "# TYPE coolboard_level gauge\n"
    "coolboard_level 3\n"
    "# HELP coolboard_fan_target_duty_ratio Share of the PWM period the fan is on for at that "
    "level.\n"
    "# TYPE coolboard_fan_target_duty_ratio gauge\n"
    "coolboard_fan_target_duty_ratio 0.812255859375\n"
    "# HELP coolboard_chip_answering 1 when the PCA9685 at I2C address 0x7F answers every read.\n"
    "# TYPE coolboard_chip_answering gauge\n";

std::string Prometheus_Tail(int matches, int faults) {
    return "# HELP coolboard_state_matches_temperature 1 when the chip runs with the fan and the "
           "bar at the level the temperature asks.\n"
           "# TYPE coolboard_state_matches_temperature gauge\n"
           "coolboard_state_matches_temperature " +
           std::to_string(matches) +
           "\n# HELP coolboard_faults Faults coolboard-status found: 0 when all is as asked.\n"
           "# TYPE coolboard_faults gauge\n"
           "coolboard_faults " +
           std::to_string(faults) + "\n";
}

const std::string PROMETHEUS_CHIP_AT_LEVEL_3 =
    "coolboard_chip_answering 1\n"
    "# HELP coolboard_chip_running 1 when the PCA9685's outputs have PWM: MODE1 "
    "SLEEP clear, EXTCLK not latched, no RESTART waiting.\n"
    "# TYPE coolboard_chip_running gauge\n"
    "coolboard_chip_running 1\n"
    "# HELP coolboard_chip_mode2 The PCA9685's MODE2; coolboard sets 4, totem-pole outputs "
    "(OUTDRV), not inverted.\n"
    "# TYPE coolboard_chip_mode2 gauge\n"
    "coolboard_chip_mode2 4\n"
    "# HELP coolboard_chip_pre_scale The PCA9685's PRE_SCALE; coolboard sets 60, for 100 Hz.\n"
    "# TYPE coolboard_chip_pre_scale gauge\n"
    "coolboard_chip_pre_scale 60\n"
    "# HELP coolboard_pwm_frequency_hertz PWM frequency that PRE_SCALE sets on the "
    "PCA9685's 25 MHz oscillator.\n"
    "# TYPE coolboard_pwm_frequency_hertz gauge\n"
    "coolboard_pwm_frequency_hertz 100.057633197\n"
    "# HELP coolboard_fan_duty_ratio Share of the PWM period the fan channel is set "
    "on for; no PWM reaches the fan while coolboard_chip_running is 0.\n"
    "# TYPE coolboard_fan_duty_ratio gauge\n"
    "coolboard_fan_duty_ratio 0.812255859375\n"
    "# HELP coolboard_bar_segment Indicator bar segment's setting: 1 for its state, "
    "0 for the others.\n"
    "# TYPE coolboard_bar_segment gauge\n"
    "coolboard_bar_segment{segment=\"1\",state=\"off\"} 1\n"
    "coolboard_bar_segment{segment=\"1\",state=\"dimmed\"} 0\n"
    "coolboard_bar_segment{segment=\"1\",state=\"on\"} 0\n"
    "coolboard_bar_segment{segment=\"2\",state=\"off\"} 1\n"
    "coolboard_bar_segment{segment=\"2\",state=\"dimmed\"} 0\n"
    "coolboard_bar_segment{segment=\"2\",state=\"on\"} 0\n"
    "coolboard_bar_segment{segment=\"3\",state=\"off\"} 1\n"
    "coolboard_bar_segment{segment=\"3\",state=\"dimmed\"} 0\n"
    "coolboard_bar_segment{segment=\"3\",state=\"on\"} 0\n"
    "coolboard_bar_segment{segment=\"4\",state=\"off\"} 0\n"
    "coolboard_bar_segment{segment=\"4\",state=\"dimmed\"} 0\n"
    "coolboard_bar_segment{segment=\"4\",state=\"on\"} 1\n";

INSTANTIATE_TEST_SUITE_P(
    Prometheus, StatusPrints,
    testing::Values(
        Output_Case{"Level3", 52000, [] { Chip_At(LEVEL_3); }, 0,
                    PROMETHEUS_HEAD_AT_52 + PROMETHEUS_CHIP_AT_LEVEL_3 + Prometheus_Tail(1, 0),
                    Status_Output::Prometheus},
        // Without an answer there is nothing to say of the chip's mode, its
        // frequency, the fan or the bar: those series are left out.
        Output_Case{"NotAnswering", 52000, [] { fake_layers::read_result = -1; }, 1,
                    PROMETHEUS_HEAD_AT_52 + "coolboard_chip_answering 0\n" + Prometheus_Tail(0, 1),
                    Status_Output::Prometheus}),
    [](const testing::TestParamInfo<Output_Case> &info) { return std::string(info.param.name); });

// PRE_SCALE written, as it takes a write only while SLEEP is set, and the
// outputs restarted.
void Pre_Scale_At(uint8_t pre_scale) {
    Write_Chip({{golden::MODE1, 0x10},
                {golden::PRE_SCALE, pre_scale},
                {golden::MODE1, 0x00},
                {golden::MODE1, 0x80}});
}

struct Zone_Case {
    const char *name;
    std::string zone;  // the file's text
    const Level &chip; // the level the program leaves the chip at
    std::string text;
};

void PrintTo(const Zone_Case &c, std::ostream *os) {
    *os << c.name;
}

class StatusJudgesTheZone : public Status, public testing::WithParamInterface<Zone_Case> {};

// A zone that is no number, or no SoC's temperature, is a fault whatever the
// chip shows; coolboard's own reading of it is the level asked.
TEST_P(StatusJudgesTheZone, AndSaysWhatCoolboardMakesOfIt) {
    const Zone_Case &c = GetParam();
    Chip_At(c.chip);
    const Outcome outcome = Run_On(c.zone);
    EXPECT_EQ(outcome.out, c.text);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Zone, StatusJudgesTheZone,
    testing::Values(
        Zone_Case{"NotANumber", "abc\n", LEVEL_1, ZONE_ABC},
        Zone_Case{"Empty", "", LEVEL_1, ZONE_EMPTY},
        // atoi stops at the first letter: level 3 from a text no kernel writes.
        Zone_Case{"NumberAndMore", "52000abc\n", LEVEL_3,
                  "temperature  '52000abc': level 3, fan at 75 %\n" + RUNNING_100_HZ +
                      "fan          81.23 % of the period: 75 %, level 3\n"
                      "bar          off off off on: level 3\n"
                      "state        the thermal zone reads '52000abc': coolboard takes that as 52 "
                      "°C and runs level 3, whatever the SoC's temperature; " +
                      ZONE_DRIVER_AT_FAULT},
        Zone_Case{"FortyBelow", "-40000\n", LEVEL_1, ZONE_40_BELOW},
        Zone_Case{"TwoHundred", "200000\n", LEVEL_5, ZONE_200}),
    [](const testing::TestParamInfo<Zone_Case> &info) { return std::string(info.param.name); });

// The range's edges: -20 °C and 99.999 °C are a SoC's, shown to the
// millidegree.
TEST_F(Status, TakesTheEdgesOfThePlausibleRange) {
    Chip_At(LEVEL_1);
    EXPECT_EQ(Run_At(-20000).status, 0);
    EXPECT_EQ(Run_At(-20001).status, 1);
    Chip_At(LEVEL_5);
    const Outcome hot = Run_At(99999);
    EXPECT_EQ(hot.out, "temperature  99.999 °C: level 5, fan at 100 %\n" + LEVEL_5_CHIP +
                           "state        fan and bar at level 5, as the temperature asks\n");
    EXPECT_EQ(hot.status, 0);
    EXPECT_EQ(Run_At(100000).status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Chip, StatusPrints,
    testing::Values(
        Output_Case{"Inverted", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Write_Chip({{golden::MODE2, 0x14}});
                    },
                    1, INVERTED},
        Output_Case{"OpenDrain", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Write_Chip({{golden::MODE2, 0x00}});
                    },
                    1, OPEN_DRAIN},
        Output_Case{"Mode2Och", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Write_Chip({{golden::MODE2, 0x0C}});
                    },
                    1,
                    AT_52 +
                        "chip         running (MODE1 0x00, MODE2 0x0C), PRE_SCALE 60: 100.06 Hz\n" +
                        LEVEL_3_FAN_AND_BAR +
                        "state        MODE2 0x0C, not 0x04: OCH or OUTNE set, which coolboard "
                        "never sets; " +
                        ANOTHER_PROGRAM_WROTE_MODE2},
        Output_Case{"PreScale30", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Pre_Scale_At(30);
                    },
                    1, PRE_SCALE_30},
        Output_Case{"PreScale3", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Pre_Scale_At(3);
                    },
                    1, PRE_SCALE_3},
        // The channel held off by its full-off flag: a stopped fan, not a
        // level.
        Output_Case{"FanStopped", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        Fan_At(golden::HELD_OFF);
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          0.00 % of the period: stopped\n"
                        "bar          off off off on: level 3\n"
                        "state        the fan is stopped (channel 7 on for no tick): nothing cools "
                        "the SoC; check systemctl status coolboard, and for another program on "
                        "the bus\n"}),
    [](const testing::TestParamInfo<Output_Case> &info) { return std::string(info.param.name); });

struct Throttled_Case {
    const char *name;
    std::string file;                    // get_throttled's text; empty: no file
    std::string line;                    // the person's firmware line; empty: none
    std::string json;                    // the document's firmware object
    std::vector<int> series;             // now and since boot, reason by reason; empty: none
    const char *device = "soc:firmware"; // the Pi 1 to 4's
};

// The firmware driver's folder as the kernel lays it out: its own files, the
// module's link, and the link to the device, which holds get_throttled
// unless the text is empty.
class Firmware_Driver {
  public:
    Firmware_Driver(const std::string &device, const std::string &get_throttled) {
        char dir[] = "/tmp/coolboard-firmware-XXXXXX";
        root_ = mkdtemp(dir);
        const fs::path folder = root_ / "devices" / device;
        fs::create_directories(folder);
        if (!get_throttled.empty()) {
            std::ofstream(folder / "get_throttled", std::ios::binary) << get_throttled;
        }
        fs::create_directories(root_ / "module/raspberrypi_firmware");
        driver_ = root_ / "raspberrypi-firmware";
        fs::create_directories(driver_);
        for (const char *name : {"bind", "uevent", "unbind"}) {
            std::ofstream(driver_ / name);
        }
        fs::create_directory_symlink("../module/raspberrypi_firmware", driver_ / "module");
        fs::create_directory_symlink("../devices/" + device, driver_ / device);
    }
    ~Firmware_Driver() {
        fs::remove_all(root_);
    }
    Firmware_Driver(const Firmware_Driver &) = delete;
    Firmware_Driver &operator=(const Firmware_Driver &) = delete;

    const char *Path() const {
        return driver_.c_str();
    }

  private:
    fs::path root_;
    fs::path driver_;
};

void PrintTo(const Throttled_Case &c, std::ostream *os) {
    *os << c.name;
}

class StatusShowsTheFirmware : public Status, public testing::WithParamInterface<Throttled_Case> {};

// get_throttled in each output, beside a board as asked: the exit status is
// the board's.
TEST_P(StatusShowsTheFirmware, InEachOutput) {
    const Throttled_Case &c = GetParam();
    Chip_At(LEVEL_3);
    const Firmware_Driver driver(c.device, c.file);
    const char *path = driver.Path();
    const Temp_File zone("52000\n");

    const Outcome person = Run_Tool(zone.Path(), Status_Output::Person, path);
    const size_t state = AT_LEVEL[2].find("state ");
    EXPECT_EQ(person.out, AT_LEVEL[2].substr(0, state) + c.line + AT_LEVEL[2].substr(state));
    EXPECT_EQ(person.status, 0);

    const Outcome json = Run_Tool(zone.Path(), Status_Output::Json, path);
    const std::string firmware = "\"firmware\":";
    const size_t at = json.out.find(firmware);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(json.out.substr(at, json.out.find(",\"problems\"") - at), firmware + c.json);

    const Outcome metrics = Run_Tool(zone.Path(), Status_Output::Prometheus, path);
    std::vector<std::string> expected;
    if (!c.series.empty()) {
        expected.push_back("# HELP coolboard_firmware_throttled The firmware's get_throttled "
                           "bits: 1 while the reason holds (when=\"now\") or once it has held "
                           "since boot (when=\"since_boot\").");
        expected.push_back("# TYPE coolboard_firmware_throttled gauge");
        const std::array<const char *, 4> reasons{"under_voltage", "arm_frequency_capped",
                                                  "throttled", "soft_temperature_limit"};
        for (size_t i = 0; i < reasons.size(); ++i) {
            expected.push_back("coolboard_firmware_throttled{reason=\"" + std::string(reasons[i]) +
                               "\",when=\"now\"} " + std::to_string(c.series[2 * i]));
            expected.push_back("coolboard_firmware_throttled{reason=\"" + std::string(reasons[i]) +
                               "\",when=\"since_boot\"} " + std::to_string(c.series[2 * i + 1]));
        }
    }
    std::vector<std::string> found;
    std::istringstream lines(metrics.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("coolboard_firmware_throttled") != std::string::npos) {
            found.push_back(line);
        }
    }
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Throttled, StatusShowsTheFirmware,
    testing::Values(
        Throttled_Case{"NoFile", "", "", Json_Firmware("null", NULLS, NULLS), {}},
        Throttled_Case{"Never",
                       "0\n",
                       "firmware     get_throttled 0x0: not throttled, now or since boot\n",
                       Json_Firmware("0", {"false", "false", "false", "false"},
                                     {"false", "false", "false", "false"}),
                       {0, 0, 0, 0, 0, 0, 0, 0}},
        // The Pi 5's firmware device, under its own SoC node.
        Throttled_Case{"UnderVoltageNow",
                       "50005\n",
                       UNDER_VOLTAGE_LINE,
                       Json_Firmware("327685", {"true", "false", "true", "false"},
                                     {"true", "false", "true", "false"}),
                       {1, 1, 0, 0, 1, 1, 0, 0},
                       "soc@107c000000:firmware"},
        Throttled_Case{"HotSinceBoot",
                       "0xe0008\n",
                       "firmware     get_throttled 0xE0008: soft temperature limit now; ARM "
                       "frequency capped, throttled, soft temperature limit since boot\n",
                       Json_Firmware("917512", {"false", "false", "false", "true"},
                                     {"false", "true", "true", "true"}),
                       {0, 0, 0, 1, 0, 1, 1, 1}},
        // Not the driver's text: no word, as without the file.
        Throttled_Case{"NotHex", "throttled\n", "", Json_Firmware("null", NULLS, NULLS), {}}),
    [](const testing::TestParamInfo<Throttled_Case> &info) {
        return std::string(info.param.name);
    });

// The keys of a document, in their order, without the values.
std::vector<std::string> Json_Keys(const std::string &document) {
    std::vector<std::string> keys;
    for (size_t at = document.find("\":"); at != std::string::npos;
         at = document.find("\":", at + 2)) {
        const size_t from = document.rfind('"', at - 1);
        keys.push_back(document.substr(from + 1, at - from - 1));
    }
    return keys;
}

// Every state's document has the same keys as a look at a board as asked.
TEST_F(Status, GivesEveryJsonDocumentTheSameKeys) {
    const std::vector<std::string> keys = Json_Keys(JSON_LEVEL_3);
    ASSERT_EQ(keys.size(), 38u);
    const std::vector<std::pair<const char *, std::function<Outcome()>>> states{
        {"asleep",
         [] {
             fake_layers::chip = PCA9685_Power_On();
             return Run_At(52000, Status_Output::Json);
         }},
        {"not answering",
         [] {
             fake_layers::read_result = -1;
             return Run_At(52000, Status_Output::Json);
         }},
        {"zone abc",
         [] {
             Chip_At(LEVEL_1);
             return Run_On("abc", Status_Output::Json);
         }},
        {"no zone", [] { return Run_Tool("/nonexistent/temp", Status_Output::Json); }},
        {"no bus",
         [] {
             fake_layers::i2c_setup_result = -1;
             return Run_At(52000, Status_Output::Json);
         }},
    };
    for (const auto &[name, run] : states) {
        SCOPED_TRACE(name);
        fake_layers::Reset();
        EXPECT_EQ(Json_Keys(run().out), keys);
    }
}

// MODE1, MODE2 and PRE_SCALE once, then each of channels 3 to 7 from
// LEDn_ON_L to LEDn_OFF_H twice; no write, no set-up of the chip.
TEST_F(Status, ReadsEachChannelTwiceAndWritesNothing) {
    // The chip is set up before recording starts, and at the level asked, so that the run takes
    // the plain path with exit status 0.
    Chip_At(LEVEL_3);
    fake_layers::record_calls = true;
    const Outcome outcome = Run_At(52000);
    ASSERT_EQ(outcome.status, 0);
    // The bus is opened once, and each read then uses the handle that the opening gave. In all 43
    // reads follow: 3 single registers and 5 channels * 2 readings * 4 registers.
    std::vector<Layer_Call> expected{{Kind::I2C_SETUP, golden::PCA9685_ADDRESS}};
    for (int reg : {golden::MODE1, golden::MODE2, golden::PRE_SCALE}) {
        expected.push_back({Kind::READ_REG8, fake_layers::HANDLE, reg});
    }
    for (uint8_t first : {golden::LED3_ON_L, golden::LED4_ON_L, golden::LED5_ON_L,
                          golden::LED6_ON_L, golden::LED7_ON_L}) {
        // Both readings of a channel come before the next channel starts. Reading all channels
        // once and then again would fail here.
        for (int reading = 0; reading < 2; ++reading) {
            for (int reg = first; reg < first + 4; ++reg) {
                expected.push_back({Kind::READ_REG8, fake_layers::HANDLE, reg});
            }
        }
    }
    std::vector<Layer_Call> calls = fake_layers::calls;
    for (Layer_Call &call : calls) {
        // The expected calls leave console_bytes at 0, so it is cleared here and the comparison
        // covers only the calls and their order.
        call.console_bytes = 0;
    }
    EXPECT_EQ(calls, expected);
}

// Another master's writes just after the chip answered the nth read of a
// register: reg, n, then the register written and its byte.
struct Write_After_Read {
    uint8_t read_reg;
    // Counts from 1, and counts reads of read_reg alone, not of other registers.
    int nth;
    uint8_t reg;
    uint8_t value;
};

// Installs the hook that plays the other master. The byte lands once the read has its answer, so
// that read still returns the old value and the next read of the written register sees the new
// one.
void Write_After_Reads(std::vector<Write_After_Read> writes) {
    // The hook keeps its own copy of the writes and its own counters, so both outlive this call.
    // It must be mutable because the counters change with each read.
    fake_layers::after_read = [writes, reads = std::map<int, int>{}](int reg) mutable {
        // Counts before comparing, so the first read of a register matches nth = 1. A register not
        // seen before starts at 0.
        ++reads[reg];
        for (const Write_After_Read &write : writes) {
            if (write.read_reg == reg && write.nth == reads[reg]) {
                PCA9685_Write(fake_layers::chip, write.reg, write.value);
            }
        }
    };
}

// Another master moves the fan from level 3 (0x0CFF) to level 4 (0x0ECC)
// while the fan channel is read: the first reading is the old setting, the
// second a torn 0x0CCC that was never meant, the third and fourth the new
// one. The torn reading agrees with neither neighbour and is never taken.
// Fan and bar then stand at two levels, which two more looks find again.
TEST_F(Status, TakesAChannelOnlyWhenTwoReadingsAgree) {
    Chip_At(LEVEL_3);
    Write_After_Reads({{LED7_OFF_H, 1, LED7_OFF_L, 0xCC}, {LED7_OFF_H, 2, LED7_OFF_H, 0x0E}});
    fake_layers::record_calls = true;
    const Outcome outcome = Run_At(52000);
    EXPECT_EQ(outcome.out, FAN_AT_LEVEL_4);
    EXPECT_EQ(outcome.status, 1);
    size_t fan_reads = 0;
    for (const Layer_Call &call : fake_layers::calls) {
        fan_reads +=
            call.kind == Kind::READ_REG8 && call.reg >= golden::LED7_ON_L && call.reg <= LED7_OFF_H;
    }
    EXPECT_EQ(fan_reads, (4u + 2 + 2) * 4);
}

// The service's cycle for level 4 lands between the tool's reads of the bar
// and of the fan: the first look sees level 3's bar with level 4's fan, the
// second the board at level 4, as asked.
TEST_F(Status, LooksAgainAtAFanAndBarCaughtBetweenTwoLevels) {
    Chip_At(LEVEL_3);
    const std::vector<Register_Write> cycle = Cycle_Writes_In_Order(LEVEL_4);
    fake_layers::after_read = [cycle, reads = 0](int reg) mutable {
        if (reg == golden::LED6_ON_L + 3 && ++reads == 2) {
            Write_Chip(cycle);
        }
    };
    const Outcome outcome = Run_At(57000);
    EXPECT_EQ(outcome.out, AT_LEVEL[3]);
    EXPECT_EQ(outcome.status, 0);
}

// A channel that changes between every two of five readings is no look.
TEST_F(Status, GivesUpOnAChannelThatNeverReadsTheSameTwice) {
    Chip_At(LEVEL_3);
    std::vector<Write_After_Read> writes;
    for (int nth = 1; nth <= 5 * BOARD_LOOKS; ++nth) {
        writes.push_back(
            {LED7_OFF_L, nth, LED7_OFF_L, static_cast<uint8_t>(nth % 2 ? 0xCC : 0xFF)});
    }
    Write_After_Reads(writes);
    const Outcome outcome = Run_At(52000);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "coolboard-status: channel 7 of the PCA9685 changed between every two of 5 "
              "readings\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(fake_layers::counts.register_reads, BOARD_LOOKS * (3u + 4 * 2 * 4 + 5 * 4));
}

// Put to sleep and woken without RESTART, as another program may leave it:
// the chip holds every channel without PWM until RESTART is written, so
// level 5's settings at 65 degrees are no match.
TEST_F(Status, CallsAChipWaitingForRestartNotRunning) {
    Chip_At(LEVEL_5);
    Write_Chip({{golden::MODE1, MODE1_SLEEP}, {golden::MODE1, 0x00}});
    ASSERT_NE(fake_layers::chip.bytes[golden::MODE1] & MODE1_RESTART, 0);
    const Outcome person = Run_At(65000);
    EXPECT_EQ(person.out,
              "temperature  65.000 °C: level 5, fan at 100 %\n"
              "chip         awake, waiting for RESTART: no PWM (MODE1 0x80, MODE2 0x04), "
              "PRE_SCALE 60: 100.06 Hz\n"
              "fan          99.98 % of the period: 100 %, level 5\n"
              "bar          off off off off: level 5\n"
              "state        the chip was put to sleep and woken without RESTART: the fan and the "
              "bar have no PWM; coolboard sets such a chip up within a second, so check "
              "systemctl status coolboard, and for another program on the bus\n");
    EXPECT_EQ(person.status, 1);
    const Outcome metrics = Run_At(65000, Status_Output::Prometheus);
    EXPECT_NE(metrics.out.find("\ncoolboard_chip_running 0\n"), std::string::npos);
    EXPECT_NE(metrics.out.find("\ncoolboard_state_matches_temperature 0\n"), std::string::npos);
}

// One MODE1 read that a glitch on the bus turns to SLEEP is looked at again,
// a cycle later, and found running.
TEST_F(Status, LooksAgainAtAMode1ReadThatShowsNoPwm) {
    Chip_At(LEVEL_3);
    fake_layers::corrupt_read = fake_layers::Corrupt_Read{1, MODE1_SLEEP};
    const Outcome outcome = Run_At(52000);
    EXPECT_EQ(outcome.out, AT_LEVEL[2]);
    EXPECT_EQ(outcome.status, 0);
}

// The fail-safe's full speed at 52 degrees is looked at again a cycle later;
// one reading in the wait that is no SoC temperature asks for no level, so
// it neither makes level 5 a match nor goes unjudged.
TEST_F(Status, JudgesAReadingInTheWaitThatIsNoTemperature) {
    Chip_At(LEVEL_5);
    const Temp_File zone("52000\n");
    int pauses = 0;
    fake_layers::on_pause = [&] {
        ++pauses;
        std::ofstream(zone.Path(), std::ios::trunc) << (pauses == 3 ? "150000\n" : "52000\n");
    };
    const Outcome outcome = Run_Tool(zone.Path(), Status_Output::Json);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.out.find("\"problems\":[\"zone_implausible\",\"full_speed\"]"),
              std::string::npos)
        << outcome.out;
}

// A read that fails within a channel ends the look there, and the chip is
// looked at again a cycle later: one failed read is no fault.
TEST_F(Status, LooksAgainACycleAfterAReadThatFails) {
    Chip_At(LEVEL_3);
    fake_layers::failing_read = 3 + 2 * 4 + 3; // channel 4's first reading, LED4_OFF_L
    fake_layers::write_error = ETIMEDOUT;
    const Outcome outcome = Run_At(52000);
    EXPECT_EQ(outcome.out, AT_LEVEL[2]);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(fake_layers::counts.register_reads, *fake_layers::failing_read + 3 + 5 * 4 * 2);
    EXPECT_EQ(fake_layers::counts.pauses, LOOK_AGAIN_AFTER_MS / ZONE_WATCH_STEP_MS);
}

// A chip that fails every look does not answer, with the read's errno; each
// look ends at its first read.
TEST_F(Status, SaysAChipThatFailsEveryLookDoesNotAnswer) {
    Chip_At(LEVEL_3);
    fake_layers::read_result = -1;
    fake_layers::write_error = ETIMEDOUT;
    const Outcome outcome = Run_At(52000);
    EXPECT_EQ(outcome.out,
              AT_52 + "chip         no answer at 0x7F: Connection timed out\n" + NO_ANSWER_STATE);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(fake_layers::counts.register_reads, static_cast<uint64_t>(BOARD_LOOKS));
    EXPECT_EQ(fake_layers::counts.pauses,
              (BOARD_LOOKS - 1) * LOOK_AGAIN_AFTER_MS / ZONE_WATCH_STEP_MS);
}

// The metrics say that the tool could not look, and why: the last good
// values do not stay.
TEST_F(Status, WithoutAThermalZoneDoesNotOpenTheBus) {
    fake_layers::record_calls = true;
    const Outcome outcome = Run_Tool("/nonexistent/temp", Status_Output::Prometheus);
    EXPECT_EQ(outcome.out,
              PROMETHEUS_LOOKED +
                  "coolboard_status_looked 0\n"
                  "# HELP coolboard_status_not_looked_info Why coolboard-status could not look at "
                  "the board.\n"
                  "# TYPE coolboard_status_not_looked_info gauge\n"
                  "coolboard_status_not_looked_info{reason=\"Unable to read /nonexistent/temp: No "
                  "such file or directory\"} 1\n");
    EXPECT_EQ(outcome.err,
              "coolboard-status: Unable to read /nonexistent/temp: No such file or directory\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(fake_layers::calls.empty());
}

TEST_F(Status, WithAnUnreadableThermalZoneSaysWhy) {
    // A directory can be opened for reading, but the read then fails. This covers a failing read,
    // where the test above covers a failing open.
    const Outcome outcome = Run_Tool("/", Status_Output::Person);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "coolboard-status: Unable to read /: Is a directory\n");
    EXPECT_EQ(outcome.status, 2);
}

// An I2C library that returns from a failed open, as the fakes do here.
TEST_F(Status, WithoutTheBusSaysWhy) {
    fake_layers::i2c_setup_result = -1;
    const Outcome outcome = Run_At(52000, Status_Output::Json);
    EXPECT_EQ(outcome.out, JSON_NOT_LOOKED_BECAUSE +
                               "\"Unable to open I2C device: No such file or directory\"," +
                               JSON_NOTHING_LOOKED_AT);
    EXPECT_EQ(outcome.err,
              "coolboard-status: Unable to open I2C device: No such file or directory\n");
    EXPECT_EQ(outcome.status, 2);
}

struct Arguments_Case {
    std::vector<const char *> arguments; // after the program's name
    // std::nullopt stands for arguments that are refused.
    std::optional<Status_Output> output;
};

TEST(StatusOutputOf, TakesNoneOrOneOfThreeOptions) {
    const std::vector<Arguments_Case> cases{
        {{}, Status_Output::Person},
        {{"--json"}, Status_Output::Json},
        {{"--prometheus"}, Status_Output::Prometheus},
        {{"--check"}, Status_Output::Check},
        {{"--check", "--json"}, std::nullopt},
        {{"--json", "--prometheus"}, std::nullopt},
        {{"--prometheus", "--prometheus"}, std::nullopt},
        {{"json"}, std::nullopt},
        {{"--help"}, std::nullopt},
        {{""}, std::nullopt},
    };
    for (const Arguments_Case &c : cases) {
        std::vector<const char *> argv{"coolboard-status"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const char *argument : c.arguments) {
            shown += std::string(" '") + argument + "'";
        }
        SCOPED_TRACE("arguments:" + shown);
        argv.push_back(nullptr);
        EXPECT_EQ(Status_Output_Of(static_cast<int>(argv.size() - 1), argv.data()), c.output);
    }
}

} // namespace
