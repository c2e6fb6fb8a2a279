// What the strip record says of its channels, for the calls and for both
// outputs: nothing here calls back into either. The facts a frame needs are
// inline, as they were beside the render.
#pragma once

#include "ws2811.h"

#include <algorithm>
#include <cstdint>

// The LEDs latch a frame once the line has been low for this long.
inline constexpr uint64_t STRIP_LATCH_US = 300;

// A channel with LEDs; the others are left alone.
constexpr bool Strip_Channel_Used(const ws2811_channel_t &channel) {
    return channel.count > 0;
}

// 4 bytes per LED on four-colour types (any of bits 28 to 31 set), else 3.
constexpr int Strip_Bytes_Per_Led(int strip_type) {
    return (static_cast<uint32_t>(strip_type) & SK6812_SHIFT_WMASK) != 0 ? 4 : 3;
}

// Replaces a strip type of 0 with WS2811_STRIP_RGB and unpacks the white,
// first, second and third byte's shift from it.
void Strip_Derive_Shifts(ws2811_channel_t &channel);

// Microseconds between frame starts: the longest channel at 1.25 us a bit, plus
// STRIP_LATCH_US. 800 kHz on the wire, whatever the record's frequency: the Pi
// 5's driver sets the rate itself.
constexpr uint64_t Strip_Render_Wait_Time(const ws2811_t &ws2811) {
    uint64_t longest_bits = 0;
    for (const ws2811_channel_t &channel : ws2811.channel) {
        if (Strip_Channel_Used(channel)) {
            longest_bits = std::max(longest_bits, static_cast<uint64_t>(channel.count) *
                                                      Strip_Bytes_Per_Led(channel.strip_type) * 8);
        }
    }
    return (longest_bits * 5 + 3) / 4 + STRIP_LATCH_US;
}

// Logs that a channel's GPIO cannot be driven on this board.
void Strip_Say_Illegal_Gpio(const ws2811_channel_t &channel, int number);
