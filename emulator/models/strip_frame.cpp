/*
 * Cuts a frame's first bytes into threes, one group per LED, and packs such a group into a colour.
 */
#include "strip_frame.h"

std::optional<Strip_Pin_Bytes> Strip_Leds_Of(std::span<const uint8_t> wire) {
    Strip_Pin_Bytes pin{};
    if (wire.size() < 3 * pin.leds.size()) {
        return std::nullopt;
    }
    for (size_t led = 0; led < pin.leds.size(); ++led) {
        pin.leds[led] = {wire[3 * led], wire[3 * led + 1], wire[3 * led + 2]};
    }
    return pin;
}

uint32_t Strip_Shown_Colour(const std::array<uint8_t, 3> &pin) {
    const uint32_t green = pin[0];
    const uint32_t blue = pin[1];
    const uint32_t red = pin[2];
    // Pin bytes 0x10, 0x20, 0x30 give 0x00301020.
    return (red << 16) | (green << 8) | blue;
}
