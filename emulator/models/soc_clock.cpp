// The clock manager's PWM clock: CM_PWMCTL and CM_PWMDIV behind their password.
#include "soc_parts.h"

#include <optional>
#include <string>

using namespace soc_parts;

namespace {

constexpr uint32_t CM_PASSWD_MASK = 0xFFu << 24;

// A write to the clock's registers takes effect only with 0x5A in bits 24-31,
// which read back as 0, and is seen without it.
std::optional<uint32_t> Clock_Write(Soc_Model &model, uint32_t seen, const char *name) {
    if ((seen & CM_PASSWD_MASK) != CM_PASSWD) {
        Fault(model, Soc_Fault_Kind::Clock_Without_Password, std::string(name) + " " + Hex(seen));
        return std::nullopt;
    }
    return seen & ~CM_PASSWD_MASK;
}

} // namespace

bool soc_parts::Clock_Runs(const Soc_Model &model) {
    return (model.cm_ctl & CM_CTL_BUSY) != 0;
}

// BUSY follows ENAB; KILL stops the clock at once. Changing the source, MASH
// or divisor of a clock that runs on is a fault; a change in the same step as
// stopping it, or after BUSY has gone, is not.
void soc_parts::Step_Clock(Soc_Model &model) {
    auto ctl = Reg(model, CM_PWM_OFFSET + CM_PWMCTL);
    auto div = Reg(model, CM_PWM_OFFSET + CM_PWMDIV);
    const uint32_t seen_ctl = ctl.load();
    const uint32_t seen_div = div.load();
    const uint32_t busy_before = model.cm_ctl & CM_CTL_BUSY;
    const uint32_t settings = CM_CTL_SRC_MASK | (CM_CTL_MASH_MASK << CM_CTL_MASH_SHIFT);
    bool changed = false;
    if (seen_ctl != model.cm_ctl) {
        if (const auto value = Clock_Write(model, seen_ctl, "CM_PWMCTL")) {
            changed = ((*value ^ model.cm_ctl) & settings) != 0;
            model.cm_ctl = (*value & ~CM_CTL_BUSY) | busy_before;
        }
    }
    if (seen_div != model.cm_div) {
        if (const auto value = Clock_Write(model, seen_div, "CM_PWMDIV")) {
            changed = changed || *value != model.cm_div;
            model.cm_div = *value;
        }
        Answer(div, seen_div, model.cm_div);
    }
    const bool runs = (model.cm_ctl & CM_CTL_ENAB) != 0 && (model.cm_ctl & CM_CTL_KILL) == 0 &&
                      (model.cm_ctl & CM_CTL_SRC_MASK) != 0 && !model.switches.clock_never_busy;
    if (busy_before != 0 && runs && changed) {
        Fault(model, Soc_Fault_Kind::Clock_Changed_While_Busy,
              "CM_PWMCTL " + Hex(model.cm_ctl) + ", CM_PWMDIV " + Hex(model.cm_div));
    }
    model.cm_ctl = runs ? model.cm_ctl | CM_CTL_BUSY : model.cm_ctl & ~CM_CTL_BUSY;
    Answer(ctl, seen_ctl, model.cm_ctl);
}

// The serializer's bit clock, 0 when it is not known: stopped or not from the
// oscillator.
double soc_parts::Bit_Clock_Hz(const Soc_Model &model) {
    if (!Clock_Runs(model) || (model.cm_ctl & CM_CTL_SRC_MASK) != CM_CTL_SRC_OSC) {
        return 0;
    }
    const uint32_t divi = (model.cm_div >> CM_DIV_DIVI_SHIFT) & CM_DIV_DIVI_MASK;
    const uint32_t divf = model.cm_div & CM_DIV_DIVF_MASK;
    const uint32_t mash = (model.cm_ctl >> CM_CTL_MASH_SHIFT) & CM_CTL_MASH_MASK;
    const double divisor = mash == 0 ? divi : divi + divf / 4096.0;
    return divisor >= 1 ? model.soc.oscillator_hz / divisor : 0;
}
