/*
 * Builds the table of register settings that Pwm_Taken compares before a frame, and logs a
 * mismatch. Pwm_Open fills it after the set-up has succeeded, since it needs the mapped registers
 * and the chosen divisor and CTL value. Pwm_Taken stops at the first difference, so the table's
 * order decides which change is named.
 */
#include "pwm_takeover.h"
#include "journal_line.h"
#include "pwm_block.h"
#include "pwm_encoding.h"
#include "pwm_gpio.h"
#include "pwm_registers.h"

namespace {

// The strip's settings that another user may change; CLRF1 is write-only and
// left out.
constexpr uint32_t CM_CTL_SETTINGS =
    CM_CTL_SRC_MASK | CM_CTL_ENAB | CM_CTL_KILL | CM_CTL_MASH_MASK << CM_CTL_MASH_SHIFT;
constexpr uint32_t CM_DIV_SETTINGS = CM_DIV_DIVI_MASK << CM_DIV_DIVI_SHIFT | CM_DIV_DIVF_MASK;
constexpr uint32_t PWM_CTL_SETTINGS = 0xFFFF & ~PWM_CTL_CLRF1;
constexpr uint32_t PWM_DMAC_SETTINGS = PWM_DMAC_ENAB | 0xFFFF;

constexpr char PWM_ADVICE[] = "set dtparam=audio=off in /boot/firmware/config.txt and stop any "
                              "other program that drives the PWM";
constexpr char GPIO_ADVICE[] = "stop any other program that drives GPIO 12";

} // namespace

void Pwm_Tell_Taken(Pwm_Strip &strip, const Pwm_Kept_Register &kept, uint32_t value) {
    const uint64_t now = Monotonic_Us();
    // All the registers share this one time stamp: a change to GPFSEL1 soon after a logged one to
    // CTL goes unlogged.
    if (strip.taken_told_us && now - *strip.taken_told_us < PWM_TAKEN_TELL_US) {
        return;
    }
    strip.taken_told_us = now;
    // The strip's value is shown with the unmasked bits as read: GPFSEL1 at 0x1040, mask 0x1C0 and
    // value 0x100 give 0x1100.
    Say_Line(LOG_WARNING,
             "%s was changed by another user (%s 0x%08x, the strip's 0x%08x): %s; the strip "
             "sets it up again",
             kept.what, kept.name, value, (value & ~kept.mask) | kept.value, kept.advice);
}

void Pwm_Note_Kept_Registers(Pwm_Strip &strip) {
    // Each value must lie within its mask, or Pwm_Taken would see a change every time.
    strip.kept = {{
        {"The PWM clock", "CM_PWMCTL", &strip.cm_pwm[Reg(CM_PWMCTL)], CM_CTL_SETTINGS,
         CM_CTL_SRC_OSC | CM_CTL_ENAB, PWM_ADVICE},
        {"The PWM clock", "CM_PWMDIV", &strip.cm_pwm[Reg(CM_PWMDIV)], CM_DIV_SETTINGS,
         strip.divisor << CM_DIV_DIVI_SHIFT, PWM_ADVICE},
        {"GPIO 12's function", "GPFSEL1", &Pwm_Gpio_Fsel(strip), PWM_GPIO_FIELD_MASK,
         PWM_GPIO_FIELD_VALUE, GPIO_ADVICE},
        {"The PWM", "CTL", &strip.pwm[Reg(PWM_CTL)], PWM_CTL_SETTINGS, strip.pwm_ctl, PWM_ADVICE},
        {"The PWM", "RNG1", &strip.pwm[Reg(PWM_RNG1)], ~0u, SERIAL_WORD_BITS, PWM_ADVICE},
        {"The PWM", "DMAC", &strip.pwm[Reg(PWM_DMAC)], PWM_DMAC_SETTINGS, PWM_DMAC_SETTING,
         PWM_ADVICE},
    }};
}
