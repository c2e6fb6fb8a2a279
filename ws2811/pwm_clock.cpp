/*
 * Derives the PWM serializer's clock from the SoC's oscillator and starts or stops it through the
 * clock manager's registers. Pwm_Clock_Check leaves the divisor in the strip for
 * Pwm_Clock_Serial_Hz and Pwm_Clock_Start, so it must succeed before either is called. A start
 * stops the clock first, and both steps poll BUSY for a bounded time and report failure.
 */
#include "pwm_clock.h"
#include "journal_line.h"
#include "pwm_registers.h"

namespace {

// BUSY follows a CM_PWMCTL write only a few cycles of the clock's own domain
// later, so pause before the first poll.
bool Wait_For_Clock(volatile uint32_t *cm, bool busy) {
    Sleep_For(POLL_PAUSE);
    return Wait_For(SOC_REGISTER_BOUND_US,
                    [cm, busy] { return ((cm[Reg(CM_PWMCTL)] & CM_CTL_BUSY) != 0) == busy; });
}

} // namespace

uint32_t Pwm_Clock_Divisor(const Bcm_Soc &soc, uint32_t freq) {
    const uint64_t serial_hz = uint64_t{SERIAL_BITS_PER_DATA_BIT} * freq;
    // A 19200000 Hz oscillator and freq 800000 give 19200000 / 2400000 = 8. A serial rate above
    // the oscillator's gives 0, which the caller refuses as well.
    const uint64_t divisor = serial_hz == 0 ? 0 : soc.oscillator_hz / serial_hz;
    return divisor <= CM_DIV_DIVI_MASK ? static_cast<uint32_t>(divisor) : 0;
}

ws2811_return_t Pwm_Clock_Check(Pwm_Strip &strip, uint32_t freq) {
    strip.divisor = Pwm_Clock_Divisor(strip.soc, freq);
    if (strip.divisor == 0) {
        Say_Line(LOG_WARNING, "The PWM clock cannot make 3 x %u Hz from the %s's %u Hz", freq,
                 strip.soc.name, strip.soc.oscillator_hz);
        return WS2811_ERROR_PWM_SETUP;
    }
    return WS2811_SUCCESS;
}

uint32_t Pwm_Clock_Serial_Hz(const Pwm_Strip &strip) {
    // Divides by the divisor, so that must not be 0. As it was rounded down, the rate can exceed 3
    // x freq: 54000000 / 22 gives 2454545 Hz for a wanted 2400000.
    return strip.soc.oscillator_hz / strip.divisor;
}

bool Pwm_Clock_Runs(const Pwm_Strip &strip) {
    return (strip.cm_pwm[Reg(CM_PWMCTL)] & CM_CTL_BUSY) != 0;
}

bool Pwm_Clock_Stop(Pwm_Strip &strip) {
    // This write holds neither ENAB nor a source, so Pwm_Clock_Start has to set both again.
    strip.cm_pwm[Reg(CM_PWMCTL)] = CM_PASSWD | CM_CTL_KILL;
    return Wait_For_Clock(strip.cm_pwm, false);
}

const char *Pwm_Clock_Start(Pwm_Strip &strip) {
    if (!Pwm_Clock_Stop(strip)) {
        return "The PWM clock does not stop: another program holds the PWM; stop it, and set "
               "dtparam=audio=off in /boot/firmware/config.txt";
    }
    volatile uint32_t *cm = strip.cm_pwm;
    cm[Reg(CM_PWMDIV)] = CM_PASSWD | strip.divisor << CM_DIV_DIVI_SHIFT;
    cm[Reg(CM_PWMCTL)] = CM_PASSWD | CM_CTL_SRC_OSC;
    cm[Reg(CM_PWMCTL)] = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_ENAB;
    if (!Wait_For_Clock(cm, true)) {
        return "The PWM clock does not start: set dtparam=audio=off in "
               "/boot/firmware/config.txt, and stop any other program that drives the PWM";
    }
    return nullptr;
}
