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
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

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

// Both captures begin before the run, so a message on either stream is held. They are kept apart
// because a failed look must leave standard output empty.
Outcome Run_Tool(const char *temp_path, Status_Output output) {
    Console_Capture err(STDERR_FILENO);
    Console_Capture out;
    const int status = Run_Status(temp_path, output);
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

// The fakes are globals that outlive a test, so each test resets them first. Without that, a
// failing read or a hook set by one test would carry over into the next.
class Status : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
    }

    static Outcome Run_At(int32_t millidegrees, Status_Output output = Status_Output::Person) {
        // The zone's file holds millidegrees as a decimal line, so 52.000 °C is "52000\n". It has
        // to exist until Run_Tool has returned.
        const Temp_File zone(std::to_string(millidegrees) + "\n");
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

// The first six cases have the fan and the bar where the temperature asks and exit with 0. The
// others each break one condition, such as a sleeping chip, a silent one or a wrong level, and
// exit with 1.
INSTANTIATE_TEST_SUITE_P(
    Person, StatusPrints,
    testing::Values(
        Output_Case{"Level1", LEVEL_MILLIDEGREES[0], [] { Chip_At(LEVEL_1); }, 0, AT_LEVEL[0]},
        Output_Case{"Level2", LEVEL_MILLIDEGREES[1], [] { Chip_At(LEVEL_2); }, 0, AT_LEVEL[1]},
        Output_Case{"Level3", LEVEL_MILLIDEGREES[2], [] { Chip_At(LEVEL_3); }, 0, AT_LEVEL[2]},
        Output_Case{"Level4", LEVEL_MILLIDEGREES[3], [] { Chip_At(LEVEL_4); }, 0, AT_LEVEL[3]},
        Output_Case{"Level5", LEVEL_MILLIDEGREES[4], [] { Chip_At(LEVEL_5); }, 0, AT_LEVEL[4]},
        // 49.999 °C prints as 50.00, yet is level 2, as the program has it.
        Output_Case{"JustBelowABound", 49999, [] { Chip_At(LEVEL_2); }, 0,
                    "temperature  50.00 °C: level 2, fan at 50 %\n" + RUNNING_100_HZ +
                        "fan          62.48 % of the period: 50 %, level 2\n"
                        "bar          off off on on: level 2\n"
                        "state        fan and bar at level 2, as the temperature asks\n"},
        Output_Case{"FailsafeFullSpeed", 52000, [] { Chip_At(LEVEL_5); }, 1, FAILSAFE},
        Output_Case{"AsleepAfterAReset", 52000, [] { fake_layers::chip = PCA9685_Power_On(); }, 1,
                    AFTER_RESET},
        Output_Case{
            "AsleepWithItsSettings", 52000,
            [] {
                // The level is set first and SLEEP (0x10) written after it. The chip raises
                // RESTART (0x80) when it is put to sleep with PWM running, so MODE1 reads 0x90.
                // The channels keep their settings: fan and bar still print level 3, the level
                // asked, and only the sleep makes the status 1.
                Chip_At(LEVEL_3);
                Write_Chip({{golden::MODE1, 0x10}});
            },
            1,
            AT_52 + "chip         asleep: SLEEP set, no PWM (MODE1 0x90, MODE2 0x04), PRE_SCALE "
                    "60: 100.06 Hz\n"
                    "fan          81.23 % of the period: 75 %, level 3\n"
                    "bar          off off off on: level 3\n"
                    "state        the chip sleeps: the fan and the bar have no PWM\n"},
        Output_Case{"ExtclkLatched", 52000,
                    [] {
                        // EXTCLK is bit 6 of MODE1, and once set it stays until a power cycle or a
                        // software reset. Fan and bar are at the level asked, so this bit alone
                        // has to make the status 1.
                        Chip_At(LEVEL_3);
                        Write_Chip({{golden::MODE1, 0x40}});
                    },
                    1, EXTCLK},
        Output_Case{"NotAnswering", 52000,
                    [] {
                        // The chip behind the failing reads is at the right level, which shows
                        // that the status comes from the missing answer and not from a mismatch.
                        Chip_At(LEVEL_3);
                        fake_layers::read_result = -1;
                    },
                    1, NO_ANSWER},
        Output_Case{"AnotherLevel", 52000, [] { Chip_At(LEVEL_4); }, 1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          92.48 % of the period: 90 %, level 4\n"
                        "bar          off off off dimmed: level 4\n"
                        "state        fan and bar at level 4, but the temperature asks level "
                        "3\n"},
        Output_Case{"FanAndBarAtTwoLevels", 52000,
                    [] {
                        // Only the fan moves on to level 4. The bar stays at level 3, which the
                        // temperature asks, so one of the two being right is not enough.
                        Chip_At(LEVEL_3);
                        Fan_At(golden::FAN_90.bytes);
                    },
                    1, FAN_AT_LEVEL_4},
        Output_Case{"FanAtNoLevel", 52000,
                    [] {
                        // 69.97 % is 2866 of 4096 ticks, a valid setting that belongs to none of
                        // the five levels.
                        Chip_At(LEVEL_3);
                        Fan_At(golden::FAN_60.bytes);
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          69.97 % of the period: no level's speed\n"
                        "bar          off off off on: level 3\n"
                        "state        fan and bar at no one level; the temperature asks level "
                        "3\n"},
        // At 60 degrees full speed is what the temperature asks: not the
        // fail-safe's, though the bar is at another level.
        Output_Case{"FullSpeedAskedBarElsewhere", 65000,
                    [] {
                        // Level 5's full speed is 4095 of 4096 ticks, 99.98 %. The bar still shows
                        // level 3, so the two agree on no level even though the fan is right.
                        Chip_At(LEVEL_3);
                        Fan_At(golden::FAN_100.bytes);
                    },
                    1,
                    "temperature  65.00 °C: level 5, fan at 100 %\n" + RUNNING_100_HZ +
                        "fan          99.98 % of the period: 100 %, level 5\n"
                        "bar          off off off on: level 3\n"
                        "state        fan and bar at no one level; the temperature asks level "
                        "5\n"},
        Output_Case{"FanHeldOn", 52000,
                    [] {
                        // The full-on flag gives 4096 of 4096 ticks, a true 100.00 %. Level 5 runs
                        // at 99.98 %, so a fan held on matches no level.
                        Chip_At(LEVEL_3);
                        Fan_At(golden::HELD_ON);
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          100.00 % of the period: no level's speed\n"
                        "bar          off off off on: level 3\n"
                        "state        fan and bar at no one level; the temperature asks level "
                        "3\n"},
        // On at tick 4000, off at tick 100 of the next period: 196 ticks.
        Output_Case{"FanOnAcrossThePeriodEnd", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        // Low bytes come first: ON is 0x0FA0 = 4000 and OFF is 0x0064 = 100. OFF
                        // minus ON is -3900, and a period of 4096 added gives 196, which is 4.79 %
                        // of it.
                        Fan_At({0xA0, 0x0F, 0x64, 0x00});
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          4.79 % of the period: no level's speed\n"
                        "bar          off off off on: level 3\n"
                        "state        fan and bar at no one level; the temperature asks level "
                        "3\n"},
        // Full-off wins over full-on, whatever the counts beside the flags.
        Output_Case{"BothFlagsSet", 52000,
                    [] {
                        Chip_At(LEVEL_3);
                        // Channel 6 is the bar's fourth segment. It first gets the full-on flag,
                        // then the next write adds full-off.
                        Write_Chip(Register_Run(golden::LED6_ON_L, golden::HELD_ON));
                        // 0x1F is the full-off flag 0x10 with the count's upper bits 0x0F beside
                        // it. The segment must read as off, which leaves all four off, the pattern
                        // of level 5.
                        Write_Chip({{golden::LED6_ON_L + 3, 0x1F}});
                    },
                    1,
                    AT_52 + RUNNING_100_HZ +
                        "fan          81.23 % of the period: 75 %, level 3\n"
                        "bar          off off off off: level 5\n"
                        "state        fan and bar at no one level; the temperature asks level "
                        "3\n"}),
    [](const testing::TestParamInfo<Output_Case> &info) { return std::string(info.param.name); });

// Common to both Prometheus cases, as these values come from the temperature alone. It stops after
// the TYPE line of coolboard_chip_answering, so each case has to go on with that sample's value.
// The duty is level 3's OFF count: 0x0CFF = 3327, and 3327 / 4096 = 0.812255859375.
const std::string PROMETHEUS_HEAD_AT_52 =
    "# HELP coolboard_temperature_celsius SoC temperature, from thermal zone 0.\n"
    "# TYPE coolboard_temperature_celsius gauge\n"
    "coolboard_temperature_celsius 52.000\n"
    "# HELP coolboard_level Cooling level the temperature asks: 1 below 40 degrees to 5 from 60 "
    "degrees.\n"
    "# TYPE coolboard_level gauge\n"
    "coolboard_level 3\n"
    "# HELP coolboard_fan_target_duty_ratio Share of the PWM period the fan is on for at that "
    "level.\n"
    "# TYPE coolboard_fan_target_duty_ratio gauge\n"
    "coolboard_fan_target_duty_ratio 0.812255859375\n"
    "# HELP coolboard_chip_answering 1 when the PCA9685 at I2C address 0x7F answers every read.\n"
    "# TYPE coolboard_chip_answering gauge\n";

// The frequency is 25 MHz / (4096 * (PRE_SCALE + 1)): 60 gives 100.0576 Hz, and the power-on value
// 30 gives 196.8876 Hz. After power-on MODE1 is 17, which is SLEEP 0x10 with ALLCALL 0x01. A bar
// with all segments off still counts as level 5, while a fan at duty 0 has no level and gives
// null. When the chip is silent, fan and bar are null as a whole.
INSTANTIATE_TEST_SUITE_P(
    Json, StatusPrints,
    testing::Values(
        Output_Case{
            "Level3", 52000, [] { Chip_At(LEVEL_3); }, 0,
            "{\"temperature_celsius\":52.000,\"level\":3,\"speed_percent\":75,\"chip\":{"
            "\"answering\":true,\"mode1\":0,\"mode2\":4,\"pre_scale\":60,\"pwm_frequency_"
            "hertz\":100.057633197,\"running\":true},\"fan\":{\"duty_ratio\":0.812255859375,"
            "\"speed_percent\":75,\"level\":3},\"bar\":{\"segments\":[\"off\",\"off\",\"off\","
            "\"on\"],\"level\":3},\"state\":\"matches\",\"matches\":true}\n",
            Status_Output::Json},
        Output_Case{"AsleepAtNoLevel", 35000, [] { fake_layers::chip = PCA9685_Power_On(); }, 1,
                    "{\"temperature_celsius\":35.000,\"level\":1,\"speed_percent\":40,\"chip\":{"
                    "\"answering\":true,\"mode1\":17,\"mode2\":4,\"pre_scale\":30,\"pwm_frequency_"
                    "hertz\":196.887600806,\"running\":false},\"fan\":{\"duty_ratio\":0,\"speed_"
                    "percent\":null,\"level\":null},\"bar\":{\"segments\":[\"off\",\"off\",\"off\","
                    "\"off\"],\"level\":5},\"state\":\"asleep\",\"matches\":false}\n",
                    Status_Output::Json},
        Output_Case{"NotAnswering", 57000, [] { fake_layers::read_result = -1; }, 1,
                    "{\"temperature_celsius\":57.000,\"level\":4,\"speed_percent\":90,"
                    "\"chip\":{\"answering\":false,\"error\":\"Remote I/O error\"},\"fan\":"
                    "null,\"bar\":null,\"state\":\"not_answering\",\"matches\":false}\n",
                    Status_Output::Json}),
    [](const testing::TestParamInfo<Output_Case> &info) { return std::string(info.param.name); });

// Each segment has a series for each of its three states, with 1 for the current state and 0 for
// the others. A state that ends thus drops to 0 instead of vanishing.
INSTANTIATE_TEST_SUITE_P(
    Prometheus, StatusPrints,
    testing::Values(
        Output_Case{
            "Level3", 52000, [] { Chip_At(LEVEL_3); }, 0,
            PROMETHEUS_HEAD_AT_52 +
                "coolboard_chip_answering 1\n"
                "# HELP coolboard_chip_running 1 when the PCA9685's outputs have PWM: MODE1 "
                "SLEEP clear, EXTCLK not latched.\n"
                "# TYPE coolboard_chip_running gauge\n"
                "coolboard_chip_running 1\n"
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
                "coolboard_bar_segment{segment=\"4\",state=\"on\"} 1\n"
                "# HELP coolboard_state_matches_temperature 1 when the chip runs with the fan "
                "and the bar at the level the temperature asks.\n"
                "# TYPE coolboard_state_matches_temperature gauge\n"
                "coolboard_state_matches_temperature 1\n",
            Status_Output::Prometheus},
        // Without an answer there is nothing to say of the chip's mode, its
        // frequency, the fan or the bar: those series are left out.
        Output_Case{"NotAnswering", 52000, [] { fake_layers::read_result = -1; }, 1,
                    PROMETHEUS_HEAD_AT_52 +
                        "coolboard_chip_answering 0\n"
                        "# HELP coolboard_state_matches_temperature 1 when the chip runs "
                        "with the fan and the bar at the level the temperature asks.\n"
                        "# TYPE coolboard_state_matches_temperature gauge\n"
                        "coolboard_state_matches_temperature 0\n",
                    Status_Output::Prometheus}),
    [](const testing::TestParamInfo<Output_Case> &info) { return std::string(info.param.name); });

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

// The service moves the fan from level 3 (0x0CFF) to level 4 (0x0ECC) while
// the fan channel is read: the first reading is the old setting, the second
// a torn 0x0CCC that was never meant, the third and fourth the new one. The
// torn reading agrees with neither neighbour and is never taken.
TEST_F(Status, TakesAChannelOnlyWhenTwoReadingsAgree) {
    Chip_At(LEVEL_3);
    // LED7_OFF_H is the last register of a reading, so both writes fall between two readings and
    // not inside one. The low byte changes after the first reading and the high byte after the
    // second, which leaves the second with new low and old high.
    Write_After_Reads({{LED7_OFF_H, 1, LED7_OFF_L, 0xCC}, {LED7_OFF_H, 2, LED7_OFF_H, 0x0E}});
    fake_layers::record_calls = true;
    const Outcome outcome = Run_At(52000);
    EXPECT_EQ(outcome.out, FAN_AT_LEVEL_4);
    // The fan is now at level 4 but the bar is still at level 3, so the look succeeds and reports
    // a mismatch.
    EXPECT_EQ(outcome.status, 1);
    size_t fan_reads = 0;
    for (const Layer_Call &call : fake_layers::calls) {
        // Each comparison adds 0 or 1, so only reads of channel 7's four registers are counted.
        fan_reads +=
            call.kind == Kind::READ_REG8 && call.reg >= golden::LED7_ON_L && call.reg <= LED7_OFF_H;
    }
    // Four readings of four registers. The third and fourth agree, so a fifth is not made.
    EXPECT_EQ(fan_reads, 4u * 4u);
}

// A channel that changes between every two of five readings is no look.
TEST_F(Status, GivesUpOnAChannelThatNeverReadsTheSameTwice) {
    Chip_At(LEVEL_3);
    std::vector<Write_After_Read> writes;
    // The low byte starts at 0xFF and is switched after each reading, so the five readings see FF,
    // CC, FF, CC, FF. The first, third and fifth are equal, but they are not neighbours and must
    // not count as agreement.
    for (int nth = 1; nth <= 5; ++nth) {
        writes.push_back(
            {LED7_OFF_L, nth, LED7_OFF_L, static_cast<uint8_t>(nth % 2 ? 0xCC : 0xFF)});
    }
    Write_After_Reads(writes);
    const Outcome outcome = Run_At(52000);
    // Nothing is printed, though the other channels were read well: without a settled fan there is
    // no partial report. Exit status 2 sets this apart from a board that was seen and does not
    // match, which gives 1.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "coolboard-status: channel 7 of the PCA9685 changed between every two of 5 "
              "readings\n");
    EXPECT_EQ(outcome.status, 2);
    // 3 single registers, 4 bar channels with 2 readings of 4 registers, and 5 readings of the
    // fan's 4: 3 + 32 + 20 = 55.
    EXPECT_EQ(fake_layers::counts.register_reads, 3u + 4 * 2 * 4 + 5 * 4);
}

// A read that fails within a channel ends the look there: the chip does not
// answer, with that read's errno.
TEST_F(Status, StopsAtTheFirstReadThatFails) {
    Chip_At(LEVEL_3);
    // Reads count from 1. The 3 single registers and channel 3's two readings make 11, so the
    // failing one is the 14th: after LED4_ON_L and LED4_ON_H come 12 and 13.
    fake_layers::failing_read = 3 + 2 * 4 + 3; // channel 4's first reading, LED4_OFF_L
    // Serves as the errno of the failed read here, whatever its name says, and comes out as
    // "Connection timed out".
    fake_layers::write_error = ETIMEDOUT;
    const Outcome outcome = Run_At(52000);
    EXPECT_EQ(outcome.out, AT_52 + "chip         no answer at 0x7F: Connection timed out\n"
                                   "state        the chip does not answer\n");
    EXPECT_EQ(outcome.status, 1);
    // The failing read is counted too, so 14 means that nothing was read after it and that it was
    // not tried again.
    EXPECT_EQ(fake_layers::counts.register_reads, *fake_layers::failing_read);
}

// The temperature is read before the bus is opened, so a missing zone leaves no calls at all, not
// even the set-up. No Prometheus head may appear either, since a scraper would take it for a valid
// look.
TEST_F(Status, WithoutAThermalZoneDoesNotOpenTheBus) {
    fake_layers::record_calls = true;
    const Outcome outcome = Run_Tool("/nonexistent/temp", Status_Output::Prometheus);
    EXPECT_EQ(outcome.out, "");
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
    // The temperature was readable, yet not even that part of the JSON is printed. Failing to open
    // the bus is no look and exits with 2, unlike a chip that does not answer, which is a reported
    // state and exits with 1.
    fake_layers::i2c_setup_result = -1;
    const Outcome outcome = Run_At(52000, Status_Output::Json);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "coolboard-status: Unable to open I2C device: No such file or directory\n");
    EXPECT_EQ(outcome.status, 2);
}

struct Arguments_Case {
    std::vector<const char *> arguments; // after the program's name
    // std::nullopt stands for arguments that are refused.
    std::optional<Status_Output> output;
};

// One known option at most is accepted. A second is refused even when it repeats the first, and so
// are an unknown word and an empty argument.
TEST(StatusOutputOf, TakesNoneOrOneOfTwoOptions) {
    const std::vector<Arguments_Case> cases{
        {{}, Status_Output::Person},
        {{"--json"}, Status_Output::Json},
        {{"--prometheus"}, Status_Output::Prometheus},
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
            // The quotes make an empty argument visible in a failure's trace.
            shown += std::string(" '") + argument + "'";
        }
        SCOPED_TRACE("arguments:" + shown);
        // argv ends with a null pointer, as main receives it, but argc leaves that out. No
        // arguments give a vector of 2 and argc 1; "--json" gives 3 and argc 2.
        argv.push_back(nullptr);
        EXPECT_EQ(Status_Output_Of(static_cast<int>(argv.size() - 1), argv.data()), c.output);
    }
}

} // namespace
