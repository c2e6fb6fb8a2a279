// The six LEDs of a frame on the pin, on which every end-to-end check of the
// strip rests.
#include "strip_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(StripFrame, SixLedsTakeTheFirst18BytesInOrder) {
    const Strip_Pin_Bytes expected{
        {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}}}};
    std::vector<uint8_t> wire{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_EQ(Strip_Leds_Of(wire), expected);
    // A frame for more LEDs than the strip has: the rest passes on.
    wire.insert(wire.end(), {99, 99, 99});
    EXPECT_EQ(Strip_Leds_Of(wire), expected);
    EXPECT_EQ(Strip_Shown_Colour({200, 0, 99}), 0x63C800u); // green, blue, red on the pin
}

TEST(StripFrame, TooShortForSixLedsIsNone) {
    EXPECT_FALSE(Strip_Leds_Of(std::vector<uint8_t>(17)).has_value());
    EXPECT_FALSE(Strip_Leds_Of(std::vector<uint8_t>{}).has_value());
}

} // namespace
