// The PWM block: channel 1 serializes the 32-bit words of the FIFO, which asks
// the DMA for them (CTL, RNG1, DMAC, STA). It runs on its own clock: writes
// only while that runs, and a pause after each.
#pragma once

#include "pwm_registers.h"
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

// Logs what STA's error flags in seen mean for the last frame.
void Pwm_Block_Tell_Errors(uint32_t seen);

// STA as copied after the last frame, plus WERR1 and BERR since, told once per
// run of frames that has errors; GAPO1 and RERR1 only from the copy, as the
// FIFO runs empty after every frame. Before every frame: inline.
inline void Pwm_Block_Look_At_Errors(Pwm_Strip &strip) {
    const uint32_t status = strip.pwm[Reg(PWM_STA)];
    const uint32_t seen =
        strip.memory[PWM_STATUS_COPY_WORD] | (status & (PWM_STA_WERR1 | PWM_STA_BERR));
    const bool errors = (seen & PWM_STA_ERRORS) != 0;
    if (errors && !strip.pwm_errors_told) {
        Pwm_Block_Tell_Errors(seen);
    }
    strip.pwm_errors_told = errors;
}

// Clears all STA flags regardless: the FIFO empties just after the DMA ends, and
// that gap would show in the next frame's copy. No pause after: the last PWM
// write was a frame ago.
inline void Pwm_Block_Clear_Status(Pwm_Strip &strip) {
    strip.pwm[Reg(PWM_STA)] = PWM_STA_ERRORS;
}
