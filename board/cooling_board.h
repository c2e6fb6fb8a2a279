// The cooling board: PCA9685 registers as the datasheet names them, what is
// wired to its channels, and the WS281x strip.
#pragma once

#include <cstddef>
#include <cstdint>

// PCA9685 16-channel, 12-bit PWM controller, at this 7-bit I2C address.
inline constexpr int PCA9685_ADDRESS = 0x7F;
inline constexpr int PCA9685_CHANNELS = 16;

inline constexpr int PCA9685_MODE1 = 0x00;
inline constexpr int PCA9685_MODE2 = 0x01;
inline constexpr int PCA9685_PRE_SCALE = 0xFE;
// ALL_LED_ON_L..ALL_LED_OFF_H write every channel at once; unused here.
inline constexpr int PCA9685_ALL_LED_ON_L = 0xFA;
inline constexpr int PCA9685_ALL_LED_OFF_H = 0xFD;

// Channel n's four registers, from LED0_ON_L at 0x06.
constexpr int LEDn_ON_L(int n) {
    return 0x06 + 4 * n;
}
constexpr int LEDn_ON_H(int n) {
    return LEDn_ON_L(n) + 1;
}
constexpr int LEDn_OFF_L(int n) {
    return LEDn_ON_L(n) + 2;
}
constexpr int LEDn_OFF_H(int n) {
    return LEDn_ON_L(n) + 3;
}

inline constexpr uint8_t MODE1_RESTART = 0x80;
inline constexpr uint8_t MODE1_EXTCLK = 0x40;
inline constexpr uint8_t MODE1_AI = 0x20;
inline constexpr uint8_t MODE1_SLEEP = 0x10;
inline constexpr uint8_t MODE1_ALLCALL = 0x01;
inline constexpr uint8_t MODE2_INVRT = 0x10;
inline constexpr uint8_t MODE2_OUTDRV = 0x04; // totem-pole outputs

// Bit 4 of LEDn_ON_H is full on, of LEDn_OFF_H full off; full off wins. As a
// 13-bit count it is 4096.
inline constexpr uint8_t LEDn_FULL = 0x10;
inline constexpr uint32_t PCA9685_FULL_FLAG = 4096;

// Each PWM period is 4096 ticks of PRE_SCALE + 1 oscillator cycles.
inline constexpr uint32_t PCA9685_TICKS_PER_PERIOD = 4096;
inline constexpr uint32_t PCA9685_OSCILLATOR_HZ = 25000000;
inline constexpr uint8_t PCA9685_PRE_SCALE_MIN = 3;
inline constexpr uint8_t PCA9685_PRE_SCALE_MAX = 255;

// Power-on reset values: SLEEP and ALLCALL, OUTDRV, about 200 Hz, all channels
// full off.
inline constexpr uint8_t PCA9685_MODE1_POWER_ON = MODE1_SLEEP | MODE1_ALLCALL;
inline constexpr uint8_t PCA9685_MODE2_POWER_ON = MODE2_OUTDRV;
inline constexpr uint8_t PCA9685_PRE_SCALE_POWER_ON = 0x1E;

// PCA9685 outputs as wired on the board.
inline constexpr int FAN_CHANNEL = 7;
inline constexpr int BAR_FIRST_CHANNEL = 3; // channels 3, 4, 5, 6, from the bar's first segment
inline constexpr int BAR_SEGMENTS = 4;

// Six RGB LEDs whose data line is GPIO 12.
inline constexpr int STRIP_GPIO = 12;
inline constexpr int STRIP_LED_COUNT = 6;

// The Pi 5's /dev/leds0 takes each LED as a little-endian word R, G, B, W and
// sends G, R, B (and W on RGBW) to the pin; a one-byte write at offset 0 sets
// the device's brightness.
inline constexpr size_t LEDS0_BYTES_PER_LED = 4;
inline constexpr size_t LEDS0_R = 0;
inline constexpr size_t LEDS0_G = 1;
inline constexpr size_t LEDS0_B = 2;
inline constexpr size_t LEDS0_W = 3;
