#include "console_capture.h"
#include "control_loop.h"
#include "fake_layers.h"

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
constexpr size_t INIT_CALLS = 11;  // setup, open, 1 read, 6 writes, 1 pause, strip start-up
constexpr size_t CYCLE_CALLS = 22; // 20 writes, render, pause

// One cycle's 20 writes: the fan's LED7_ON_L..OFF_H (34-37), then the bar's
// channels 3 to 6 (18-33), each as its four register bytes.
using Pair_Bytes = std::array<int, 4>;
constexpr Pair_Bytes OFF{0x00, 0x00, 0x00, 0x10}; // (0, 4096): full-off flag
constexpr Pair_Bytes ON{0x00, 0x10, 0x00, 0x00};  // (4096, 0): full-on flag
constexpr Pair_Bytes DIM{0x00, 0x00, 0x80, 0x0F}; // (0, 3968)

std::vector<Register_Write> Cycle(Pair_Bytes fan, std::array<Pair_Bytes, 4> bar) {
    std::vector<Register_Write> writes;
    const auto add = [&](int first_reg, const Pair_Bytes &bytes) {
        for (int i = 0; i < 4; ++i) {
            writes.push_back({first_reg + i, bytes[static_cast<size_t>(i)]});
        }
    };
    add(34, fan);
    for (int channel = 0; channel < 4; ++channel) {
        add(18 + 4 * channel, bar[static_cast<size_t>(channel)]);
    }
    return writes;
}

const std::vector<Register_Write> LEVEL_1 = Cycle({0x00, 0x00, 0xCC, 0x08}, {OFF, DIM, ON, ON});
const std::vector<Register_Write> LEVEL_2 = Cycle({0x00, 0x00, 0xFF, 0x09}, {OFF, OFF, ON, ON});
const std::vector<Register_Write> LEVEL_3 = Cycle({0x00, 0x00, 0xFF, 0x0C}, {OFF, OFF, OFF, ON});
const std::vector<Register_Write> LEVEL_4 = Cycle({0x00, 0x00, 0xCC, 0x0E}, {OFF, OFF, OFF, DIM});
const std::vector<Register_Write> LEVEL_5 = Cycle({0x00, 0x00, 0xFF, 0x0F}, {OFF, OFF, OFF, OFF});

// The thermal-zone file takes the next text of a list at every pause and
// disappears after the last, which ends the loop.
class Control_Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
        char dir[] = "/tmp/coolboard-zone-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/temp";
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }

    void Write_Zone(const std::string &text) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    }

    int Run(const std::vector<std::string> &texts) {
        size_t next = 0;
        Write_Zone(texts[next++]);
        fake_layers::on_delay = [&](unsigned) {
            if (next < texts.size()) {
                Write_Zone(texts[next++]);
            } else {
                fs::remove(path_);
            }
        };
        return Run_Control_Loop(path_.c_str());
    }

    std::string dir_;
    std::string path_;
};

struct Reading_Case {
    std::string text;
    std::string temp_line;
    int32_t speed;
    const std::vector<Register_Write> &writes;
};

void PrintTo(const Reading_Case &c, std::ostream *os) {
    *os << ::testing::PrintToString(c.text) << " gives " << c.temp_line;
}

class Control_Loop_Reading : public Control_Loop,
                             public ::testing::WithParamInterface<Reading_Case> {};

// One cycle: both lines before the first write, then the fan and the bar in
// 20 single-register writes, then the one-second pause.
TEST_P(Control_Loop_Reading, PrintsBothLinesThenWritesTwentyRegisters) {
    const Reading_Case &c = GetParam();
    Console_Capture console;
    EXPECT_EQ(Run({c.text}), -1);

    const std::string cycle = c.temp_line + "\nspeed:" + std::to_string(c.speed) + " %\n";
    EXPECT_EQ(console.Text(), START_UP + cycle + "Failed to open temp path!\n");

    const auto &calls = fake_layers::calls;
    ASSERT_EQ(calls.size(), INIT_CALLS + CYCLE_CALLS);
    EXPECT_EQ(fake_layers::Writes_From(INIT_CALLS), c.writes);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(calls[INIT_CALLS + i].console_bytes, cycle.size() + sizeof START_UP - 1);
    }
    EXPECT_EQ(calls[INIT_CALLS + 20].kind, Kind::STRIP_RENDER);
    EXPECT_EQ(calls.back(), (Layer_Call{Kind::DELAY_MS, 0, 1000, 0, calls.back().console_bytes}));
}

