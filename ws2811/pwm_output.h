// The strip on a Raspberry Pi 1 to 4: PWM channel 1 in serializer mode on
// GPIO 12, fed by a DMA channel from memory that the firmware hands out.
#pragma once

#include "bcm_peripherals.h"
#include "strip_output.h"
#include "ws2811.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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

// Changes by another user to the clock, PWM or GPIO 12 are logged once a minute
// at most.
inline constexpr uint64_t PWM_TAKEN_TELL_US = 60000000;

// CM_PWMDIV DIVI for a serializer clock of 3 x freq, rounded down; 0 when it is
// not within 1-4095.
uint32_t Pwm_Clock_Divisor(const Bcm_Soc &soc, uint32_t freq);

// 32-bit words that wire_bytes data bytes take, three output bits a data bit.
size_t Pwm_Frame_Words(size_t wire_bytes);

// 32-bit words of the reset: the line low for at least STRIP_LATCH_US at the
// serializer's clock.
size_t Pwm_Reset_Words(uint32_t serial_hz);

// Encodes the wire bytes as the serializer sends them: each data bit, most
// significant first, as 1 -> 110 and 0 -> 100, filling each word from its
// top bit; the last word ends in 0s. words holds Pwm_Frame_Words(wire.size()).
void Pwm_Encode(std::span<const uint8_t> wire, std::span<uint32_t> words);

// Checks the record and the board (device tree, DMA channel, GPIO, clock), takes
// the firmware memory and registers, and sets up GPIO 12, CM_PWM, PWM and DMA.
// On failure logs one line and gives back all it took.
ws2811_return_t Pwm_Open(Pwm_Strip &strip, const ws2811_t &ws2811, const Bcm_Soc &soc,
                         uint32_t revision, const Strip_Paths &paths);

// Waits, within dma_bound_us, for the DMA to finish the last frame. On a DMA error
// or timeout, logs, resets the channel and returns WS2811_ERROR_DMA. A channel
// another driver took meanwhile is left alone: the strip's frame is over.
ws2811_return_t Pwm_Wait_Frame(Pwm_Strip &strip);

// Register reads, and one write to clear STA, while all is well. Another driver's
// transfer on the channel gives WS2811_ERROR_DMA and is left alone. PWM errors
// are logged once per run of frames that has them. A clock, PWM or GPIO 12
// changed by another user is logged (at most once a minute) and set up again, so
// no frame goes out at another rate; WS2811_ERROR_PWM_SETUP if that fails.
ws2811_return_t Pwm_Check_Before_Frame(Pwm_Strip &strip);

// Starts the DMA on strip.frame; the last frame has ended.
void Pwm_Start_Frame(Pwm_Strip &strip);

// Stops the DMA (unless another driver has the channel), the PWM and its clock,
// gives the memory back, and unmaps and closes everything.
void Pwm_Close(Pwm_Strip &strip);

// At process end: lets the DMA finish, stops it unless another driver has the
// channel, and frees the memory; PWM and LEDs stay as they are. Safe in a
// signal handler.
void Pwm_Give_Back(Pwm_Strip &strip);
