// The Raspberry Pi 5's ws2812-pio driver behind /dev/leds0, as the kernel has
// it: what it answers each write with, and the frames it puts on the strip's
// data pin.
//
// It holds num_leds x 4 bytes, per LED the R, G, B and W slots of a
// little-endian word. A one-byte write at offset 0 sets its brightness; any
// other write fills the buffer at its file position. A write that reaches the
// buffer's end sends the frame at once; otherwise the frame goes out 50 ms
// after the last write, what no write filled black. Each slot v goes out as
// table[v x brightness / 255] (0 for v = 0), with the driver's gamma table
// table[i] = floor(255 x (i / 255)^(1 / 0.45)), in the order G, R, B; the W
// slot is for RGBW strips, which the overlay line here does not make.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr std::chrono::milliseconds LEDS0_PARTIAL_FRAME_TIMEOUT{50};

struct Leds0_Driver {
    uint8_t brightness = 255;
    std::vector<uint8_t> buffer; // what the writes since the last frame filled
    // When the frame that a write left unfinished goes out.
    std::optional<std::chrono::steady_clock::time_point> partial_frame_due;
};

struct Leds0_Frame {
    std::chrono::steady_clock::time_point time;
    std::vector<uint8_t> wire;  // per LED the G, R and B bytes on the pin
    bool after_timeout = false; // an unfinished frame, sent at its timeout
};

struct Leds0_Answer {
    int64_t result = 0;               // bytes taken, or -errno
    std::optional<Leds0_Frame> frame; // the frame the write sent
};

// The driver as the overlay line's num_leds makes it, at full brightness.
Leds0_Driver Leds0_Probe(int num_leds);

// A write of length bytes at offset, of which bytes holds the first (all of
// them whenever they fit the buffer): the bytes taken, or EINVAL for a
// negative offset, EFBIG when it is longer than the buffer, ENOSPC when it
// starts at or past the buffer's end; one that runs over the end takes what
// fits.
Leds0_Answer Leds0_Write(Leds0_Driver &driver, int64_t offset, uint64_t length,
                         std::span<const uint8_t> bytes, std::chrono::steady_clock::time_point now);

// The unfinished frame, once its timeout has passed.
std::optional<Leds0_Frame> Leds0_Partial_Frame_Due(Leds0_Driver &driver,
                                                   std::chrono::steady_clock::time_point now);

// The driver's gamma table.
uint8_t Leds0_Gamma(uint8_t index);
