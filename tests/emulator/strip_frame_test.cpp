// The decoding of a /dev/leds0 frame, on which every end-to-end check of the
// strip rests.
#include "strip_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Strip_Frame, Puts_The_G_Slot_First_On_The_Pin) {
    // Per LED the R, G, B and W slots.
    const std::vector<uint8_t> bytes{10, 20, 30, 0, 11, 21, 31, 0, 12, 22, 32, 0,
                                     13, 23, 33, 0, 14, 24, 34, 0, 15, 25, 35, 0};
    const auto pin = Strip_Decode_Frame(bytes);
    ASSERT_TRUE(pin.has_value());
    for (uint8_t led = 0; led < STRIP_LED_COUNT; ++led) {
        EXPECT_EQ(pin->leds[led], (std::array<uint8_t, 3>{uint8_t(led + 20), uint8_t(led + 10),
                                                          uint8_t(led + 30)}));
    }
    EXPECT_EQ(Strip_Shown_Colour({200, 0, 99}), 0x63C800u); // green, blue, red on the pin
}

TEST(Strip_Frame, Is_Only_Six_Whole_LEDs_With_No_White) {
    EXPECT_FALSE(Strip_Decode_Frame(std::vector<uint8_t>{255}).has_value());
    EXPECT_FALSE(Strip_Decode_Frame(std::vector<uint8_t>(20)).has_value());
    std::vector<uint8_t> white(24);
    white[7] = 1;
    EXPECT_FALSE(Strip_Decode_Frame(white).has_value());
}

} // namespace
