// What the SoC model's peripherals, a file each, share: the register words
// the program writes, the faults they record, and the steps soc_model.cpp
// runs in turn.
#pragma once

#include "soc_model.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace soc_parts {

// RNG1 with the line as a serializer: each FIFO word is 32 bits of the line.
inline constexpr uint32_t PWM_WORD_BITS = 32;

// soc_registers.cpp
// A peripheral register as the program's mapping sees it.
std::atomic_ref<uint32_t> Reg(Soc_Model &model, uint32_t offset);
// Records a fault once, however often it recurs.
void Fault(Soc_Model &model, Soc_Fault_Kind kind, std::string detail);
std::string Hex(uint32_t value);
void Answer(std::atomic_ref<uint32_t> reg, uint32_t seen, uint32_t answer);

// soc_gpio.cpp
uint32_t Gpio_Fsel(Soc_Model &model, int pin);
void Step_Gpio(Soc_Model &model);

// soc_clock.cpp
bool Clock_Runs(const Soc_Model &model);
void Step_Clock(Soc_Model &model);
double Bit_Clock_Hz(const Soc_Model &model);

// soc_pwm.cpp
bool Transfer_To_Fifo_Running(const Soc_Model &model);
uint32_t Pwm_Status(const Soc_Model &model);
void Step_Pwm(Soc_Model &model, bool clock_ran);
void Step_Pwm_Status(Soc_Model &model);
bool Check_Pwm_Paces(Soc_Model &model);
void Decode_Frame(Soc_Model &model, Soc_Frame &frame, const std::vector<uint32_t> &words);
std::vector<uint32_t> Channel_1_Words(const Soc_Model &model, const std::vector<uint32_t> &words);

// soc_dma.cpp
void Reset_Channel(Soc_Model &model, uint32_t base, Dma_Channel_State &channel);
void Step_Dma_Channel(Soc_Model &model, int number, Soc_Clock::time_point now);
void Foreign_Transfer_Begins(Soc_Model &model, int number);
void Foreign_Transfer_Ends(Soc_Model &model, int number);

} // namespace soc_parts
