// The strip on a Raspberry Pi 1 to 4 as its PWM back end keeps it: PWM channel
// 1 in serializer mode on GPIO 12, fed by a DMA channel from memory that the
// firmware hands out. The state every peripheral's part of the back end shares.
#pragma once

#include "bcm_peripherals.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// Bound on every register poll; the wait for the DMA adds it to the frame's time
// on the wire.
inline constexpr uint64_t SOC_REGISTER_BOUND_US = 5000;

// DMA memory in 8-word blocks: the frame's control block; one that copies STA into
// the third block once the last word is in the FIFO; then the frame and reset
// words (0s, line low). With reset words still queued, GAPO1 in the copy means a
// gap within the frame, not the FIFO emptying at the end.
inline constexpr size_t PWM_CONTROL_BLOCK_WORDS = sizeof(Dma_Control_Block) / sizeof(uint32_t);
inline constexpr size_t PWM_STATUS_BLOCK_WORD = PWM_CONTROL_BLOCK_WORDS;
inline constexpr size_t PWM_STATUS_COPY_WORD = 2 * PWM_CONTROL_BLOCK_WORDS;
inline constexpr size_t PWM_FIRST_FRAME_WORD = 3 * PWM_CONTROL_BLOCK_WORDS;

// A register the strip set and another user may change: the bits, their value.
struct Pwm_Kept_Register {
    const char *what; // what another user changed, for the line that says so
    const char *name;
    volatile uint32_t *reg;
    uint32_t mask;
    uint32_t value;
    const char *advice; // what to do about it
};

struct Pwm_Strip {
    Bcm_Soc soc{};
    int dmanum = 0;
    uint32_t divisor = 0; // CM_PWMDIV's DIVI
    uint32_t pwm_ctl = 0; // CTL as the layer sets it
    int mem_fd = -1;
    int vcio_fd = -1;
    int handle_fd = -1;  // the runtime file naming the allocation; -1 without one
    uint32_t handle = 0; // the firmware's memory; 0: none
    uint32_t bus = 0;    // its bus address once locked; 0: not locked
    size_t memory_bytes = 0;
    volatile uint32_t *memory = nullptr;
    volatile uint32_t *gpio = nullptr;
    volatile uint32_t *pwm = nullptr;
    volatile uint32_t *cm_pwm = nullptr;
    volatile uint32_t *dma = nullptr; // channel dmanum's registers
    size_t frame_words = 0;           // channel 0's LEDs, encoded
    size_t dma_words = 0;             // those and the reset's
    uint64_t dma_bound_us = 0;
    uint32_t *frame = nullptr; // the next frame, encoded in ordinary memory
    bool running = false;      // clock, PWM and DMA set up: stopped at the end
    std::array<Pwm_Kept_Register, 6> kept{};
    // Logged once per run of frames with PWM errors or a foreign DMA transfer.
    bool pwm_errors_told = false;
    bool foreign_dma_told = false;
    // When a change by another user was last logged.
    std::optional<uint64_t> taken_told_us;
};
