// PCA9685 16-channel, 12-bit PWM controller on I2C: the fan on channel 7 and
// the four-segment indicator bar on channels 3 to 6.
#pragma once

#include "cooling_board.h"

#include <array>
#include <cstdint>

// The controller's I2C fd, set by PCA9685_Init or the fail-safe; never closed.
extern int i2c_fd;

// Outcome of a run of register writes; the rest are still made after one fails.
struct Bus_Writes {
    int first_error = 0; // errno of the first write that failed
    uint64_t failed = 0;
};

// Adds later writes; one += per statement keeps the runs in bus order.
constexpr Bus_Writes &operator+=(Bus_Writes &writes, Bus_Writes later) {
    if (writes.failed == 0) {
        writes.first_error = later.first_error;
    }
    writes.failed += later.failed;
    return writes;
}

// A set-up's writes, and PRE_SCALE as read back after it: -1 when the read
// failed.
struct Chip_Set_Up {
    Bus_Writes writes;
    int pre_scale = -1;
};

// Opens the controller, prints its handle and sets it up for freq_hz.
Chip_Set_Up PCA9685_Init(uint32_t freq_hz);

// MODE1, PRE_SCALE and MODE2 for freq_hz: one read of MODE1 (a second when
// it is not 0x00) and six writes. Of the mode read back, only AI and ALLCALL
// are written back.
Bus_Writes PCA9685_Configure(uint32_t freq_hz);

// PCA9685_Configure, then one read of PRE_SCALE, which the caller holds
// against PCA9685_Prescale(freq_hz).
Chip_Set_Up PCA9685_Set_Up(uint32_t freq_hz);

// One register's byte as the chip answers, or -1 when the read fails.
int PCA9685_Read(int reg);

// SLEEP clear (it is set at power-on) and EXTCLK clear: the board has no clock on
// the EXTCLK pin.
constexpr bool PCA9685_Running(uint8_t mode1) {
    return (mode1 & (MODE1_SLEEP | MODE1_EXTCLK)) == 0;
}

// Running, and no RESTART waiting after a sleep, which holds every channel
// without PWM until RESTART is written: the outputs have PWM.
constexpr bool PCA9685_Has_PWM(uint8_t mode1) {
    return PCA9685_Running(mode1) && (mode1 & MODE1_RESTART) == 0;
}

// Sets one channel's tick pair: on and off counts 0 to 4095, or 4096 for the
// full-on (in on) or full-off (in off) flag.
Bus_Writes PCA9685_SetPWM(uint8_t channel, uint32_t on, uint32_t off);

// The board runs the controller at 100 Hz.
inline constexpr uint32_t FAN_BOARD_PWM_HZ = 100;

// LEDn_OFF count for a speed in percent, the channel on from tick 0.
uint32_t Fan_Off_Count(int32_t speed);

// The fan's share of the PWM period for a speed in percent.
Bus_Writes Set_Fan_Speed(int32_t speed);

// The indicator bar's pattern for the speeds 40, 50, 75, 90 and 100; any
// other speed leaves the bar as it is.
Bus_Writes Show_Fan_Speed(int32_t speed);

// Set_Fan_Speed, then Show_Fan_Speed: a cycle's 20 channel writes.
Bus_Writes Set_Fan_And_Bar(int32_t speed);

// The PRE_SCALE value for a PWM frequency: 25 MHz / (4096 x freq) - 1, cut
// to a whole number and kept within the register's range 3 to 255.
uint8_t PCA9685_Prescale(uint32_t freq_hz);

// The PWM frequency a PRE_SCALE value gives.
constexpr double PCA9685_Pwm_Hz(int pre_scale) {
    return static_cast<double>(PCA9685_OSCILLATOR_HZ) / PCA9685_TICKS_PER_PERIOD / (pre_scale + 1);
}

struct Tick_Pair {
    uint32_t on;
    uint32_t off;
    bool operator==(const Tick_Pair &) const = default;
};

// The fan channel's setting for a speed in percent: on from tick 0 for its
// off count.
Tick_Pair Fan_Tick_Pair(int32_t speed);

inline constexpr Tick_Pair HELD_OFF{0, PCA9685_FULL_FLAG};
inline constexpr Tick_Pair HELD_ON{PCA9685_FULL_FLAG, 0};
// A dimmed segment is off for the last 128 ticks of each period.
inline constexpr Tick_Pair DIMMED{0, PCA9685_TICKS_PER_PERIOD - 128};

struct Bar_Pattern {
    int32_t speed;
    std::array<Tick_Pair, BAR_SEGMENTS> segments; // from channel 3 up
};

// Read from channel 3 up: a run held off, at 40 and 90 one dimmed, the rest on.
inline constexpr std::array<Bar_Pattern, 5> BAR_PATTERNS{{
    {40, {HELD_OFF, DIMMED, HELD_ON, HELD_ON}},
    {50, {HELD_OFF, HELD_OFF, HELD_ON, HELD_ON}},
    {75, {HELD_OFF, HELD_OFF, HELD_OFF, HELD_ON}},
    {90, {HELD_OFF, HELD_OFF, HELD_OFF, DIMMED}},
    {100, {HELD_OFF, HELD_OFF, HELD_OFF, HELD_OFF}},
}};

// The bar's pattern for a speed, or nullptr where it has none.
constexpr const Bar_Pattern *Bar_Pattern_For(int32_t speed) {
    for (const Bar_Pattern &pattern : BAR_PATTERNS) {
        if (pattern.speed == speed) {
            return &pattern;
        }
    }
    return nullptr;
}
