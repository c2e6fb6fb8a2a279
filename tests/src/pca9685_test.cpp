#include "chip_view.h"
#include "console_capture.h"
#include "fake_layers.h"
#include "golden.h"
#include "pca9685.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Kind = Layer_Call::Kind;
using Writes = std::vector<Register_Write>;
using golden::MODE1;
using golden::MODE2;
using golden::PRE_SCALE;

constexpr int H = fake_layers::HANDLE;

// The controller at power-on, with the handle PCA9685_Init keeps.
class Pca9685 : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
        i2c_fd = fake_layers::HANDLE;
    }
};

// Every channel register holds a byte no setting uses, so that each write
// to one shows in the chip.
class Pca9685Channels : public Pca9685 {
  protected:
    void SetUp() override {
        Pca9685::SetUp();
        for (int reg = golden::LED0_ON_L; reg <= golden::LED15_OFF_H; ++reg) {
            fake_layers::chip.bytes[static_cast<size_t>(reg)] = 0xEE;
        }
        before_ = fake_layers::chip;
    }

    Writes Changed() const {
        return Changed_Registers(before_, fake_layers::chip);
    }

    PCA9685_Registers before_{};
};

struct Init_Case {
    const char *name;
    std::optional<int> mode1_read; // none: the chip answers with its own MODE1
    std::array<Register_Write, 6> writes;
};

void PrintTo(const Init_Case &c, std::ostream *os) {
    *os << c.name;
}

class Pca9685InitBytes : public Pca9685, public ::testing::WithParamInterface<Init_Case> {};

// A read of MODE1 (a second when it is not 0x00: one corrupt byte is not
// believed) and six writes, in this order, the pause between restoring MODE1
// and RESTART; SLEEP is set and RESTART cleared around the PRE_SCALE write,
// which one read checks at the end.
TEST_P(Pca9685InitBytes, ReadsSixWritesAndThePause) {
    fake_layers::mode1_result = GetParam().mode1_read;
    fake_layers::record_calls = true;
    std::string console;
    {
        Console_Capture capture;
        PCA9685_Init(100);
        console = capture.Text();
    }

    const auto &w = GetParam().writes;
    const auto write = [](const Register_Write &rw) {
        return Layer_Call{Kind::WRITE_REG8, H, rw.reg, rw.value, 12};
    };
    const Layer_Call read_mode1{Kind::READ_REG8, H, MODE1, 0, 12};
    std::vector<Layer_Call> expected{
        {Kind::SETUP, 0, 0, 0, 0},
        {Kind::I2C_SETUP, golden::PCA9685_ADDRESS, 0, 0, 0},
        write(w[0]),
        read_mode1,
    };
    if (GetParam().mode1_read > 0) {
        expected.push_back(read_mode1);
    }
    for (const Layer_Call &call : std::vector<Layer_Call>{
             write(w[1]),
             write(w[2]),
             write(w[3]),
             {Kind::DELAY_US, 0, golden::START_UP_PAUSE_US, 0, 12},
             write(w[4]),
             write(w[5]),
             {Kind::READ_REG8, H, PRE_SCALE, 0, 12},
         }) {
        expected.push_back(call);
    }
    EXPECT_EQ(fake_layers::calls, expected);
    EXPECT_EQ(console, "dev_addr:3\r\n");
    EXPECT_EQ(i2c_fd, 3);
}

