/*
 * Keeps the PCA9685 as plain register bytes and computes channel outputs, frequency and sleep from
 * them at each call. A byte from the bus goes in through PCA9685_Write, which refuses only a
 * PRE_SCALE write made while the chip is awake.
 */
#include "pca9685_model.h"

namespace {

constexpr int TICKS_PER_PERIOD = static_cast<int>(PCA9685_TICKS_PER_PERIOD);

} // namespace

PCA9685_Registers PCA9685_Power_On() {
    PCA9685_Registers registers{};
    registers.bytes[PCA9685_MODE1] = PCA9685_MODE1_POWER_ON;
    registers.bytes[PCA9685_MODE2] = PCA9685_MODE2_POWER_ON;
    registers.bytes[PCA9685_PRE_SCALE] = PCA9685_PRE_SCALE_POWER_ON;
    for (int channel = 0; channel < PCA9685_CHANNELS; ++channel) {
        registers.bytes[LEDn_OFF_H(channel)] = LEDn_FULL;
    }
    return registers;
}

bool PCA9685_Write(PCA9685_Registers &registers, uint8_t reg, uint8_t value) {
    // Judged by MODE1 as it stands, so the master must set SLEEP before it writes PRE_SCALE.
    if (reg == PCA9685_PRE_SCALE && !PCA9685_Asleep(registers)) {
        return false;
    }
    registers.bytes[reg] = value;
    return true;
}

PCA9685_Channel PCA9685_Decode_Channel(const PCA9685_Registers &registers, int channel) {
    const auto &r = registers.bytes;
    PCA9685_Channel decoded{};
    decoded.on =
        static_cast<uint16_t>(((r[LEDn_ON_H(channel)] & 0x0F) << 8) | r[LEDn_ON_L(channel)]);
    decoded.off =
        static_cast<uint16_t>(((r[LEDn_OFF_H(channel)] & 0x0F) << 8) | r[LEDn_OFF_L(channel)]);
    decoded.full_on = (r[LEDn_ON_H(channel)] & LEDn_FULL) != 0;
    decoded.full_off = (r[LEDn_OFF_H(channel)] & LEDn_FULL) != 0;
    if (decoded.full_off) {
        decoded.share_on = 0.0;
    } else if (decoded.full_on) {
        decoded.share_on = 1.0;
    } else {
        // The output rises at the on count and falls at the off count, which
        // may lie in the next period.
        const int ticks = (decoded.off - decoded.on + TICKS_PER_PERIOD) % TICKS_PER_PERIOD;
        // On at 4000 and off at 100 gives (100 - 4000 + 4096) % 4096 = 196 ticks, a share of about
        // 0.048; equal counts give 0.
        decoded.share_on = static_cast<double>(ticks) / TICKS_PER_PERIOD;
    }
    return decoded;
}

double PCA9685_Frequency_Hz(const PCA9685_Registers &registers) {
    // With PRE_SCALE 0x1E this is 25 MHz / (4096 x 31), about 197 Hz.
    return PCA9685_OSCILLATOR_HZ / (TICKS_PER_PERIOD * (registers.bytes[PCA9685_PRE_SCALE] + 1.0));
}

bool PCA9685_Asleep(const PCA9685_Registers &registers) {
    return (registers.bytes[PCA9685_MODE1] & MODE1_SLEEP) != 0;
}
