// The model of the Pi 5's ws2812-pio driver, on which the end-to-end checks of
// the Pi 5's strip rest: its gamma and brightness, its order on the pin, its
// limits and its timeout.
#include "leds0_driver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A fixed instant stands in for the clock, so no test sleeps and each expected frame time or
// deadline can be given exactly.
const auto T0 = std::chrono::steady_clock::time_point{} + 1h;

// Passes the data's own size as the length, so the two agree in every test; a test that leaves out
// now writes at T0.
Leds0_Answer Write(Leds0_Driver &driver, int64_t offset, const Bytes &bytes,
                   std::chrono::steady_clock::time_point now = T0) {
    return Leds0_Write(driver, offset, bytes.size(), bytes, now);
}

// Per LED the R, G, B and W slots, the same for every LED.
Bytes Slots(int leds, Bytes slots) {
    Bytes bytes;
    for (int led = 0; led < leds; ++led) {
        bytes.insert(bytes.end(), slots.begin(), slots.end());
    }
    return bytes;
}

// Per LED the bytes on the pin.
Bytes Wire(int leds, Bytes pin) {
    // Callers give three bytes per LED here, in pin order G, R, B, against the four of a write.
    return Slots(leds, pin);
}

TEST(Leds0Driver, GammaTableOfTheKernel) {
    // The low end is flat: inputs up to 21 come out as 0, and 22 is the first to give light.
    for (int i = 0; i <= 21; ++i) {
        EXPECT_EQ(Leds0_Gamma(static_cast<uint8_t>(i)), 0) << i;
    }
    const std::vector<std::pair<int, int>> entries{{22, 1},    {100, 31},  {127, 54},
                                                   {128, 55},  {167, 99},  {200, 148},
                                                   {229, 200}, {254, 252}, {255, 255}};
    for (const auto &[index, value] : entries) {
        EXPECT_EQ(Leds0_Gamma(static_cast<uint8_t>(index)), value) << index;
    }
}

TEST(Leds0Driver, WholeFrameGoesOutAtOnceGrbThroughItsGamma) {
    Leds0_Driver driver = Leds0_Probe(6);
    const Leds0_Answer answer = Write(driver, 0, Slots(6, {200, 229, 167, 7}));
    EXPECT_EQ(answer.result, 24);
    ASSERT_TRUE(answer.frame.has_value());
    // Green leads on the pin: 229 gives 200, then red 200 gives 148, then blue 167 gives 99. All
    // 24 bytes are taken, yet 18 go out.
    EXPECT_EQ(answer.frame->wire, Wire(6, {200, 148, 99})); // the W slot stays off the pin
    EXPECT_FALSE(answer.frame->after_timeout);
    EXPECT_EQ(answer.frame->time, T0);
    // A complete frame must leave no deadline behind, or the timeout would send a second one.
    EXPECT_FALSE(driver.partial_frame_due.has_value());
}

TEST(Leds0Driver, OneByteAtOffset0SetsTheBrightnessBeforeTheGamma) {
    Leds0_Driver driver = Leds0_Probe(6);
    const Leds0_Answer brightness = Write(driver, 0, {128});
    EXPECT_EQ(brightness.result, 1);
    EXPECT_FALSE(brightness.frame.has_value());
    // 255 x 128 / 255 = 128 gives 55; 100 x 128 / 255 = 50 gives 6; 1 gives 0.
    const Leds0_Answer frame = Write(driver, 0, Slots(6, {255, 100, 1, 0}));
    ASSERT_TRUE(frame.frame.has_value());
    EXPECT_EQ(frame.frame->wire, Wire(6, {6, 55, 0}));
}

// One write to a fresh driver; result is the count of bytes taken, or a negative errno.
struct Limit_Case {
    const char *name;
    int num_leds;
    int64_t offset;
    size_t length;
    int64_t result;
};

void PrintTo(const Limit_Case &c, std::ostream *os) {
    *os << c.name;
}

class Leds0Limits : public testing::TestWithParam<Limit_Case> {};

TEST_P(Leds0Limits, AnswerToAWrite) {
    const Limit_Case &c = GetParam();
    Leds0_Driver driver = Leds0_Probe(c.num_leds);
    const Leds0_Answer answer = Write(driver, c.offset, Bytes(c.length, 0xFF));
    EXPECT_EQ(answer.result, c.result);
    // A refused write must have no effect: neither a frame nor a started timeout.
    if (c.result < 0) {
        EXPECT_FALSE(answer.frame.has_value());
        EXPECT_FALSE(driver.partial_frame_due.has_value());
    }
}

