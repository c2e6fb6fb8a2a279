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

// One byte written by the bus master. PRE_SCALE only takes a write while
// MODE1 SLEEP is set; returns false when the chip ignored the write.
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
