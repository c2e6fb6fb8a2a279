// The emulated controller's decoding, on which every end-to-end check of the
// fan and the bar rests.
#include "pca9685_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Channel_Case {
    const char *name;
    std::array<uint8_t, 4> bytes; // LEDn_ON_L, ON_H, OFF_L, OFF_H
    double share_on;
};

// GoogleTest prints a failing case's parameter through this, so the report gives the case's name.
void PrintTo(const Channel_Case &c, std::ostream *os) {
    *os << c.name;
}

class ChannelDecoding : public testing::TestWithParam<Channel_Case> {};

TEST_P(ChannelDecoding, GivesTheShareOfThePeriodOn) {
    PCA9685_Registers registers = PCA9685_Power_On();
    for (int i = 0; i < 4; ++i) {
        // Each channel has four registers, the first of them at 6, so channel 5's are 26 to 29, in
        // the order of the case's bytes.
        registers.bytes[6 + 4 * 5 + i] = GetParam().bytes[i];
    }
    EXPECT_DOUBLE_EQ(PCA9685_Decode_Channel(registers, 5).share_on, GetParam().share_on);
}

// With ON at 0xF00 = 3840 and OFF at 0x100 = 256 the pulse ends in the next period: 256 + 4096 -
// 3840 = 512 counts on. Bit 4 of a high byte is the full-on or full-off flag and no part of the
// count.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ChannelDecoding,
    testing::Values(Channel_Case{"FanAt40", {0x00, 0x00, 0xCC, 0x08}, 2252 / 4096.0},
                    Channel_Case{"FullOff", {0x00, 0x00, 0x00, 0x10}, 0.0},
                    Channel_Case{"FullOn", {0x00, 0x10, 0x00, 0x00}, 1.0},
                    Channel_Case{"FullOffWinsOverFullOn", {0x00, 0x10, 0x00, 0x10}, 0.0},
                    Channel_Case{"OffCountInTheNextPeriod", {0x00, 0x0F, 0x00, 0x01}, 512 / 4096.0},
                    Channel_Case{"EqualCountsStayOff", {0x34, 0x02, 0x34, 0x02}, 0.0}),
    [](const testing::TestParamInfo<Channel_Case> &info) { return std::string(info.param.name); });

TEST(Controller, PowersOnAsleepAtTheDefaultPrescaleWithEveryChannelOff) {
    const PCA9685_Registers registers = PCA9685_Power_On();
    EXPECT_TRUE(PCA9685_Asleep(registers));
    // 25 MHz / (4096 * (30 + 1)) = 196.89 Hz.
    EXPECT_NEAR(PCA9685_Frequency_Hz(registers), 196.89, 0.005); // PRE_SCALE 0x1E
    for (int channel = 0; channel < PCA9685_CHANNELS; ++channel) {
        EXPECT_TRUE(PCA9685_Decode_Channel(registers, channel).full_off) << channel;
    }
}

TEST(Controller, TakesAPrescaleWriteOnlyWhileAsleep) {
    PCA9685_Registers registers = PCA9685_Power_On();
    EXPECT_TRUE(PCA9685_Write(registers, 0xFE, 60));
    // Clears the sleep bit of MODE1, so the next prescale write is refused and 60 stands.
    EXPECT_TRUE(PCA9685_Write(registers, 0x00, 0x00));
    EXPECT_FALSE(PCA9685_Write(registers, 0xFE, 3));
    EXPECT_EQ(registers.bytes[0xFE], 60);
    // 25 MHz / (4096 * (60 + 1)) = 100.06 Hz.
    EXPECT_NEAR(PCA9685_Frequency_Hz(registers), 100.06, 0.005);
}

} // namespace
