// PCA9685 16-channel, 12-bit PWM controller on I2C: the fan on channel 7 and
// the four-segment indicator bar on channels 3 to 6.
#pragma once

#include "cooling_board.h"

#include <array>
#include <cstdint>

// Handle of the controller's I2C device, set once by PCA9685_Init and never closed.
extern int i2c_fd;

// PCA9685_Init and the channel operations make every write, also after one
// has failed, and return 0, or the errno of the first register write that
// failed.

// Opens the controller and programs MODE1, PRE_SCALE and MODE2 for freq_hz.
int PCA9685_Init(uint32_t freq_hz);

// Sets one channel's tick pair: on and off counts 0 to 4095, or 4096 for the
// full-on (in on) or full-off (in off) flag.
int PCA9685_SetPWM(uint8_t channel, uint32_t on, uint32_t off);

// The fan's share of the PWM period for a speed in percent.
int Set_Fan_Speed(int32_t speed);

// The indicator bar's pattern for the speeds 40, 50, 75, 90 and 100; any
// other speed leaves the bar as it is.
int Show_Fan_Speed(int32_t speed);

// The PRE_SCALE value for a PWM frequency: 25 MHz / (4096 x freq) - 1, cut
// to a whole number and kept within the register's range 3 to 255.
uint8_t PCA9685_Prescale(uint32_t freq_hz);

struct Tick_Pair {
    uint32_t on;
    uint32_t off;
};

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
