// The frame as the PWM's serializer sends it: each data bit as a symbol of
// three output bits, packed into the 32-bit words that the DMA feeds the FIFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Bits of a FIFO word, RNG1 in serializer mode; sent most significant first.
inline constexpr uint32_t SERIAL_WORD_BITS = 32;

// 32-bit words that wire_bytes data bytes take, three output bits a data bit.
size_t Pwm_Frame_Words(size_t wire_bytes);

// 32-bit words of the reset: the line low for at least STRIP_LATCH_US at the
// serializer's clock.
size_t Pwm_Reset_Words(uint32_t serial_hz);

// Encodes the wire bytes as the serializer sends them: each data bit, most
// significant first, as 1 -> 110 and 0 -> 100, filling each word from its
// top bit; the last word ends in 0s. words holds Pwm_Frame_Words(wire.size()).
void Pwm_Encode(std::span<const uint8_t> wire, std::span<uint32_t> words);
