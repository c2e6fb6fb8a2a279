// A link-level fake of the strip driver that counts renders and keeps the
// last frame's colour words, in memory that does not grow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <ws2811.h>

namespace counting_ws2811 {

inline constexpr size_t LED_COUNT = 6;

extern uint64_t renders;
extern std::array<ws2811_led_t, LED_COUNT> last_frame; // channel 0's words at the last render

} // namespace counting_ws2811