INSTANTIATE_TEST_SUITE_P(Mode1ReadBack, Pca9685InitBytes,
                         ::testing::Values(
                             // MODE1 as the first write left it.
                             Init_Case{"ChipReadsBack0x00", std::nullopt, golden::START_UP_WRITES},
                             // Power-on value, as when the first write failed: ALLCALL
                             // is kept, SLEEP is not written back.
                             Init_Case{"Mode1Is0x11",
                                       0x11,
                                       {{{MODE1, 0x00},
                                         {MODE1, 0x11},
                                         {PRE_SCALE, 60},
                                         {MODE1, 0x01},
                                         {MODE1, 0x81},
                                         {MODE2, 0x04}}}},
                             // RESTART and AI set: RESTART is cleared, AI kept.
                             Init_Case{"Mode1Is0xA1",
                                       0xA1,
                                       {{{MODE1, 0x00},
                                         {MODE1, 0x31},
                                         {PRE_SCALE, 60},
                                         {MODE1, 0x21},
                                         {MODE1, 0xA1},
                                         {MODE2, 0x04}}}},
                             // Reads that come back wrong: EXTCLK is never written, or
                             // it would stay latched until power-off, nor SUB1 to
                             // SUB3, or the chip would answer three more addresses.
                             Init_Case{"Mode1Is0xFF",
                                       0xFF,
                                       {{{MODE1, 0x00},
                                         {MODE1, 0x31},
                                         {PRE_SCALE, 60},
                                         {MODE1, 0x21},
                                         {MODE1, 0xA1},
                                         {MODE2, 0x04}}}},
                             Init_Case{"Mode1Is0x40", 0x40, golden::START_UP_WRITES},
                             Init_Case{"Mode1Is0x51",
                                       0x51,
                                       {{{MODE1, 0x00},
                                         {MODE1, 0x11},
                                         {PRE_SCALE, 60},
                                         {MODE1, 0x01},
                                         {MODE1, 0x81},
                                         {MODE2, 0x04}}}},
                             // A failed read (-1) counts as the 0x00 just written.
                             Init_Case{"FailedRead",
                                       -1,
                                       {{{MODE1, 0x00},
                                         {MODE1, 0x10},
                                         {PRE_SCALE, 60},
                                         {MODE1, 0x00},
                                         {MODE1, 0x80},
                                         {MODE2, 0x04}}}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The chip runs at 100 Hz with totem-pole outputs, also after a failed read
// of MODE1; no channel is written.
TEST_F(Pca9685, InitLeavesTheChipAwakeAt100HzWithEveryChannelAsAtPowerOn) {
    for (const std::optional<int> mode1_read : {std::optional<int>{}, std::optional<int>{-1}}) {
        SCOPED_TRACE(mode1_read ? "failed read" : "the chip's own MODE1");
        fake_layers::Reset();
        fake_layers::read_result = mode1_read;
        {
            Console_Capture capture;
            PCA9685_Init(100);
        }
        const PCA9685_Registers &chip = fake_layers::chip;
        EXPECT_EQ(chip.bytes[MODE2], 0x04);
        EXPECT_FALSE(PCA9685_Asleep(chip));
        EXPECT_NEAR(PCA9685_Frequency_Hz(chip), golden::PWM_HZ, 0.005);
        // RESTART reads 0: the sleep found every channel held off, as at
        // power-on, so there was no restart to make.
        EXPECT_EQ(Changed_Registers(PCA9685_Power_On(), chip),
                  (Writes{{MODE1, 0x00}, {PRE_SCALE, 60}}));
        EXPECT_EQ(fake_layers::counts.register_reads, 2u); // MODE1, then PRE_SCALE
        EXPECT_EQ(fake_layers::counts.register_writes, 6u);
    }
}

// Whatever byte the read of MODE1 brings back, on a chip at its power-on
// values, the chip ends up running at 100 Hz: no SLEEP, no EXTCLK latched,
// no restart pending.
TEST_F(Pca9685, ConfigureLeavesTheChipRunningWhateverTheReadBringsBack) {
    for (int mode1_read = -1; mode1_read <= 0xFF; ++mode1_read) {
        SCOPED_TRACE("MODE1 read as " + std::to_string(mode1_read));
        fake_layers::chip = PCA9685_Power_On();
        fake_layers::read_result = mode1_read;
        const Bus_Writes writes = PCA9685_Configure(100);
        EXPECT_EQ(writes.failed, 0u);
        EXPECT_EQ(PCA9685_No_PWM(fake_layers::chip), nullptr);
        EXPECT_NEAR(PCA9685_Frequency_Hz(fake_layers::chip), golden::PWM_HZ, 0.005);
    }
}

// A power-on chip whose first write, MODE1 <- 0x00, is lost reads back 0x11:
// it still ends up awake at 100 Hz.
TEST_F(Pca9685, ConfigureWakesAPowerOnChipWhoseFirstWriteFailed) {
    fake_layers::failing_write = 1;
    const Bus_Writes writes = PCA9685_Configure(100);
    EXPECT_EQ(writes.failed, 1u);
    EXPECT_EQ(writes.first_error, EREMOTEIO);
    EXPECT_EQ(fake_layers::chip.bytes[MODE1], 0x01); // ALLCALL, as at power-on
    EXPECT_EQ(PCA9685_No_PWM(fake_layers::chip), nullptr);
    EXPECT_EQ(fake_layers::chip.bytes[PRE_SCALE], 60);
}

TEST(Pca9685Prescale, StaysWithinPreScaleRange) {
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
    uint8_t led_on_l; // the channel's first register
    Channel_Bytes bytes;
};

void PrintTo(const Pwm_Case &c, std::ostream *os) {
    *os << "channel " << int{c.channel};
}

class Pca9685SetPWMBytes : public Pca9685Channels,
                           public ::testing::WithParamInterface<Pwm_Case> {};

// The channel's four registers take the pair, in four transfers; no other
// register changes.
TEST_P(Pca9685SetPWMBytes, FourSingleRegisterWrites) {
    const Pwm_Case &c = GetParam();
    PCA9685_SetPWM(c.channel, c.on, c.off);
    EXPECT_EQ(Changed(), Register_Run(c.led_on_l, c.bytes));
    EXPECT_EQ(fake_layers::counts.register_writes, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, Pca9685SetPWMBytes,
    ::testing::Values(Pwm_Case{7, 0, 2252, golden::LED7_ON_L, golden::FAN_40.bytes},
                      Pwm_Case{3, 0, 4096, golden::LED3_ON_L, golden::HELD_OFF},
                      Pwm_Case{5, 4096, 0, golden::LED5_ON_L, golden::HELD_ON},
                      Pwm_Case{4, 0, 3968, golden::LED4_ON_L, golden::DIMMED},
                      Pwm_Case{0, 0x123, 0xABC, golden::LED0_ON_L, {0x23, 0x01, 0xBC, 0x0A}},
                      Pwm_Case{15, 0, 4095, golden::LED15_ON_L, golden::FAN_100.bytes}),
    [](const auto &info) {
        const Pwm_Case &c = info.param;
        return "Channel" + std::to_string(c.channel) + "On" + std::to_string(c.on) + "Off" +
               std::to_string(c.off);
    });

// What Set_Fan_Speed and then Show_Fan_Speed change on the chip: the fan's
// channel 7 always, the bar's channels 3 to 6 only for a speed with a pattern.
struct Speed_Case {
    int32_t speed;
    Writes changed;
};

void PrintTo(const Speed_Case &c, std::ostream *os) {
    *os << "speed " << c.speed;
}

Writes Fan_Alone(const Fan_Setting &fan) {
    return Register_Run(golden::LED7_ON_L, fan.bytes);
}

Writes Bar_And_Fan(const Level &level) {
    return Register_Run(golden::LED3_ON_L, level.board.registers);
}

class Pca9685Speed : public Pca9685Channels, public ::testing::WithParamInterface<Speed_Case> {};

TEST_P(Pca9685Speed, FanOffCountAndIndicatorBar) {
    Set_Fan_Speed(GetParam().speed);
    Show_Fan_Speed(GetParam().speed);
    EXPECT_EQ(Changed(), GetParam().changed);
    EXPECT_EQ(fake_layers::counts.register_writes, GetParam().changed.size());
}

INSTANTIATE_TEST_SUITE_P(Speeds, Pca9685Speed,
                         ::testing::Values(Speed_Case{0, Fan_Alone(golden::FAN_0)},
                                           Speed_Case{40, Bar_And_Fan(golden::LEVELS[0])},
                                           Speed_Case{50, Bar_And_Fan(golden::LEVELS[1])},
                                           Speed_Case{60, Fan_Alone(golden::FAN_60)},
                                           Speed_Case{75, Bar_And_Fan(golden::LEVELS[2])},
                                           Speed_Case{90, Bar_And_Fan(golden::LEVELS[3])},
                                           Speed_Case{100, Bar_And_Fan(golden::LEVELS[4])},
                                           // Clamped to 100, never the full-off flag.
                                           Speed_Case{101, Fan_Alone(golden::FAN_100)},
                                           Speed_Case{1000000, Fan_Alone(golden::FAN_100)},
                                           Speed_Case{-1, Fan_Alone(golden::FAN_100)}),
                         [](const auto &info) {
                             const int32_t speed = info.param.speed;
                             return (speed < 0 ? "SpeedMinus" : "Speed") +
                                    std::to_string(std::abs(speed));
                         });

TEST_F(Pca9685Channels, SameSpeedTwiceWritesSameBytesTwice) {
    Set_Fan_Speed(75);
    Show_Fan_Speed(75);
    const Writes once = Changed();
    fake_layers::chip = before_;
    Set_Fan_Speed(75);
    Show_Fan_Speed(75);
    EXPECT_EQ(once, Bar_And_Fan(golden::LEVELS[2]));
    EXPECT_EQ(Changed(), once);
    EXPECT_EQ(fake_layers::counts.register_writes, 40u);
}

} // namespace
