/*
 * Reads the PCA9685's mode, prescale and channel registers into a Chip_Look, and turns channel
 * settings into on-time, share and segment name. The look stops at the first failure and records
 * it in the Chip_Look: error for a failed read, unsteady_channel for a channel that never settled.
 * Fields not reached keep their defaults, so a caller must check those two first. Share_On,
 * Segment_Of and Segment_Name all rest on Ticks_On.
 */
#include "status_look.h"

#include <cerrno>

namespace {

// A channel's registers LEDn_ON_L, LEDn_ON_H, LEDn_OFF_L and LEDn_OFF_H.
using Channel_Registers = std::array<uint8_t, 4>;

bool Read_Register(Chip_Look &chip, int reg, uint8_t &byte) {
    const int value = PCA9685_Read(reg);
    if (value < 0) {
        chip.error = errno;
        return false;
    }
    byte = static_cast<uint8_t>(value);
    return true;
}

bool Read_Channel_Once(Chip_Look &chip, int channel, Channel_Registers &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!Read_Register(chip, LEDn_ON_L(channel) + static_cast<int>(i), bytes[i])) {
            return false;
        }
    }
    return true;
}

// Full off (LEDn_OFF_H bit 4) wins over full on (LEDn_ON_H bit 4); else the
// 12-bit counts.
Tick_Pair Setting_Of(const Channel_Registers &bytes) {
    if ((bytes[3] & LEDn_FULL) != 0) {
        return HELD_OFF;
    }
    if ((bytes[1] & LEDn_FULL) != 0) {
        return HELD_ON;
    }
    // The mask drops the full bit from the high byte: low 0x34 and high 0x02 give 0x234, or 564
    // ticks.
    return {bytes[0] | (bytes[1] & 0x0Fu) << 8, bytes[2] | (bytes[3] & 0x0Fu) << 8};
}

// Accept a reading only when the next agrees: a write by the service between two
// of its register reads would give a setting never meant.
bool Read_Channel(Chip_Look &chip, int channel, Tick_Pair &setting) {
    Channel_Registers last{};
    for (int reading = 0; reading < CHANNEL_READINGS; ++reading) {
        Channel_Registers bytes{};
        if (!Read_Channel_Once(chip, channel, bytes)) {
            return false;
        }
        // The first reading has no predecessor; without the index test, four zero bytes would
        // match the zeroed last at once.
        if (reading > 0 && bytes == last) {
            setting = Setting_Of(bytes);
            return true;
        }
        last = bytes;
    }
    // error stays 0 here, which tells an unsteady channel from a failed read.
    chip.unsteady_channel = channel;
    return false;
}

} // namespace

Chip_Look Look_At_Chip() {
    Chip_Look chip{};
    if (!Read_Register(chip, PCA9685_MODE1, chip.mode1) ||
        !Read_Register(chip, PCA9685_MODE2, chip.mode2) ||
        !Read_Register(chip, PCA9685_PRE_SCALE, chip.pre_scale)) {
        return chip;
    }
    for (int segment = 0; segment < BAR_SEGMENTS; ++segment) {
        if (!Read_Channel(chip, BAR_FIRST_CHANNEL + segment, chip.bar[segment])) {
            return chip;
        }
    }
    // The result can be ignored, as chip already carries any failure.
    Read_Channel(chip, FAN_CHANNEL, chip.fan);
    return chip;
}

uint32_t Ticks_On(Tick_Pair setting) {
    if (setting == HELD_OFF) {
        return 0;
    }
    if (setting == HELD_ON) {
        return PCA9685_TICKS_PER_PERIOD;
    }
    // Adding a period first handles an off count in the next period: on 4000, off 100 gives 4196 -
    // 4000 = 196. Equal counts give 0.
    return (setting.off + PCA9685_TICKS_PER_PERIOD - setting.on) % PCA9685_TICKS_PER_PERIOD;
}

double Share_On(Tick_Pair setting) {
    return static_cast<double>(Ticks_On(setting)) / PCA9685_TICKS_PER_PERIOD;
}

double PWM_Frequency_Hz(uint8_t pre_scale) {
    return PCA9685_OSCILLATOR_HZ / (PCA9685_TICKS_PER_PERIOD * (pre_scale + 1.0));
}

Segment Segment_Of(Tick_Pair setting) {
    const uint32_t ticks = Ticks_On(setting);
    if (ticks == 0) {
        return Segment::Off;
    }
    return ticks == PCA9685_TICKS_PER_PERIOD ? Segment::On : Segment::Dimmed;
}

const char *Segment_Name(Tick_Pair setting) {
    // SEGMENT_NAMES must keep the order of Segment's enumerators, which index it.
    return SEGMENT_NAMES[static_cast<size_t>(Segment_Of(setting))];
}
