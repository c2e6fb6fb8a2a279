// Another user of the PWM, its clock or GPIO 12 (the analogue audio, a servo
// daemon): the registers the strip set, compared before each frame.
#pragma once

#include "pwm_strip.h"

#include <cstdint>

// Changes by another user to the clock, PWM or GPIO 12 are logged once a minute
// at most.
inline constexpr uint64_t PWM_TAKEN_TELL_US = 60000000;

// Notes the registers as the set-up leaves them; the registers are mapped.
void Pwm_Note_Kept_Registers(Pwm_Strip &strip);

// Logs another user's change of a kept register, at most once in
// PWM_TAKEN_TELL_US, however often it is taken.
void Pwm_Tell_Taken(Pwm_Strip &strip, const Pwm_Kept_Register &kept, uint32_t value);

// Whether another user changed one of them; the first change found is told.
// Before every frame: inline.
inline bool Pwm_Taken(Pwm_Strip &strip) {
    for (const Pwm_Kept_Register &kept : strip.kept) {
        const uint32_t value = *kept.reg;
        if ((value & kept.mask) != kept.value) {
            Pwm_Tell_Taken(strip, kept, value);
            return true;
        }
    }
    return false;
}
