/*
 * Applies bus writes to the register file and derives from it what the outputs do. PCA9685_Write
 * passes MODE1 values through Mode1_After_Write and lets the sleep bit guard PRE_SCALE; other
 * registers are stored as given. Nothing derived is kept: PCA9685_Output_Share asks PCA9685_No_PWM
 * first and decodes the channel's counts only when that finds no reason for silence.
 */
#include "pca9685_model.h"

namespace {

constexpr int TICKS_PER_PERIOD = static_cast<int>(PCA9685_TICKS_PER_PERIOD);

// LED0_ON_L to LED15_OFF_H, and ALL_LED_ON_L to ALL_LED_OFF_H.
bool Is_Channel_Register(uint8_t reg) {
    return (reg >= LEDn_ON_L(0) && reg <= LEDn_OFF_H(PCA9685_CHANNELS - 1)) ||
           (reg >= PCA9685_ALL_LED_ON_L && reg <= PCA9685_ALL_LED_OFF_H);
}

// Full-off alone decides: a channel whose on and off counts are equal has a share of 0 but still
// counts as running.
bool Any_Channel_Runs(const PCA9685_Registers &registers) {
    for (int channel = 0; channel < PCA9685_CHANNELS; ++channel) {
        if ((registers.bytes[LEDn_OFF_H(channel)] & LEDn_FULL) == 0) {
            return true;
        }
    }
    return false;
}

// RESTART and EXTCLK are not plain bits: the first shows a pending restart,
// the second stays once set.
uint8_t Mode1_After_Write(const PCA9685_Registers &registers, uint8_t value) {
    const uint8_t before = registers.bytes[PCA9685_MODE1];
    const bool was_asleep = (before & MODE1_SLEEP) != 0;
    const bool sleeps = (value & MODE1_SLEEP) != 0;
    bool restart_pending = (before & MODE1_RESTART) != 0;
    // Only the step from awake to asleep makes a restart pending. With a channel running, MODE1
    // 0x01 written with 0x11 becomes 0x91; writing 0x01 then gives 0x81, and writing 0x81 after
    // that gives 0x01.
    if (!was_asleep && sleeps && Any_Channel_Runs(registers)) {
        restart_pending = true;
    } else if (!was_asleep && !sleeps && (value & MODE1_RESTART) != 0) {
        restart_pending = false;
    }
    // RESTART and EXTCLK are cut out of the written value and put back from the state worked out
    // above, so a written RESTART bit is not stored as such.
    const uint8_t plain = value & static_cast<uint8_t>(~(MODE1_RESTART | MODE1_EXTCLK));
    return static_cast<uint8_t>(plain | ((before | value) & MODE1_EXTCLK) |
                                (restart_pending ? MODE1_RESTART : 0));
}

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
    uint8_t &mode1 = registers.bytes[PCA9685_MODE1];
    if (reg == PCA9685_MODE1) {
        mode1 = Mode1_After_Write(registers, value);
        return true;
    }
    if (reg == PCA9685_PRE_SCALE && !PCA9685_Asleep(registers)) {
        return false;
    }
    if (Is_Channel_Register(reg)) {
        mode1 &= static_cast<uint8_t>(~MODE1_RESTART);
    }
    registers.bytes[reg] = value;
    return true;
}

PCA9685_Channel PCA9685_Decode_Channel(const PCA9685_Registers &registers, int channel) {
    const auto &r = registers.bytes;
    PCA9685_Channel decoded{};
    // The high register's low nibble holds count bits 8 to 11. The mask keeps the full-on bit out
    // of the count: ON_H 0x11 with ON_L 0x99 gives 0x199, 409, and full_on set.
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
        // Adding a period before the remainder keeps it from going negative: on 4000 and off 100
        // give 196 ticks, a share of about 0.048. Equal counts give 0, not a whole period.
        decoded.share_on = static_cast<double>(ticks) / TICKS_PER_PERIOD;
    }
    return decoded;
}

double PCA9685_Frequency_Hz(const PCA9685_Registers &registers) {
    // The 1.0 makes this a floating-point division. The power-on PRE_SCALE of 30 gives about 197
    // Hz.
    return PCA9685_OSCILLATOR_HZ / (TICKS_PER_PERIOD * (registers.bytes[PCA9685_PRE_SCALE] + 1.0));
}

bool PCA9685_Asleep(const PCA9685_Registers &registers) {
    return (registers.bytes[PCA9685_MODE1] & MODE1_SLEEP) != 0;
}

const char *PCA9685_No_PWM(const PCA9685_Registers &registers) {
    const uint8_t mode1 = registers.bytes[PCA9685_MODE1];
    // Tested first because it outlasts the others: waking the chip would not bring the outputs
    // back while EXTCLK is latched.
    if ((mode1 & MODE1_EXTCLK) != 0) {
        return "EXTCLK latched with no external clock";
    }
    if ((mode1 & MODE1_SLEEP) != 0) {
        return "MODE1 SLEEP, the oscillator is off";
    }
    if ((mode1 & MODE1_RESTART) != 0) {
        return "RESTART pending, the outputs wait for a restart";
    }
    return nullptr;
}

double PCA9685_Output_Share(const PCA9685_Registers &registers, int channel) {
    return PCA9685_No_PWM(registers) != nullptr
               ? 0.0
               : PCA9685_Decode_Channel(registers, channel).share_on;
}
