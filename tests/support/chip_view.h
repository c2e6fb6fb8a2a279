// The fan board as the tests read it off the emulated PCA9685's registers:
// the model decodes the channels, and the register bytes are taken at the
// datasheet's numbers.
#pragma once

#include "golden.h"
#include "pca9685_model.h"

#include <ostream>
#include <span>
#include <vector>

Fan_Board Fan_Board_Of(const PCA9685_Registers &chip);

// Each register whose byte differs from one state of the chip to another,
// with its byte in the second, by register number.
std::vector<Register_Write> Changed_Registers(const PCA9685_Registers &before,
                                              const PCA9685_Registers &after);

// The bytes as written to consecutive registers from the first one on.
std::vector<Register_Write> Register_Run(uint8_t first, std::span<const uint8_t> bytes);

// One cycle's 20 writes in their order on the bus: the fan's channel 7, then
// the bar's channels 3 to 6, each from LEDn_ON_L to LEDn_OFF_H.
std::vector<Register_Write> Cycle_Writes_In_Order(const Level &level);

void PrintTo(Segment segment, std::ostream *os);
void PrintTo(const Fan_Board &board, std::ostream *os);
void PrintTo(const Register_Write &write, std::ostream *os);
