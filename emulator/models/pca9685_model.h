// The PCA9685 as the fan board's controller behaves on the bus: a 256-byte
// register file and what its outputs do with it.
#pragma once

#include "cooling_board.h"

#include <array>
#include <cstdint>

struct PCA9685_Registers {
    std::array<uint8_t, 256> bytes;
};

// The register file after power-on: MODE1 0x11 (SLEEP, ALLCALL), MODE2 0x04
// (OUTDRV), PRE_SCALE 0x1E, every channel held off by its full-off bit.
PCA9685_Registers PCA9685_Power_On();

// One byte written by the bus master, taken as the datasheet has it; returns
// false when the chip ignored the write.
// - PRE_SCALE takes a write only while MODE1 SLEEP is set.
// - MODE1 EXTCLK is sticky: a 1 written to it stays until power-off (or a
//   software reset, which the bus does not carry).
// - MODE1 RESTART reads 1 while a restart is pending: SLEEP set while a
//   channel runs (its full-off bit clear) makes one. A 1 written to RESTART
//   once SLEEP is clear, in an earlier write, restarts the outputs and clears
//   it; a 0 written to it changes nothing.
// - A write to a channel register ends a pending restart (MODE2 OCH clear:
//   the outputs change at the STOP that ends each single-byte write).
bool PCA9685_Write(PCA9685_Registers &registers, uint8_t reg, uint8_t value);

struct PCA9685_Channel {
    uint16_t on;  // LEDn_ON count, 0 to 4095
    uint16_t off; // LEDn_OFF count, 0 to 4095
    bool full_on;
    bool full_off;
    double share_on; // of the 4096-tick period; full-off wins over full-on
};

PCA9685_Channel PCA9685_Decode_Channel(const PCA9685_Registers &registers, int channel);

// 25 MHz / (4096 x (PRE_SCALE + 1))
double PCA9685_Frequency_Hz(const PCA9685_Registers &registers);

// MODE1 SLEEP: the oscillator is off and so are all outputs.
bool PCA9685_Asleep(const PCA9685_Registers &registers);

// Why no output has PWM, or nullptr while the oscillator drives them: the
// board has no clock on the EXTCLK pin, so a latched EXTCLK stops them until
// power-off; SLEEP stops the oscillator; a pending restart holds them off
// until RESTART is written.
const char *PCA9685_No_PWM(const PCA9685_Registers &registers);

// The share of the period a channel's output is on: its tick pair's while the
// outputs have PWM, 0 while they have none.
double PCA9685_Output_Share(const PCA9685_Registers &registers, int channel);
