// The strip's configuration record as the strip library takes it: six LEDs
// on GPIO 12 at 800 kHz through DMA channel 10, in the order green, blue,
// red, at brightness 200.
#pragma once

#include "cooling_board.h"

#include <cstdint>

#include <ws2811.h>

inline constexpr uint32_t STRIP_FREQUENCY_HZ = 800000;
inline constexpr int STRIP_DMA_CHANNEL = 10;
inline constexpr int STRIP_TYPE = WS2811_STRIP_GBR;
inline constexpr uint8_t STRIP_BRIGHTNESS = 200;

// The record cleared, then the strip's settings.
inline ws2811_t Strip_Record() {
    ws2811_t strip{};
    strip.freq = STRIP_FREQUENCY_HZ;
    strip.dmanum = STRIP_DMA_CHANNEL;
    strip.channel[0].gpionum = STRIP_GPIO;
    strip.channel[0].count = STRIP_LED_COUNT;
    strip.channel[0].strip_type = STRIP_TYPE;
    strip.channel[0].brightness = STRIP_BRIGHTNESS;
    return strip;
}
