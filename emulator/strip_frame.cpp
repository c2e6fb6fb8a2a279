#include "strip_frame.h"

namespace {

constexpr size_t BYTES_PER_LED = 4;
constexpr size_t R_SLOT = 0;
constexpr size_t G_SLOT = 1;
constexpr size_t B_SLOT = 2;
constexpr size_t W_SLOT = 3;

} // namespace

std::optional<Strip_Pin_Bytes> Strip_Decode_Frame(std::span<const uint8_t> bytes) {
    if (bytes.size() != BYTES_PER_LED * STRIP_LEDS) {
        return std::nullopt;
    }
    Strip_Pin_Bytes pin{};
    for (size_t led = 0; led < STRIP_LEDS; ++led) {
        const auto slots = bytes.subspan(led * BYTES_PER_LED, BYTES_PER_LED);
        if (slots[W_SLOT] != 0) {
            return std::nullopt;
        }
        pin.leds[led] = {slots[G_SLOT], slots[R_SLOT], slots[B_SLOT]};
    }
    return pin;
}

uint32_t Strip_Shown_Colour(const std::array<uint8_t, 3> &pin) {
    const uint32_t green = pin[0];
    const uint32_t blue = pin[1];
    const uint32_t red = pin[2];
    return (red << 16) | (green << 8) | blue;
}
