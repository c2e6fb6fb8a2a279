/*
 * Turns the driver's 4-byte LED slots into the three bytes on the pin, and those three into the
 * colour seen.
 */
#include "strip_frame.h"

std::optional<Strip_Pin_Bytes> Strip_Decode_Frame(std::span<const uint8_t> bytes) {
    if (bytes.size() != LEDS0_BYTES_PER_LED * STRIP_LED_COUNT) {
        return std::nullopt;
    }
    Strip_Pin_Bytes pin{};
    for (size_t led = 0; led < STRIP_LED_COUNT; ++led) {
        const auto slots = bytes.subspan(led * LEDS0_BYTES_PER_LED, LEDS0_BYTES_PER_LED);
        if (slots[LEDS0_W] != 0) {
            return std::nullopt;
        }
        pin.leds[led] = {slots[LEDS0_G], slots[LEDS0_R], slots[LEDS0_B]};
    }
    return pin;
}

// Pin bytes 0x7F, 0x00, 0xFF give 0xFF7F00, the orange of the second cooling level.
uint32_t Strip_Shown_Colour(const std::array<uint8_t, 3> &pin) {
    const uint32_t green = pin[0];
    const uint32_t blue = pin[1];
    const uint32_t red = pin[2];
    return (red << 16) | (green << 8) | blue;
}