// Six LEDs make a buffer of 6 x 4 = 24 bytes. The length is held against the whole buffer, not the
// room left: 25 bytes at 0 are refused, while 8 bytes at 20 are cut to the 4 that fit. A single
// byte counts as brightness at offset 0 alone; at 5 it is slot data.
INSTANTIATE_TEST_SUITE_P(Driver, Leds0Limits,
                         testing::Values(Limit_Case{"LongerThanTheBuffer", 6, 0, 25, -EFBIG},
                                         Limit_Case{"FrameOfSixForFiveLeds", 5, 0, 24, -EFBIG},
                                         Limit_Case{"AtTheEnd", 6, 24, 4, -ENOSPC},
                                         Limit_Case{"PastTheEnd", 6, 100, 1, -ENOSPC},
                                         Limit_Case{"NegativeOffset", 6, -1, 4, -EINVAL},
                                         Limit_Case{"OverTheEndTakesWhatFits", 6, 20, 8, 4},
                                         Limit_Case{"Nothing", 6, 0, 0, 0},
                                         Limit_Case{"OneByteElsewhereIsASlot", 6, 5, 1, 1}),
                         [](const testing::TestParamInfo<Limit_Case> &info) {
                             return std::string(info.param.name);
                         });

TEST(Leds0Driver, WriteThatReachesTheEndSendsWhatTheFrameGotTheRestBlack) {
    Leds0_Driver driver = Leds0_Probe(6);
    // Offset 20 is the sixth LED's first slot. Its four bytes fill the buffer to 24, which sends
    // the frame at once; the four 9s are not taken.
    const Leds0_Answer answer = Write(driver, 20, {200, 229, 0, 0, 9, 9, 9, 9});
    EXPECT_EQ(answer.result, 4);
    ASSERT_TRUE(answer.frame.has_value());
    Bytes expected = Wire(5, {0, 0, 0});
    expected.insert(expected.end(), {200, 148, 0});
    EXPECT_EQ(answer.frame->wire, expected);
}

TEST(Leds0Driver, UnfinishedFrameGoesOut50MsAfterItsLastWrite) {
    Leds0_Driver driver = Leds0_Probe(6);
    // Since the last frame the buffer is black again.
    ASSERT_TRUE(Write(driver, 0, Slots(6, {255, 255, 255, 0})).frame.has_value());
    EXPECT_EQ(Write(driver, 0, {0, 229, 0, 0}).result, 4);
    // This second write moves the deadline from T0 + 50 ms to T0 + 80 ms, hence nothing at 79 ms.
    EXPECT_EQ(Write(driver, 4, {200, 0, 0, 0}, T0 + 30ms).result, 4);
    EXPECT_FALSE(Leds0_Partial_Frame_Due(driver, T0 + 79ms).has_value());
    const auto frame = Leds0_Partial_Frame_Due(driver, T0 + 80ms);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->after_timeout);
    EXPECT_EQ(frame->time, T0 + 80ms);
    // The first LED's green 229 gives 200 in its first pin byte; the second LED's red 200 gives
    // 148 in its second.
    Bytes expected{200, 0, 0, 0, 148, 0};
    // The zeros for the other four LEDs would be 255 if the white frame were still in the buffer.
    expected.resize(18, 0);
    EXPECT_EQ(frame->wire, expected);
    // Fetching the frame clears the deadline, so it goes out once.
    EXPECT_FALSE(Leds0_Partial_Frame_Due(driver, T0 + 1s).has_value());
}

// The overlay's own num_leds, for a line that leaves it out.
TEST(Leds0Driver, FrameOfSixOnSixtyLedsGoesOutAtItsTimeoutWith54Black) {
    Leds0_Driver driver = Leds0_Probe(60);
    const Leds0_Answer answer = Write(driver, 0, Slots(6, {0, 229, 0, 0}));
    EXPECT_EQ(answer.result, 24);
    // Sixty LEDs need 240 bytes; these 24 stop short of the end, so only the timeout can send
    // them.
    EXPECT_FALSE(answer.frame.has_value());
    const auto frame = Leds0_Partial_Frame_Due(driver, T0 + LEDS0_PARTIAL_FRAME_TIMEOUT);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->after_timeout);
    Bytes expected = Wire(6, {200, 0, 0});
    expected.resize(180, 0);
    EXPECT_EQ(frame->wire, expected);
}

} // namespace
