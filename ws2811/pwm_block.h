// The PWM block: channel 1 serializes the 32-bit words of the FIFO, which asks
// the DMA for them (CTL, RNG1, DMAC, STA). It runs on its own clock: writes
// only while that runs, and a pause after each.
#pragma once

#include "pwm_strip.h"
#include "ws2811.h"

#include <cstdint>

// DREQ and PANIC below 7 FIFO words, the datasheet's reset values: 93 us of slack
// at 2.4 MHz before the line starves.
inline constexpr uint32_t PWM_DREQ_THRESHOLD = 7;
inline constexpr uint32_t PWM_PANIC_THRESHOLD = 7;
inline constexpr uint32_t PWM_DMAC_SETTING = PWM_DMAC_ENAB |
                                             PWM_PANIC_THRESHOLD << PWM_DMAC_PANIC_SHIFT |
                                             PWM_DREQ_THRESHOLD << PWM_DMAC_DREQ_SHIFT;

// CTL for the channel: PWEN1, MODE1 and USEF1; POLA1 inverts the output, the
// rest between frames included.
uint32_t Pwm_Block_Setting(const ws2811_channel_t &channel);

// DMAC then CTL to 0, only while the clock runs: the block ignores writes
// without it.
void Pwm_Block_Stop(Pwm_Strip &strip);

// RNG1 to whole words, CLRF1, DMAC, then CTL: channel 1 serializes from the
// FIFO that DMA fills; then STA's errors from the set-up are cleared. Needs the
// clock running.
void Pwm_Block_Start(Pwm_Strip &strip);

// STA as copied after the last frame, plus WERR1 and BERR since, told once per
// run of frames that has errors.
void Pwm_Block_Look_At_Errors(Pwm_Strip &strip);

// Clears all STA flags, with no pause after: the last PWM write was a frame ago.
void Pwm_Block_Clear_Status(Pwm_Strip &strip);
