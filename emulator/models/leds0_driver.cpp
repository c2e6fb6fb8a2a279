/*
 * Turns writes into frames using only the time points the caller passes in; nothing here waits or
 * reads a clock. Leds0_Write stores the bytes and then either sends the frame or sets
 * partial_frame_due, and Leds0_Partial_Frame_Due has to be called later to collect a frame whose
 * deadline has come. Both paths end in Send_Frame, which empties the buffer and the deadline
 * together.
 */
#include "leds0_driver.h"
#include "cooling_board.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

using Clock = std::chrono::steady_clock;

namespace {

uint8_t Pin_Byte(const Leds0_Driver &driver, uint8_t slot) {
    // The product is an int, so it cannot overflow, and the division truncates: slot 200 at
    // brightness 128 gives table index 100.
    return slot == 0 ? 0 : Leds0_Gamma(static_cast<uint8_t>(slot * driver.brightness / 255));
}

// Sends the buffer and starts the next frame black.
Leds0_Frame Send_Frame(Leds0_Driver &driver, Clock::time_point now, bool after_timeout) {
    Leds0_Frame frame{now, {}, after_timeout};
    for (size_t led = 0; led < driver.buffer.size() / LEDS0_BYTES_PER_LED; ++led) {
        const auto slots = std::span(driver.buffer).subspan(led * LEDS0_BYTES_PER_LED);
        for (const size_t slot : {LEDS0_G, LEDS0_R, LEDS0_B}) {
            frame.wire.push_back(Pin_Byte(driver, slots[slot]));
        }
    }
    std::fill(driver.buffer.begin(), driver.buffer.end(), 0);
    // Without this, a frame completed by a later write would be followed by a black one at the old
    // deadline.
    driver.partial_frame_due.reset();
    return frame;
}

} // namespace

Leds0_Driver Leds0_Probe(int num_leds) {
    Leds0_Driver driver;
    driver.buffer.assign(static_cast<size_t>(num_leds) * LEDS0_BYTES_PER_LED, 0);
    return driver;
}

Leds0_Answer Leds0_Write(Leds0_Driver &driver, int64_t offset, uint64_t length,
                         std::span<const uint8_t> bytes, Clock::time_point now) {
    const uint64_t size = driver.buffer.size();
    if (offset < 0) {
        return {-EINVAL, std::nullopt};
    }
    if (length == 0) {
        return {0, std::nullopt};
    }
    if (offset == 0 && length == 1) {
        driver.brightness = bytes[0];
        return {1, std::nullopt};
    }
    if (length > size) {
        return {-EFBIG, std::nullopt};
    }
    const auto start = static_cast<uint64_t>(offset);
    if (start >= size) {
        return {-ENOSPC, std::nullopt};
    }
    // Cannot wrap, as start is below size here. With a 40-byte buffer, 20 bytes at offset 30 give
    // taken = 10, which completes the frame.
    const uint64_t taken = std::min(length, size - start);
    std::copy_n(bytes.begin(), taken, driver.buffer.begin() + static_cast<ptrdiff_t>(start));
    Leds0_Answer answer{static_cast<int64_t>(taken), std::nullopt};
    if (start + taken == size) {
        answer.frame = Send_Frame(driver, now, false);
    } else {
        driver.partial_frame_due = now + LEDS0_PARTIAL_FRAME_TIMEOUT;
    }
    return answer;
}

std::optional<Leds0_Frame> Leds0_Partial_Frame_Due(Leds0_Driver &driver, Clock::time_point now) {
    if (!driver.partial_frame_due || now < *driver.partial_frame_due) {
        return std::nullopt;
    }
    return Send_Frame(driver, now, true);
}

uint8_t Leds0_Gamma(uint8_t index) {
    return static_cast<uint8_t>(std::floor(255.0 * std::pow(index / 255.0, 1 / 0.45)));
}
