// GPIO 12: PWM channel 1's pin, in function ALT0 (GPFSEL1 bits 6-8).
#pragma once

#include "pwm_strip.h"
#include "ws2811.h"

#include <cstdint>

// GPIO 12's field of GPFSEL1, and its value for the PWM.
inline constexpr uint32_t PWM_GPIO_FIELD_MASK = GPIO_FSEL_MASK << Gpio_Fsel_Shift(PWM0_GPIO);
inline constexpr uint32_t PWM_GPIO_FIELD_VALUE = PWM0_GPIO_FSEL << Gpio_Fsel_Shift(PWM0_GPIO);

// The GPFSEL register that holds GPIO 12.
volatile uint32_t &Pwm_Gpio_Fsel(Pwm_Strip &strip);

// Only PWM channel 1 on GPIO 12: WS2811_ERROR_ILLEGAL_GPIO after a line for a
// channel with LEDs elsewhere.
ws2811_return_t Pwm_Gpio_Check(const ws2811_t &ws2811);

// GPIO 12 to ALT0, its three bits alone: the register also holds the SPI and
// serial console pins.
void Pwm_Gpio_To_Pwm(Pwm_Strip &strip);
