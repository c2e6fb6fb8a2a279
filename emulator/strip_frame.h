// What the Pi 5's /dev/leds0 puts on the strip's data pin for one frame.
#pragma once

#include "cooling_board.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The kernel driver takes 4 bytes per LED, [R slot, G slot, B slot, W], and
// shifts them out G slot, R slot, B slot: those are the three bytes on the
// pin, which this strip reads as green, blue, red.
struct Strip_Pin_Bytes {
    std::array<std::array<uint8_t, 3>, STRIP_LED_COUNT> leds;
    bool operator==(const Strip_Pin_Bytes &) const = default;
};

// A frame is exactly 4 bytes for each of the six LEDs, the W byte unused;
// anything else is no frame.
std::optional<Strip_Pin_Bytes> Strip_Decode_Frame(std::span<const uint8_t> bytes);

// The colour the LED shows, 0x00RRGGBB, from its pin bytes green, blue, red.
uint32_t Strip_Shown_Colour(const std::array<uint8_t, 3> &pin);