INSTANTIATE_TEST_SUITE_P(
    Readings, Control_Loop_Reading,
    ::testing::Values(
        // Each band holds its lower bound; just below prints the rounded bound.
        Reading_Case{"39999\n", "temp:40.00", 40, LEVEL_1},
        Reading_Case{"40000\n", "temp:40.00", 50, LEVEL_2},
        Reading_Case{"49999\n", "temp:50.00", 50, LEVEL_2},
        Reading_Case{"50000\n", "temp:50.00", 75, LEVEL_3},
        Reading_Case{"52000\n", "temp:52.00", 75, LEVEL_3},
        Reading_Case{"54999\n", "temp:55.00", 75, LEVEL_3},
        Reading_Case{"55000\n", "temp:55.00", 90, LEVEL_4},
        Reading_Case{"59999\n", "temp:60.00", 90, LEVEL_4},
        Reading_Case{"60000\n", "temp:60.00", 100, LEVEL_5},
        // Single precision: as floats 30.015 and 20.015 lie just below and print
        // .01; as doubles both would print .02.
        Reading_Case{"30015\n", "temp:30.01", 40, LEVEL_1},
        Reading_Case{"20015\n", "temp:20.01", 40, LEVEL_1},
        Reading_Case{"-5000\n", "temp:-5.00", 40, LEVEL_1},
        Reading_Case{" \t+45000\n", "temp:45.00", 50, LEVEL_2},
        Reading_Case{"52000 junk", "temp:52.00", 75, LEVEL_3},
        Reading_Case{"hot\n", "temp:0.00", 40, LEVEL_1},
        Reading_Case{"- 52000\n", "temp:0.00", 40, LEVEL_1},
        Reading_Case{"", "temp:0.00", 40, LEVEL_1},
        // Only 20 bytes are read: the digits after them do not count.
        Reading_Case{"000000000000000610009999", "temp:61.00", 100, LEVEL_5},
        // Beyond the 32-bit range the reading holds at its limits.
        Reading_Case{"99999999999999999999", "temp:2147483.75", 100, LEVEL_5},
        Reading_Case{"-99999999999999999999", "temp:-2147483.75", 40, LEVEL_1}),
    [](const auto &info) {
        std::string name = std::to_string(info.index) + "_";
        for (char c : info.param.text) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(Parse_Reading, SaturatesAtTheLimitsOfThe32BitRange) {
    const auto parse = [](std::string_view s) { return Parse_Reading({s.data(), s.size()}); };
    EXPECT_EQ(parse("2147483647"), 2147483647);
    EXPECT_EQ(parse("2147483648"), 2147483647);
    EXPECT_EQ(parse("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(parse("-2147483649"), -2147483647 - 1);
    EXPECT_EQ(parse("+0052000"), 52000);
    EXPECT_EQ(parse("\v\f\r\n 7"), 7);
    EXPECT_EQ(parse("--7"), 0);
}

TEST(Parse_Reading, SeesOnlyTheBytesItIsGiven) {
    const char text[] = "52000";
    EXPECT_EQ(Parse_Reading({text, 2}), 52);
    EXPECT_EQ(Parse_Reading({text, 0}), 0);
}

TEST_F(Control_Loop, WritesEveryCycleAndFollowsTheCurrentReadingAlone) {
    Console_Capture console;
    EXPECT_EQ(Run({"52000\n", "52000\n", "39000\n", "61000\n", "49999\n"}), -1);
    EXPECT_EQ(console.Text(), std::string(START_UP) + "temp:52.00\nspeed:75 %\n"
                                                      "temp:52.00\nspeed:75 %\n"
                                                      "temp:39.00\nspeed:40 %\n"
                                                      "temp:61.00\nspeed:100 %\n"
                                                      "temp:50.00\nspeed:50 %\n"
                                                      "Failed to open temp path!\n");
    std::vector<Register_Write> expected;
    for (const auto *level : {&LEVEL_3, &LEVEL_3, &LEVEL_1, &LEVEL_5, &LEVEL_2}) {
        expected.insert(expected.end(), level->begin(), level->end());
    }
    EXPECT_EQ(fake_layers::Writes_From(INIT_CALLS), expected);
}

// A failing cycle prints neither line and writes nothing; the loop returns -1.
TEST_F(Control_Loop, MissingZoneEndsTheLoopAtOnce) {
    Console_Capture console;
    EXPECT_EQ(Run_Control_Loop((dir_ + "/none").c_str()), -1);
    EXPECT_EQ(console.Text(), std::string(START_UP) + "Failed to open temp path!\n");
    EXPECT_EQ(fake_layers::calls.size(), INIT_CALLS);
}

TEST_F(Control_Loop, UnreadableZoneEndsTheLoopAtOnce) {
    fs::create_directory(path_); // reading a directory fails with EISDIR
    Console_Capture console;
    EXPECT_EQ(Run_Control_Loop(path_.c_str()), -1);
    EXPECT_EQ(console.Text(), std::string(START_UP) + "Failed to read temp\n");
    EXPECT_EQ(fake_layers::calls.size(), INIT_CALLS);
}

TEST_F(Control_Loop, ZoneFailingMidRunLeavesTheLastCycleAlone) {
    Console_Capture console;
    size_t cycles = 0;
    Write_Zone("45000\n");
    fake_layers::on_delay = [&](unsigned) {
        if (++cycles == 2) {
            fs::remove(path_);
            fs::create_directory(path_);
        }
    };
    EXPECT_EQ(Run_Control_Loop(path_.c_str()), -1);
    EXPECT_EQ(console.Text(), std::string(START_UP) +
                                  "temp:45.00\nspeed:50 %\ntemp:45.00\nspeed:50 %\n"
                                  "Failed to read temp\n");
    EXPECT_EQ(fake_layers::calls.size(), INIT_CALLS + 2 * CYCLE_CALLS);
    EXPECT_EQ(fake_layers::calls.back().kind, Kind::DELAY_MS);
}

// A short read leaves the rest of the buffer as the previous cycle's read
// filled it; only the byte read this time counts.
TEST_F(Control_Loop, ParsesOnlyTheBytesThisReadReturned) {
    Console_Capture console;
    Run({"00000000000000061000", "7"});
    EXPECT_EQ(console.Text(), std::string(START_UP) + "temp:61.00\nspeed:100 %\n" +
                                  "temp:0.01\nspeed:40 %\nFailed to open temp path!\n");
}

TEST_F(Control_Loop, OpensTheZoneAfreshEveryCycle) {
    // An open descriptor would keep the first text; each cycle sees the new one.
    Console_Capture console;
    Run({"41000\n", "56000\n"});
    EXPECT_EQ(console.Text(), std::string(START_UP) + "temp:41.00\nspeed:50 %\n" +
                                  "temp:56.00\nspeed:90 %\nFailed to open temp path!\n");
}

// The record handed to the driver: cleared, then the strip's settings.
TEST_F(Control_Loop, StartsTheStripOnceRightAfterTheController) {
    Console_Capture console;
    Run({"52000\n", "52000\n"});

    const auto &calls = fake_layers::calls;
    EXPECT_EQ(calls[INIT_CALLS - 2].kind, Kind::WRITE_REG8); // MODE2, the controller's last
    EXPECT_EQ(calls[INIT_CALLS - 1].kind, Kind::STRIP_INIT);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const Layer_Call &c) { return c.kind == Kind::STRIP_INIT; }),
              1);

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
TEST_F(Control_Loop, RendersTheLevelColourEveryCycle) {
    Console_Capture console;
    Run({"52000\n", "52000\n", "45000\n", "57000\n", "60000\n"});
    const std::vector<Frame> expected{
        Frame{0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00},
        Frame{0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00},
        Frame{0xFF7F00, 0xFF7F00, 0xFF7F00, 0xFF7F00, 0xFF7F00, 0xFF7F00},
        Frame{0x007FFF, 0x007FFF, 0x007FFF, 0x007FFF, 0x007FFF, 0x007FFF},
        Frame{0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}};
    EXPECT_EQ(fake_layers::frames, expected);
}

// Below 40 degrees every LED takes three fresh values from the unseeded
// generator (red, green, blue); other levels draw none, so the sequence
// resumes where it stood.
TEST_F(Control_Loop, DrawsEighteenRandomValuesOnlyAtTheCoolestLevel) {
    std::srand(1); // the sequence of a generator that was never seeded
    std::vector<ws2811_led_t> expected;
    for (int led = 0; led < 12; ++led) {
        const int red = std::rand() % 256;
        const int green = std::rand() % 256;
        const int blue = std::rand() % 256;
        expected.push_back(static_cast<ws2811_led_t>(red << 16 | green << 8 | blue));
    }
    const int next_draw = std::rand();

    std::srand(1);
    Console_Capture console;
    Run({"30000\n", "52000\n", "-5000\n"});

    ASSERT_EQ(fake_layers::frames.size(), 3u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 6, fake_layers::frames[0].begin()));
    EXPECT_TRUE(std::equal(expected.begin() + 6, expected.end(), fake_layers::frames[2].begin()));
    EXPECT_EQ(std::rand(), next_draw);
}

// A strip that does not start is reported once; the fan and the console go
// on, and the strip is left alone: no colour write, no render, no draw.
TEST_F(Control_Loop, FailedStripStartLeavesTheStripAlone) {
    fake_layers::strip_init_result = WS2811_ERROR_HW_NOT_SUPPORTED;
    std::srand(1);
    const int first_draw = std::rand();
    std::srand(1);

    Console_Capture console;
    EXPECT_EQ(Run({"30000\n", "52000\n"}), -1);

    EXPECT_EQ(console.Text(), std::string(START_UP) +
                                  "Failed to initialize WS281X LEDs \n"
                                  "temp:30.00\nspeed:40 %\ntemp:52.00\nspeed:75 %\n"
                                  "Failed to open temp path!\n");
    EXPECT_TRUE(fake_layers::frames.empty());
    std::vector<Register_Write> expected = LEVEL_1;
    expected.insert(expected.end(), LEVEL_3.begin(), LEVEL_3.end());
    EXPECT_EQ(fake_layers::Writes_From(INIT_CALLS), expected);
    EXPECT_EQ(std::rand(), first_draw);
}

} // namespace
