// What the strip record says of its channels, for the calls and for both
// outputs: nothing here calls back into either.
#pragma once

#include "ws2811.h"

#include <cstdint>

// The LEDs latch a frame once the line has been low for this long.
inline constexpr uint64_t STRIP_LATCH_US = 300;

// A channel with LEDs; the others are left alone.
bool Strip_Channel_Used(const ws2811_channel_t &channel);

// 4 bytes per LED on four-colour types (any of bits 28 to 31 set), else 3.
int Strip_Bytes_Per_Led(int strip_type);

// Replaces a strip type of 0 with WS2811_STRIP_RGB and unpacks the white,
// first, second and third byte's shift from it.
void Strip_Derive_Shifts(ws2811_channel_t &channel);

// Microseconds between frame starts: the longest channel at 1.25 us a bit, plus
// STRIP_LATCH_US.
uint64_t Strip_Render_Wait_Time(const ws2811_t &ws2811);

// Logs that a channel's GPIO cannot be driven on this board.
void Strip_Say_Illegal_Gpio(const ws2811_channel_t &channel, int number);
