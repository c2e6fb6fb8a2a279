#include "pca9685.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include <wiringPi.h>
#include <wiringPiI2C.h>

int i2c_fd = 0;

namespace {

// Registers, by their datasheet names.
constexpr int MODE1 = 0x00;
constexpr int MODE2 = 0x01;
constexpr int LED0_ON_L = 0x06; // LEDn_ON_L, ON_H, OFF_L, OFF_H at 6 + 4n ... 9 + 4n
constexpr int PRE_SCALE = 0xFE;

constexpr uint8_t MODE1_RESTART = 0x80;
constexpr uint8_t MODE1_SLEEP = 0x10;
constexpr uint8_t MODE2_OUTDRV = 0x04; // totem-pole outputs, INVRT clear

constexpr float OSCILLATOR_HZ = 25000000.0f;
constexpr float TICKS_PER_PERIOD = 4096.0f;
constexpr uint8_t PRE_SCALE_MIN = 3;
constexpr uint8_t PRE_SCALE_MAX = 255;

constexpr uint8_t FAN_CHANNEL = 7;
constexpr uint8_t BAR_FIRST_CHANNEL = 3;
constexpr uint32_t FULL_FLAG = 4096; // bit 4 of LEDn_ON_H / LEDn_OFF_H
constexpr uint32_t MAX_SPEED = 100;

struct Tick_Pair {
    uint32_t on;
    uint32_t off;
};

constexpr Tick_Pair HELD_OFF{0, FULL_FLAG};
constexpr Tick_Pair HELD_ON{FULL_FLAG, 0};
constexpr Tick_Pair DIMMED{0, 3968}; // off for the last 128 ticks of the period

struct Bar_Pattern {
    int32_t speed;
    std::array<Tick_Pair, 4> channels; // channels 3, 4, 5, 6
};

constexpr std::array<Bar_Pattern, 5> BAR_PATTERNS{{
    {40, {HELD_OFF, DIMMED, HELD_ON, HELD_ON}},
    {50, {HELD_OFF, HELD_OFF, HELD_ON, HELD_ON}},
    {75, {HELD_OFF, HELD_OFF, HELD_OFF, HELD_ON}},
    {90, {HELD_OFF, HELD_OFF, HELD_OFF, DIMMED}},
    {100, {HELD_OFF, HELD_OFF, HELD_OFF, HELD_OFF}},
}};

// The error so far, or this write's errno when it is the first to fail.
int First_Error(int error, int result) {
    return error != 0 || result >= 0 ? error : errno;
}

} // namespace

uint8_t PCA9685_Prescale(uint32_t freq_hz) {
    if (freq_hz == 0) {
        return PRE_SCALE_MAX;
    }
    const float prescale = OSCILLATOR_HZ / TICKS_PER_PERIOD / static_cast<float>(freq_hz) - 1.0f;
    if (prescale < PRE_SCALE_MIN) {
        return PRE_SCALE_MIN;
    }
    if (prescale > PRE_SCALE_MAX) {
        return PRE_SCALE_MAX;
    }
    return static_cast<uint8_t>(prescale);
}

void PCA9685_Init(uint32_t freq_hz) {
    wiringPiSetup();
    i2c_fd = wiringPiI2CSetup(PCA9685_ADDRESS);
    std::printf("dev_addr:%d\r\n", i2c_fd);

    wiringPiI2CWriteReg8(i2c_fd, MODE1, 0x00);
    const uint8_t prescale = PCA9685_Prescale(freq_hz);
    const uint8_t old_mode = static_cast<uint8_t>(wiringPiI2CReadReg8(i2c_fd, MODE1));
    // PRE_SCALE can only be written while the oscillator sleeps.
    wiringPiI2CWriteReg8(i2c_fd, MODE1, (old_mode & ~MODE1_RESTART) | MODE1_SLEEP);
    wiringPiI2CWriteReg8(i2c_fd, PRE_SCALE, prescale);
    wiringPiI2CWriteReg8(i2c_fd, MODE1, old_mode);
    // Let the oscillator start again before RESTART is set.
    delayMicroseconds(200);
    wiringPiI2CWriteReg8(i2c_fd, MODE1, static_cast<uint8_t>(old_mode | MODE1_RESTART));
    wiringPiI2CWriteReg8(i2c_fd, MODE2, MODE2_OUTDRV);
}

int PCA9685_SetPWM(uint8_t channel, uint32_t on, uint32_t off) {
    const int reg = LED0_ON_L + 4 * channel;
    int error = First_Error(0, wiringPiI2CWriteReg8(i2c_fd, reg, static_cast<int>(on & 0xFF)));
    error = First_Error(error, wiringPiI2CWriteReg8(i2c_fd, reg + 1, static_cast<int>(on >> 8)));
    error = First_Error(error, wiringPiI2CWriteReg8(i2c_fd, reg + 2, static_cast<int>(off & 0xFF)));
    return First_Error(error, wiringPiI2CWriteReg8(i2c_fd, reg + 3, static_cast<int>(off >> 8)));
}

int Set_Fan_Speed(int32_t speed) {
    // Above 100 % the off count would reach 4096, the full-off flag; a negative
    // speed, taken as unsigned, is above 100 too.
    uint32_t percent = static_cast<uint32_t>(speed);
    if (percent > MAX_SPEED) {
        percent = MAX_SPEED;
    }
    const uint32_t off = ((150 * percent + 4999) << 12) / 20000;
    return PCA9685_SetPWM(FAN_CHANNEL, 0, off);
}

int Show_Fan_Speed(int32_t speed) {
    for (const Bar_Pattern &pattern : BAR_PATTERNS) {
        if (pattern.speed != speed) {
            continue;
        }
        int error = 0;
        uint8_t channel = BAR_FIRST_CHANNEL;
        for (const Tick_Pair &pair : pattern.channels) {
            const int channel_error = PCA9685_SetPWM(channel++, pair.on, pair.off);
            error = error != 0 ? error : channel_error;
        }
        return error;
    }
    return 0;
}
