#include "pwm_block.h"
#include "journal_line.h"
#include "pwm_clock.h"
#include "pwm_encoding.h"
#include "pwm_registers.h"

#include <array>
#include <cstdio>

namespace {

// The PWM block runs in its own clock domain: a write to it closer than this
// to the last one may be lost, and sets STA's BERR.
constexpr timespec PWM_WRITE_SPACING{0, 10000};

// What each of STA's error flags means for the frame.
struct Pwm_Error {
    uint32_t bit;
    const char *meaning;
};
constexpr std::array<Pwm_Error, 4> PWM_ERRORS{{
    {PWM_STA_GAPO1, "a gap (the FIFO ran empty: the DMA fed it late)"},
    {PWM_STA_RERR1, "a FIFO read error"},
    {PWM_STA_WERR1, "a FIFO write error (a word lost)"},
    {PWM_STA_BERR, "a bus error (a register written while the PWM was not ready)"},
}};

// A write to the PWM block, then the pause it needs before the next one.
void Pwm_Write(Pwm_Strip &strip, uint32_t offset, uint32_t value) {
    strip.pwm[Reg(offset)] = value;
    Sleep_For(PWM_WRITE_SPACING);
}

} // namespace

void Pwm_Block_Tell_Errors(uint32_t seen) {
    char meanings[256] = "";
    size_t length = 0;
    for (const Pwm_Error &error : PWM_ERRORS) {
        if ((seen & error.bit) != 0) {
            length +=
                static_cast<size_t>(std::snprintf(meanings + length, sizeof meanings - length,
                                                  "%s%s", length > 0 ? ", " : "", error.meaning));
        }
    }
    Say_Line(LOG_WARNING,
             "PWM STA 0x%08x after the last frame: %s; the LEDs may show that frame wrong, "
             "and the next one goes out as usual",
             seen, meanings);
}

uint32_t Pwm_Block_Setting(const ws2811_channel_t &channel) {
    return PWM_CTL_PWEN1 | PWM_CTL_MODE1 | PWM_CTL_USEF1 |
           (channel.invert != 0 ? PWM_CTL_POLA1 : 0);
}

void Pwm_Block_Stop(Pwm_Strip &strip) {
    if (Pwm_Clock_Runs(strip)) {
        Pwm_Write(strip, PWM_DMAC, 0);
        Pwm_Write(strip, PWM_CTL, 0);
    }
}

void Pwm_Block_Start(Pwm_Strip &strip) {
    Pwm_Write(strip, PWM_RNG1, SERIAL_WORD_BITS);
    Pwm_Write(strip, PWM_CTL, PWM_CTL_CLRF1);
    Pwm_Write(strip, PWM_DMAC, PWM_DMAC_SETTING);
    Pwm_Write(strip, PWM_CTL, strip.pwm_ctl);
    Pwm_Write(strip, PWM_STA, PWM_STA_ERRORS);
}
