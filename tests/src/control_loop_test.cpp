#include "chip_view.h"
#include "console_capture.h"
#include "control_loop.h"
#include "fake_layers.h"
#include "golden.h"
#include "thermal_zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Kind = Layer_Call::Kind;

constexpr char START_UP[] = "dev_addr:3\r\n";

const Level &LEVEL_1 = golden::LEVELS[0];
const Level &LEVEL_2 = golden::LEVELS[1];
const Level &LEVEL_3 = golden::LEVELS[2];
const Level &LEVEL_4 = golden::LEVELS[3];
const Level &LEVEL_5 = golden::LEVELS[4];

std::string Lines(const std::string &temp_line, const Level &level) {
    return temp_line + "\n" + level.speed_line + "\n";
}

fake_layers::Frame All_Leds(uint32_t colour) {
    fake_layers::Frame frame;
    frame.fill(colour);
    return frame;
}

// What the fakes held when a cycle reached its pause.
struct Cycle_End {
    PCA9685_Registers chip;
    fake_layers::Frame frame;
    fake_layers::Counts counts;
};

// The calls of each cycle, from the first after start-up's strip init to
// the cycle's pause; calls after the last pause make one more.
std::vector<std::vector<Layer_Call>> Cycle_Calls() {
    const auto &calls = fake_layers::calls;
    auto call = std::find_if(calls.begin(), calls.end(),
                             [](const Layer_Call &c) { return c.kind == Kind::STRIP_INIT; });
    std::vector<std::vector<Layer_Call>> cycles;
    if (call == calls.end()) {
        return cycles;
    }
    std::vector<Layer_Call> cycle;
    for (++call; call != calls.end(); ++call) {
        cycle.push_back(*call);
        if (call->kind == Kind::DELAY_MS) {
            cycles.push_back(cycle);
            cycle.clear();
        }
    }
    if (!cycle.empty()) {
        cycles.push_back(cycle);
    }
    return cycles;
}

// The kinds of the calls in their order, a run of one kind as one.
std::vector<Kind> Order_Of(const std::vector<Layer_Call> &calls) {
    std::vector<Kind> kinds;
    for (const Layer_Call &call : calls) {
        if (kinds.empty() || kinds.back() != call.kind) {
            kinds.push_back(call.kind);
        }
    }
    return kinds;
}

// A cycle touches the hardware only once both its lines are out, and prints
// nothing after: each of its calls sees the console as it is at the pause.
// After the register writes come the one read, of MODE1, the render, if the
// strip runs, and last the one-second pause.
void Expect_Cycle_Order(const std::vector<Layer_Call> &cycle, size_t console_bytes,
                        bool strip_running) {
    for (const Layer_Call &call : cycle) {
        EXPECT_EQ(call.console_bytes, console_bytes);
        if (call.kind == Kind::READ_REG8) {
            EXPECT_EQ(call.reg, golden::MODE1);
        }
    }
    const std::vector<Kind> order =
        strip_running
            ? std::vector{Kind::WRITE_REG8, Kind::READ_REG8, Kind::STRIP_RENDER, Kind::DELAY_MS}
            : std::vector{Kind::WRITE_REG8, Kind::READ_REG8, Kind::DELAY_MS};
    EXPECT_EQ(Order_Of(cycle), order);
    ASSERT_FALSE(cycle.empty());
    EXPECT_EQ(cycle.back().reg, 1000);
}

// The thermal-zone file takes the next text of a list at every pause; after
// the last one it disappears, or becomes unreadable, which ends the loop.
enum class Zone_End { Missing, Unreadable };

class ControlLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
        fake_layers::record_calls = true;
        // Every frame fails as after a DMA error: the program takes no notice.
        fake_layers::render_result = WS2811_ERROR_DMA;
        std::srand(1); // the sequence of a generator that was never seeded
        char dir[] = "/tmp/coolboard-zone-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/temp";
    }
    void TearDown() override {
        fake_layers::Reset();
        fs::remove_all(dir_);
    }

    void Write_Zone(const std::string &text) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    }

    int Run(const std::vector<std::string> &texts, Zone_End end = Zone_End::Missing) {
        size_t next = 0;
        Write_Zone(texts[next++]);
        fake_layers::on_pause = [&] {
            ends_.push_back({fake_layers::chip, fake_layers::last_frame, fake_layers::counts});
            if (next < texts.size()) {
                Write_Zone(texts[next++]);
                return;
            }
            fs::remove(path_);
            if (end == Zone_End::Unreadable) {
                fs::create_directory(path_); // reading a directory fails with EISDIR
            }
        };
        const int result = Run_On(path_);
        fake_layers::on_pause = nullptr;
        return result;
    }

    // The loop on the zone at this path, its console kept in console_; the
    // capture ends with the loop, so that failures print where they are seen.
    int Run_On(const std::string &path) {
        Console_Capture capture;
        const int result = Run_Control_Loop(path.c_str());
        console_ = capture.Text();
        return result;
    }

    std::string dir_;
    std::string path_;
    std::vector<Cycle_End> ends_;
    std::string console_;
};

struct Reading_Case {
    std::string text;
    std::string temp_line;
    const Level &level;
};

void PrintTo(const Reading_Case &c, std::ostream *os) {
    *os << ::testing::PrintToString(c.text) << " gives " << c.temp_line;
}

class ControlLoopReading : public ControlLoop,
                           public ::testing::WithParamInterface<Reading_Case> {};

// One cycle: both lines, then the fan and the bar, the strip, the pause; the
// chip and the strip end up showing the reading's level.
TEST_P(ControlLoopReading, PrintsBothLinesThenShowsItsLevel) {
    const Reading_Case &c = GetParam();
    EXPECT_EQ(Run({c.text}), -1);

    const std::string cycle = Lines(c.temp_line, c.level);
    EXPECT_EQ(console_, START_UP + cycle + "Failed to open temp path!\n");

    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(Fan_Board_Of(ends_[0].chip), c.level.board);
    EXPECT_EQ(ends_[0].counts.register_writes, 6u + 20u);
    EXPECT_EQ(ends_[0].counts.register_reads,
              2u + 1u); // start-up's MODE1 and PRE_SCALE, the cycle's MODE1
    EXPECT_EQ(ends_[0].counts.renders, 1u);
    EXPECT_EQ(ends_[0].frame,
              c.level.colour ? All_Leds(*c.level.colour) : golden::RANDOM_COLOURS[0]);

    const auto cycles = Cycle_Calls();
    ASSERT_EQ(cycles.size(), 1u);
    Expect_Cycle_Order(cycles[0], sizeof START_UP - 1 + cycle.size(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, ControlLoopReading,
    ::testing::Values(
        // Each band holds its lower bound; just below prints the rounded bound.
        Reading_Case{"39999\n", "temp:40.00", LEVEL_1},
        Reading_Case{"40000\n", "temp:40.00", LEVEL_2},
        Reading_Case{"49999\n", "temp:50.00", LEVEL_2},
        Reading_Case{"50000\n", "temp:50.00", LEVEL_3},
        Reading_Case{"52000\n", "temp:52.00", LEVEL_3},
        Reading_Case{"54999\n", "temp:55.00", LEVEL_3},
        Reading_Case{"55000\n", "temp:55.00", LEVEL_4},
        Reading_Case{"59999\n", "temp:60.00", LEVEL_4},
        Reading_Case{"60000\n", "temp:60.00", LEVEL_5},
        // Single precision: as floats 30.015 and 20.015 lie just below and print
        // .01; as doubles both would print .02.
        Reading_Case{"30015\n", "temp:30.01", LEVEL_1},
        Reading_Case{"20015\n", "temp:20.01", LEVEL_1},
        Reading_Case{"-5000\n", "temp:-5.00", LEVEL_1},
        Reading_Case{" \t+45000\n", "temp:45.00", LEVEL_2},
        Reading_Case{"52000 junk", "temp:52.00", LEVEL_3},
        Reading_Case{"hot\n", "temp:0.00", LEVEL_1},
        Reading_Case{"- 52000\n", "temp:0.00", LEVEL_1}, Reading_Case{"", "temp:0.00", LEVEL_1},
        // Only 20 bytes are read: the digits after them do not count.
        Reading_Case{"000000000000000610009999", "temp:61.00", LEVEL_5},
        // Beyond the 32-bit range the reading holds at its limits.
        Reading_Case{"99999999999999999999", "temp:2147483.75", LEVEL_5},
        Reading_Case{"-99999999999999999999", "temp:-2147483.75", LEVEL_1}),
    // The text's letters and digits, each run of them a capitalised word.
    [](const auto &info) {
        std::string name = "Case" + std::to_string(info.index) + "Text";
        bool word_start = true;
        for (char c : info.param.text) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte)) {
                name += word_start ? static_cast<char>(std::toupper(byte)) : c;
            }
            word_start = !std::isalnum(byte);
        }
        return name;
    });

