#include "pca9685_model.h"

namespace {

constexpr uint8_t MODE1 = 0x00;
constexpr uint8_t MODE2 = 0x01;
constexpr uint8_t LED0_ON_L = 0x06;
constexpr uint8_t PRE_SCALE = 0xFE;
constexpr uint8_t MODE1_SLEEP = 0x10;
constexpr uint8_t FULL_BIT = 0x10; // bit 4 of LEDn_ON_H and LEDn_OFF_H
constexpr double OSCILLATOR_HZ = 25000000.0;
constexpr int TICKS_PER_PERIOD = 4096;

} // namespace

PCA9685_Registers PCA9685_Power_On() {
    PCA9685_Registers registers{};
    registers.bytes[MODE1] = 0x11;
    registers.bytes[MODE2] = 0x04;
    registers.bytes[PRE_SCALE] = 0x1E;
    for (int channel = 0; channel < PCA9685_CHANNELS; ++channel) {
        registers.bytes[LED0_ON_L + 4 * channel + 3] = FULL_BIT;
    }
    return registers;
}

bool PCA9685_Write(PCA9685_Registers &registers, uint8_t reg, uint8_t value) {
    if (reg == PRE_SCALE && !PCA9685_Asleep(registers)) {
        return false;
    }
    registers.bytes[reg] = value;
    return true;
}

PCA9685_Channel PCA9685_Decode_Channel(const PCA9685_Registers &registers, int channel) {
    const auto *led = &registers.bytes[LED0_ON_L + 4 * channel];
    PCA9685_Channel decoded{};
    decoded.on = static_cast<uint16_t>(((led[1] & 0x0F) << 8) | led[0]);
    decoded.off = static_cast<uint16_t>(((led[3] & 0x0F) << 8) | led[2]);
    decoded.full_on = (led[1] & FULL_BIT) != 0;
    decoded.full_off = (led[3] & FULL_BIT) != 0;
    if (decoded.full_off) {
        decoded.share_on = 0.0;
    } else if (decoded.full_on) {
        decoded.share_on = 1.0;
    } else {
        // The output rises at the on count and falls at the off count, which
        // may lie in the next period.
        const int ticks = (decoded.off - decoded.on + TICKS_PER_PERIOD) % TICKS_PER_PERIOD;
        decoded.share_on = static_cast<double>(ticks) / TICKS_PER_PERIOD;
    }
    return decoded;
}

double PCA9685_Frequency_Hz(const PCA9685_Registers &registers) {
    return OSCILLATOR_HZ / (TICKS_PER_PERIOD * (registers.bytes[PRE_SCALE] + 1.0));
}

bool PCA9685_Asleep(const PCA9685_Registers &registers) {
    return (registers.bytes[MODE1] & MODE1_SLEEP) != 0;
}
