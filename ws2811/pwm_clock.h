// The PWM's clock from the clock manager (CM_PWMCTL, CM_PWMDIV): the
// oscillator divided down to three serializer bits a data bit.
#pragma once

#include "pwm_strip.h"
#include "ws2811.h"

#include <cstdint>

// CM_PWMDIV DIVI for a serializer clock of 3 x freq, rounded down; 0 when it is
// not within 1-4095.
uint32_t Pwm_Clock_Divisor(const Bcm_Soc &soc, uint32_t freq);

// Sets strip.divisor for the record's frequency; WS2811_ERROR_PWM_SETUP after
// a line when the oscillator cannot make it.
ws2811_return_t Pwm_Clock_Check(Pwm_Strip &strip, uint32_t freq);

// The serializer's bit rate at strip.divisor.
uint32_t Pwm_Clock_Serial_Hz(const Pwm_Strip &strip);

// BUSY: the clock runs, and the PWM block takes writes.
bool Pwm_Clock_Runs(const Pwm_Strip &strip);

// KILL, then a wait for BUSY to clear; false if it stays set.
bool Pwm_Clock_Stop(Pwm_Strip &strip);

// KILL, wait for BUSY to clear, set DIVI, then SRC and ENAB: the datasheet's
// order, never a change while BUSY. nullptr, or why the clock would not run.
const char *Pwm_Clock_Start(Pwm_Strip &strip);