TEST(ParseReading, SaturatesAtTheLimitsOfThe32BitRange) {
    const auto parse = [](std::string_view s) { return Parse_Reading({s.data(), s.size()}); };
    EXPECT_EQ(parse("2147483647"), 2147483647);
    EXPECT_EQ(parse("2147483648"), 2147483647);
    EXPECT_EQ(parse("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(parse("-2147483649"), -2147483647 - 1);
    EXPECT_EQ(parse("+0052000"), 52000);
    EXPECT_EQ(parse("\v\f\r\n 7"), 7);
    EXPECT_EQ(parse("--7"), 0);
}

TEST(ParseReading, SeesOnlyTheBytesItIsGiven) {
    const char text[] = "52000";
    EXPECT_EQ(Parse_Reading({text, 2}), 52);
    EXPECT_EQ(Parse_Reading({text, 0}), 0);
}

// Each cycle writes all 20 registers again, also when the level stays, and
// shows the level of its own reading.
TEST_F(ControlLoop, WritesEveryCycleAndFollowsTheCurrentReadingAlone) {
    EXPECT_EQ(Run({"52000\n", "52000\n", "39000\n", "61000\n", "49999\n"}), -1);
    EXPECT_EQ(console_, START_UP + Lines("temp:52.00", LEVEL_3) + Lines("temp:52.00", LEVEL_3) +
                            Lines("temp:39.00", LEVEL_1) + Lines("temp:61.00", LEVEL_5) +
                            Lines("temp:50.00", LEVEL_2) + "Failed to open temp path!\n");
    const std::array<const Level *, 5> levels{&LEVEL_3, &LEVEL_3, &LEVEL_1, &LEVEL_5, &LEVEL_2};
    ASSERT_EQ(ends_.size(), levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        EXPECT_EQ(Fan_Board_Of(ends_[i].chip), levels[i]->board);
        EXPECT_EQ(ends_[i].counts.register_writes, 6 + 20 * (i + 1));
    }
}

// The fan first, then the bar from channel 3 up, each channel's registers
// from LEDn_ON_L to LEDn_OFF_H.
TEST_F(ControlLoop, WritesTheFanThenTheBarChannelByChannel) {
    Run({"52000\n"});
    const auto cycles = Cycle_Calls();
    ASSERT_EQ(cycles.size(), 1u);
    std::vector<Register_Write> writes;
    for (const Layer_Call &call : cycles[0]) {
        if (call.kind == Kind::WRITE_REG8) {
            writes.push_back({static_cast<uint8_t>(call.reg), static_cast<uint8_t>(call.value)});
        }
    }
    EXPECT_EQ(writes, Cycle_Writes_In_Order(LEVEL_3));
}

// A failing cycle prints neither line and touches no hardware; the loop returns -1.
TEST_F(ControlLoop, MissingZoneEndsTheLoopAtOnce) {
    EXPECT_EQ(Run_On(dir_ + "/none"), -1);
    EXPECT_EQ(console_, std::string(START_UP) + "Failed to open temp path!\n");
    EXPECT_EQ(fake_layers::counts.register_writes, 6u); // start-up's
    EXPECT_EQ(fake_layers::counts.renders, 0u);
    EXPECT_EQ(fake_layers::counts.pauses, 0u);
    EXPECT_TRUE(Cycle_Calls().empty());
}

TEST_F(ControlLoop, UnreadableZoneEndsTheLoopAtOnce) {
    fs::create_directory(path_); // reading a directory fails with EISDIR
    EXPECT_EQ(Run_On(path_), -1);
    EXPECT_EQ(console_, std::string(START_UP) + "Failed to read temp\n");
    EXPECT_EQ(fake_layers::counts.register_writes, 6u);
    EXPECT_EQ(fake_layers::counts.renders, 0u);
    EXPECT_EQ(fake_layers::counts.pauses, 0u);
    EXPECT_TRUE(Cycle_Calls().empty());
}

// After the failure nothing more reaches the chip or the strip: they keep
// what the last good cycle set.
TEST_F(ControlLoop, ZoneFailingMidRunLeavesTheLastCycleAlone) {
    EXPECT_EQ(Run({"45000\n", "45000\n"}, Zone_End::Unreadable), -1);
    EXPECT_EQ(console_, START_UP + Lines("temp:45.00", LEVEL_2) + Lines("temp:45.00", LEVEL_2) +
                            "Failed to read temp\n");
    ASSERT_EQ(ends_.size(), 2u);
    EXPECT_EQ(fake_layers::chip.bytes, ends_[1].chip.bytes);
    EXPECT_EQ(Fan_Board_Of(fake_layers::chip), LEVEL_2.board);
    EXPECT_EQ(fake_layers::counts.register_writes, 6u + 2 * 20u);
    EXPECT_EQ(fake_layers::counts.renders, 2u);
    EXPECT_EQ(Cycle_Calls().size(), 2u); // none after the last pause
}

// A short read leaves the rest of the buffer as the previous cycle's read
// filled it; only the byte read this time counts.
TEST_F(ControlLoop, ParsesOnlyTheBytesThisReadReturned) {
    Run({"00000000000000061000", "7"});
    EXPECT_EQ(console_, std::string(START_UP) + "temp:61.00\nspeed:100 %\n" +
                            "temp:0.01\nspeed:40 %\nFailed to open temp path!\n");
}

TEST_F(ControlLoop, OpensTheZoneAfreshEveryCycle) {
    // An open descriptor would keep the first text; each cycle sees the new one.
    Run({"41000\n", "56000\n"});
    EXPECT_EQ(console_, std::string(START_UP) + "temp:41.00\nspeed:50 %\n" +
                            "temp:56.00\nspeed:90 %\nFailed to open temp path!\n");
}

// Once, right after the controller's start-up (its writes and the read of
// PRE_SCALE that checks them) and before the first cycle; the record handed
// to the driver: cleared, then the strip's settings.
TEST_F(ControlLoop, StartsTheStripOnceRightAfterTheController) {
    Run({"52000\n", "52000\n"});

    EXPECT_EQ(fake_layers::counts.strip_inits, 1u);
    const auto &calls = fake_layers::calls;
    const auto init = std::find_if(calls.begin(), calls.end(),
                                   [](const Layer_Call &c) { return c.kind == Kind::STRIP_INIT; });
    ASSERT_NE(init, calls.end());
    const std::vector<Layer_Call> before(calls.begin(), init);
    EXPECT_EQ(
        Order_Of(before),
        (std::vector<Kind>{Kind::SETUP, Kind::I2C_SETUP, Kind::WRITE_REG8, Kind::READ_REG8,
                           Kind::WRITE_REG8, Kind::DELAY_US, Kind::WRITE_REG8, Kind::READ_REG8}));
    ASSERT_GE(before.size(), 2u);
    const Register_Write mode2 = golden::START_UP_WRITES.back();
    EXPECT_EQ(before[before.size() - 2],
              (Layer_Call{Kind::WRITE_REG8, fake_layers::HANDLE, mode2.reg, mode2.value,
                          before.back().console_bytes}));
    EXPECT_EQ(before.back(), (Layer_Call{Kind::READ_REG8, fake_layers::HANDLE, golden::PRE_SCALE, 0,
                                         before.back().console_bytes}));
    EXPECT_EQ(Cycle_Calls().size(), 2u);

    const ws2811_t &s = fake_layers::strip_at_init;
    EXPECT_EQ(s.render_wait_time, 0u);
    EXPECT_EQ(s.device, nullptr);
    EXPECT_EQ(s.rpi_hw, nullptr);
    EXPECT_EQ(s.freq, 800000u);
    EXPECT_EQ(s.dmanum, 10);
    const ws2811_channel_t &c = s.channel[0];
    EXPECT_EQ(c.gpionum, 12);
    EXPECT_EQ(c.invert, 0);
    EXPECT_EQ(c.count, 6);
    EXPECT_EQ(c.strip_type, 0x00080010);
    EXPECT_EQ(c.leds, nullptr);
    EXPECT_EQ(c.brightness, 200);
    EXPECT_EQ(c.gamma, nullptr);
    const ws2811_channel_t &unused = s.channel[1];
    EXPECT_EQ(unused.gpionum, 0);
    EXPECT_EQ(unused.count, 0);
    EXPECT_EQ(unused.strip_type, 0);
    EXPECT_EQ(unused.brightness, 0);
}

// Every cycle rewrites all six words before its render, so the first frame
// already shows the level and an unchanged level still sends a frame.
TEST_F(ControlLoop, RendersTheLevelColourEveryCycle) {
    Run({"52000\n", "52000\n", "45000\n", "57000\n", "60000\n"});
    const std::array<const Level *, 5> levels{&LEVEL_3, &LEVEL_3, &LEVEL_2, &LEVEL_4, &LEVEL_5};
    ASSERT_EQ(ends_.size(), levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        EXPECT_EQ(ends_[i].counts.renders, i + 1);
        EXPECT_EQ(ends_[i].frame, All_Leds(*levels[i]->colour));
    }
}

// Below 40 degrees every LED takes three fresh values from the unseeded
// generator (red, green, blue); other levels draw none, so the sequence
// resumes where it stood.
TEST_F(ControlLoop, DrawsEighteenRandomValuesOnlyAtTheCoolestLevel) {
    Run({"30000\n", "52000\n", "-5000\n"});

    ASSERT_EQ(ends_.size(), 3u);
    EXPECT_EQ(ends_[0].frame, golden::RANDOM_COLOURS[0]);
    EXPECT_EQ(ends_[1].frame, All_Leds(*LEVEL_3.colour));
    EXPECT_EQ(ends_[2].frame, golden::RANDOM_COLOURS[1]);
    EXPECT_EQ(std::rand(), golden::RAND_AFTER_TWO_FRAMES);
}

// A strip that does not start is reported once; the fan and the console go
// on, and the strip is left alone: no colour write, no render, no draw.
TEST_F(ControlLoop, FailedStripStartLeavesTheStripAlone) {
    fake_layers::strip_init_result = WS2811_ERROR_HW_NOT_SUPPORTED;
    EXPECT_EQ(Run({"30000\n", "52000\n"}), -1);

    const std::string start_up = START_UP + std::string("Failed to initialize WS281X LEDs \n");
    const std::string cycle_1 = Lines("temp:30.00", LEVEL_1);
    const std::string cycle_2 = Lines("temp:52.00", LEVEL_3);
    EXPECT_EQ(console_, start_up + cycle_1 + cycle_2 + "Failed to open temp path!\n");
    EXPECT_EQ(fake_layers::counts.renders, 0u);
    ASSERT_EQ(ends_.size(), 2u);
    EXPECT_EQ(Fan_Board_Of(ends_[0].chip), LEVEL_1.board);
    EXPECT_EQ(Fan_Board_Of(ends_[1].chip), LEVEL_3.board);
    const auto cycles = Cycle_Calls();
    ASSERT_EQ(cycles.size(), 2u);
    Expect_Cycle_Order(cycles[0], start_up.size() + cycle_1.size(), false);
    Expect_Cycle_Order(cycles[1], start_up.size() + cycle_1.size() + cycle_2.size(), false);
    EXPECT_EQ(std::rand(), golden::FIRST_RAND);
}

} // namespace
