#include "pwm_encoding.h"
#include "bcm_peripherals.h"
#include "strip_record.h"

#include <array>

namespace {

// Each byte as its 24 output bits, most significant data bit first.
constexpr std::array<uint32_t, 256> SYMBOLS = [] {
    std::array<uint32_t, 256> symbols{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (int bit = 7; bit >= 0; --bit) {
            symbols[byte] = symbols[byte] << SERIAL_BITS_PER_DATA_BIT |
                            ((byte >> bit) & 1 ? SERIAL_SYMBOL_ONE : SERIAL_SYMBOL_ZERO);
        }
    }
    return symbols;
}();

} // namespace

size_t Pwm_Frame_Words(size_t wire_bytes) {
    return (wire_bytes * 8 * SERIAL_BITS_PER_DATA_BIT + SERIAL_WORD_BITS - 1) / SERIAL_WORD_BITS;
}

size_t Pwm_Reset_Words(uint32_t serial_hz) {
    const uint64_t bits = (STRIP_LATCH_US * serial_hz + 999999) / 1000000;
    return static_cast<size_t>((bits + SERIAL_WORD_BITS - 1) / SERIAL_WORD_BITS);
}

void Pwm_Encode(std::span<const uint8_t> wire, std::span<uint32_t> words) {
    // Bits not yet in a word sit at the bottom of pending, at most 31 of them.
    uint64_t pending = 0;
    uint32_t bits = 0;
    size_t word = 0;
    for (const uint8_t byte : wire) {
        pending = pending << 24 | SYMBOLS[byte];
        bits += 24;
        if (bits >= SERIAL_WORD_BITS) {
            bits -= SERIAL_WORD_BITS;
            words[word++] = static_cast<uint32_t>(pending >> bits);
        }
    }
    if (bits > 0) {
        words[word] = static_cast<uint32_t>(pending << (SERIAL_WORD_BITS - bits));
    }
}
