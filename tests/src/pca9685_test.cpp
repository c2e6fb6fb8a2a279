#include "console_capture.h"
#include "fake_layers.h"
#include "pca9685.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using Kind = Layer_Call::Kind;
using Writes = std::vector<Register_Write>;

constexpr int MODE1 = 0x00;
constexpr int MODE2 = 0x01;
constexpr int PRE_SCALE = 0xFE;
constexpr int H = fake_layers::HANDLE;

class Pca9685 : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
    }
};

struct Init_Case {
    int mode1_read_back;
    Writes writes; // after the read
};

void PrintTo(const Init_Case &c, std::ostream *os) {
    *os << "MODE1 " << c.mode1_read_back;
}

class Pca9685_Init_Bytes : public Pca9685, public ::testing::WithParamInterface<Init_Case> {};

// One read and six writes, the pause between restoring MODE1 and RESTART;
// SLEEP is set and RESTART cleared around the PRE_SCALE write.
TEST_P(Pca9685_Init_Bytes, OneReadSixWritesAndThePause) {
    fake_layers::mode1_read_value = GetParam().mode1_read_back;
    Console_Capture console;
    PCA9685_Init(100);

    const auto &w = GetParam().writes;
    const std::vector<Layer_Call> expected{
        {Kind::SETUP, 0, 0, 0, 0},
        {Kind::I2C_SETUP, 0x7F, 0, 0, 0},
        {Kind::WRITE_REG8, H, MODE1, 0x00, 12},
        {Kind::READ_REG8, H, MODE1, 0, 12},
        {Kind::WRITE_REG8, H, w[0].reg, w[0].value, 12},
        {Kind::WRITE_REG8, H, w[1].reg, w[1].value, 12},
        {Kind::WRITE_REG8, H, w[2].reg, w[2].value, 12},
        {Kind::DELAY_US, 0, 200, 0, 12},
        {Kind::WRITE_REG8, H, w[3].reg, w[3].value, 12},
        {Kind::WRITE_REG8, H, w[4].reg, w[4].value, 12},
    };
    EXPECT_EQ(fake_layers::calls, expected);
    EXPECT_EQ(console.Text(), "dev_addr:3\r\n");
    EXPECT_EQ(i2c_fd, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Mode1ReadBack, Pca9685_Init_Bytes,
    ::testing::Values(
        Init_Case{0x00,
                  {{MODE1, 0x10}, {PRE_SCALE, 60}, {MODE1, 0x00}, {MODE1, 0x80}, {MODE2, 0x04}}},
        // Power-on value: ALLCALL and SLEEP.
        Init_Case{0x11,
                  {{MODE1, 0x11}, {PRE_SCALE, 60}, {MODE1, 0x11}, {MODE1, 0x91}, {MODE2, 0x04}}},
        // RESTART and AI set: RESTART is cleared for the sleep, AI kept.
        Init_Case{0xA1,
                  {{MODE1, 0x31}, {PRE_SCALE, 60}, {MODE1, 0xA1}, {MODE1, 0xA1}, {MODE2, 0x04}}},
        // A failed read (-1) counts as the 0x00 just written: its low 8 bits
        // would leave SLEEP and EXTCLK set.
        Init_Case{-1,
                  {{MODE1, 0x10}, {PRE_SCALE, 60}, {MODE1, 0x00}, {MODE1, 0x80}, {MODE2, 0x04}}}),
    [](const auto &info) {
        const int read_back = info.param.mode1_read_back;
        return read_back < 0 ? std::string("failed_read") : "mode1_" + std::to_string(read_back);
    });

TEST(Pca9685_Prescale, StaysWithinPreScaleRange) {
    EXPECT_EQ(PCA9685_Prescale(100), 60);
    EXPECT_EQ(PCA9685_Prescale(1526), 3);   // 3.0 exactly would be 1525.9 Hz
    EXPECT_EQ(PCA9685_Prescale(1000), 5);   // 5.10 is cut, not rounded
    EXPECT_EQ(PCA9685_Prescale(100000), 3); // faster than the chip can go
    EXPECT_EQ(PCA9685_Prescale(24), 253);
    EXPECT_EQ(PCA9685_Prescale(23), 255); // 264.4 does not fit
    EXPECT_EQ(PCA9685_Prescale(1), 255);
    EXPECT_EQ(PCA9685_Prescale(0), 255);
}

struct Pwm_Case {
    uint8_t channel;
    uint32_t on;
    uint32_t off;
    Writes writes;
};

void PrintTo(const Pwm_Case &c, std::ostream *os) {
    *os << "channel " << int{c.channel};
}

class Pca9685_SetPWM_Bytes : public Pca9685, public ::testing::WithParamInterface<Pwm_Case> {};

TEST_P(Pca9685_SetPWM_Bytes, FourSingleRegisterWrites) {
    PCA9685_SetPWM(GetParam().channel, GetParam().on, GetParam().off);
    EXPECT_EQ(fake_layers::Writes_From(), GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, Pca9685_SetPWM_Bytes,
    ::testing::Values(Pwm_Case{7, 0, 2252, {{34, 0x00}, {35, 0x00}, {36, 0xCC}, {37, 0x08}}},
                      Pwm_Case{3, 0, 4096, {{18, 0x00}, {19, 0x00}, {20, 0x00}, {21, 0x10}}},
                      Pwm_Case{5, 4096, 0, {{26, 0x00}, {27, 0x10}, {28, 0x00}, {29, 0x00}}},
                      Pwm_Case{4, 0, 3968, {{22, 0x00}, {23, 0x00}, {24, 0x80}, {25, 0x0F}}},
                      Pwm_Case{0, 0x123, 0xABC, {{6, 0x23}, {7, 0x01}, {8, 0xBC}, {9, 0x0A}}},
                      Pwm_Case{15, 0, 4095, {{66, 0x00}, {67, 0x00}, {68, 0xFF}, {69, 0x0F}}}),
    [](const auto &info) {
        const Pwm_Case &c = info.param;
        return "channel" + std::to_string(c.channel) + "_" + std::to_string(c.on) + "_" +
               std::to_string(c.off);
    });

// The fan's pair on channel 7, then the bar on channels 3 to 6 (nothing for a
// speed without a pattern).
struct Speed_Case {
    int32_t speed;
    uint32_t fan_off;
    std::vector<std::pair<uint32_t, uint32_t>> bar;
};

Writes Pair_Writes(int channel, uint32_t on, uint32_t off) {
    const int reg = 6 + 4 * channel;
    return {{reg, static_cast<int>(on & 0xFF)},
            {reg + 1, static_cast<int>(on >> 8)},
            {reg + 2, static_cast<int>(off & 0xFF)},
            {reg + 3, static_cast<int>(off >> 8)}};
}

void PrintTo(const Speed_Case &c, std::ostream *os) {
    *os << "speed " << c.speed;
}

class Pca9685_Speed : public Pca9685, public ::testing::WithParamInterface<Speed_Case> {};

TEST_P(Pca9685_Speed, FanOffCountAndIndicatorBar) {
    Set_Fan_Speed(GetParam().speed);
    Show_Fan_Speed(GetParam().speed);

    Writes expected = Pair_Writes(7, 0, GetParam().fan_off);
    for (size_t i = 0; i < GetParam().bar.size(); ++i) {
        const auto [on, off] = GetParam().bar[i];
        const Writes pair = Pair_Writes(3 + static_cast<int>(i), on, off);
        expected.insert(expected.end(), pair.begin(), pair.end());
    }
    EXPECT_EQ(fake_layers::Writes_From(), expected);
}

constexpr std::pair<uint32_t, uint32_t> OFF{0, 4096};
constexpr std::pair<uint32_t, uint32_t> ON{4096, 0};
constexpr std::pair<uint32_t, uint32_t> DIM{0, 3968};

INSTANTIATE_TEST_SUITE_P(Speeds, Pca9685_Speed,
                         ::testing::Values(Speed_Case{0, 1023, {}},
                                           Speed_Case{40, 2252, {OFF, DIM, ON, ON}},
                                           Speed_Case{50, 2559, {OFF, OFF, ON, ON}},
                                           Speed_Case{60, 2866, {}},
                                           Speed_Case{75, 3327, {OFF, OFF, OFF, ON}},
                                           Speed_Case{90, 3788, {OFF, OFF, OFF, DIM}},
                                           Speed_Case{100, 4095, {OFF, OFF, OFF, OFF}},
                                           // Clamped to 100, never the full-off flag.
                                           Speed_Case{101, 4095, {}}, Speed_Case{1000000, 4095, {}},
                                           Speed_Case{-1, 4095, {}}),
                         [](const auto &info) {
                             const int32_t speed = info.param.speed;
                             return (speed < 0 ? "minus" : "") + std::to_string(std::abs(speed));
                         });

TEST_F(Pca9685, SameSpeedTwiceWritesSameBytesTwice) {
    Set_Fan_Speed(75);
    Show_Fan_Speed(75);
    const Writes once = fake_layers::Writes_From();
    Set_Fan_Speed(75);
    Show_Fan_Speed(75);
    const Writes twice = fake_layers::Writes_From(fake_layers::calls.size() / 2);
    EXPECT_EQ(once.size(), 20u);
    EXPECT_EQ(once, twice);
}

} // namespace
