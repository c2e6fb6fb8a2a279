#include "pca9685.h"

#include <cerrno>
#include <cstdio>

#include <wiringPi.h>
#include <wiringPiI2C.h>

int i2c_fd = 0;

namespace {

// Fan duty from a quarter of the period at 0 % to all of it at 100 %, in 20000ths:
// 4999 (one short of a quarter) + 150 per percent, so 100 % is 4095 ticks and
// never the full-off flag.
constexpr uint32_t FAN_SHARE_SCALE = 20000;
constexpr uint32_t FAN_SHARE_PER_PERCENT = 150;
constexpr uint32_t FAN_SHARE_BASE = 4999;
constexpr uint32_t FAN_MAX_SPEED = 100;

// A register write, counted in writes when it fails.
void Write_Register(Bus_Writes &writes, int reg, int value) {
    if (wiringPiI2CWriteReg8(i2c_fd, reg, value) >= 0) {
        return;
    }
    if (writes.failed++ == 0) {
        writes.first_error = errno;
    }
}

} // namespace

uint8_t PCA9685_Prescale(uint32_t freq_hz) {
    if (freq_hz == 0) {
        return PCA9685_PRE_SCALE_MAX;
    }
    const float prescale = static_cast<float>(PCA9685_OSCILLATOR_HZ) /
                               static_cast<float>(PCA9685_TICKS_PER_PERIOD) /
                               static_cast<float>(freq_hz) -
                           1.0f;
    if (prescale < PCA9685_PRE_SCALE_MIN) {
        return PCA9685_PRE_SCALE_MIN;
    }
    if (prescale > PCA9685_PRE_SCALE_MAX) {
        return PCA9685_PRE_SCALE_MAX;
    }
    return static_cast<uint8_t>(prescale);
}

Chip_Set_Up PCA9685_Init(uint32_t freq_hz) {
    wiringPiSetup();
    i2c_fd = wiringPiI2CSetup(PCA9685_ADDRESS);
    // The fd, not the address, and CR LF on purpose: console scripts match it.
    std::printf("dev_addr:%d\r\n", i2c_fd);
    return PCA9685_Set_Up(freq_hz);
}

Bus_Writes PCA9685_Configure(uint32_t freq_hz) {
    Bus_Writes writes{};
    Write_Register(writes, PCA9685_MODE1, 0x00);
    const uint8_t prescale = PCA9685_Prescale(freq_hz);
    // May read the power-on 0x11 (the write above failed), -1 or a corrupt
    // byte. Anything but 0x00 is read twice, and only the bits both reads show
    // count. Of those, AI and ALLCALL are kept; SLEEP (oscillator off), EXTCLK
    // (latched until power-off, and the board leaves that pin open), RESTART
    // (set below, once the oscillator runs) and SUB1 to SUB3 (three more bus
    // addresses to answer) are never written back.
    int read_back = PCA9685_Read(PCA9685_MODE1);
    if (read_back > 0) {
        const int again = PCA9685_Read(PCA9685_MODE1);
        read_back = again < 0 ? -1 : read_back & again;
    }
    const uint8_t old_mode =
        read_back < 0 ? 0x00 : static_cast<uint8_t>(read_back & (MODE1_AI | MODE1_ALLCALL));
    // PRE_SCALE can only be written while the oscillator sleeps.
    Write_Register(writes, PCA9685_MODE1, old_mode | MODE1_SLEEP);
    Write_Register(writes, PCA9685_PRE_SCALE, prescale);
    Write_Register(writes, PCA9685_MODE1, old_mode);
    // Let the oscillator start again before RESTART is set.
    delayMicroseconds(200);
    Write_Register(writes, PCA9685_MODE1, old_mode | MODE1_RESTART);
    Write_Register(writes, PCA9685_MODE2, MODE2_OUTDRV);
    return writes;
}

// A power-on reset after the PRE_SCALE write leaves its power-on 30, and the
// rest of the set-up wakes the chip at about 200 Hz: nothing else would show
// it.
Chip_Set_Up PCA9685_Set_Up(uint32_t freq_hz) {
    const Bus_Writes writes = PCA9685_Configure(freq_hz);
    return {writes, PCA9685_Read(PCA9685_PRE_SCALE)};
}

int PCA9685_Read(int reg) {
    return wiringPiI2CReadReg8(i2c_fd, reg);
}

Bus_Writes PCA9685_SetPWM(uint8_t channel, uint32_t on, uint32_t off) {
    Bus_Writes writes{};
    Write_Register(writes, LEDn_ON_L(channel), static_cast<int>(on & 0xFF));
    Write_Register(writes, LEDn_ON_H(channel), static_cast<int>(on >> 8));
    Write_Register(writes, LEDn_OFF_L(channel), static_cast<int>(off & 0xFF));
    Write_Register(writes, LEDn_OFF_H(channel), static_cast<int>(off >> 8));
    return writes;
}

uint32_t Fan_Off_Count(int32_t speed) {
    // Above 100 % the off count would reach 4096, the full-off flag; a negative
    // speed, taken as unsigned, is above 100 too.
    uint32_t percent = static_cast<uint32_t>(speed);
    if (percent > FAN_MAX_SPEED) {
        percent = FAN_MAX_SPEED;
    }
    return (FAN_SHARE_PER_PERCENT * percent + FAN_SHARE_BASE) * PCA9685_TICKS_PER_PERIOD /
           FAN_SHARE_SCALE;
}

Tick_Pair Fan_Tick_Pair(int32_t speed) {
    return {0, Fan_Off_Count(speed)};
}

Bus_Writes Set_Fan_Speed(int32_t speed) {
    const Tick_Pair setting = Fan_Tick_Pair(speed);
    return PCA9685_SetPWM(FAN_CHANNEL, setting.on, setting.off);
}

Bus_Writes Show_Fan_Speed(int32_t speed) {
    const Bar_Pattern *pattern = Bar_Pattern_For(speed);
    Bus_Writes writes{};
    if (pattern == nullptr) {
        return writes;
    }
    uint8_t channel = BAR_FIRST_CHANNEL;
    for (const Tick_Pair &pair : pattern->segments) {
        writes += PCA9685_SetPWM(channel++, pair.on, pair.off);
    }
    return writes;
}

Bus_Writes Set_Fan_And_Bar(int32_t speed) {
    Bus_Writes writes = Set_Fan_Speed(speed);
    writes += Show_Fan_Speed(speed);
    return writes;
}
