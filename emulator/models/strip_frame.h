// What a frame on the strip's data pin shows on the board's six LEDs.
#pragma once

#include "cooling_board.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// Three bytes per LED on the pin, which this strip reads as green, blue, red.
struct Strip_Pin_Bytes {
    std::array<std::array<uint8_t, 3>, STRIP_LED_COUNT> leds;
    bool operator==(const Strip_Pin_Bytes &) const = default;
};

// The six LEDs take the frame's first 18 bytes on the pin and pass the rest
// on down the line; a frame too short for all six is none.
std::optional<Strip_Pin_Bytes> Strip_Leds_Of(std::span<const uint8_t> wire);

// The colour the LED shows, 0x00RRGGBB, from its pin bytes green, blue, red.
uint32_t Strip_Shown_Colour(const std::array<uint8_t, 3> &pin);
