// The model's power-on and step, the names of its faults, and the upsets
// that play another user of the strip's peripherals.
#include "soc_parts.h"

#include <utility>

using namespace soc_parts;

namespace {

// Drives the emulated peripherals through time. Soc_Power_On fills the model and the register
// window with matching values, Soc_Step then runs the clock, GPIO, PWM and DMA steps in a fixed
// order, and Soc_Begin_Cycle starts and ends the scheduled upsets between them. All of them work
// on one Soc_Model, whose copies of the registers tell the program's writes from the model's own.
// Power-on must come first, as it wipes whatever the model held.
constexpr uint32_t PWM_STA_POWER_ON = PWM_STA_EMPT1;
constexpr uint32_t PWM_DMAC_POWER_ON = 0x00000707; // PANIC 7, DREQ 7
constexpr uint32_t PWM_RNG_POWER_ON = 32;

// How the analogue audio leaves the clock and the PWM: PLLD through MASH 1,
// both channels in PWM mode from the FIFO.
constexpr uint32_t CM_CTL_SRC_PLLD = 6;
constexpr uint32_t AUDIO_CM_CTL =
    CM_CTL_BUSY | CM_CTL_ENAB | 1u << CM_CTL_MASH_SHIFT | CM_CTL_SRC_PLLD;
constexpr uint32_t AUDIO_CM_DIV = 2u << CM_DIV_DIVI_SHIFT | 0x9C4;
constexpr uint32_t AUDIO_PWM_CTL = PWM_CTL_PWEN1 | PWM_CTL_USEF1 | PWM_CTL_PWEN2 | PWM_CTL_USEF2;
constexpr uint32_t AUDIO_PWM_RANGE = 4096;
constexpr uint32_t GPIO_FSEL_OUTPUT = 0b001;

void Upset_Begins(Soc_Model &model, Soc_Upset upset) {
    switch (upset) {
    case Soc_Upset::Clock_Taken:
        // The model's copy changes together with the register; were only the register written, the
        // next step would take the difference for a write of the program's.
        model.cm_ctl = AUDIO_CM_CTL;
        model.cm_div = AUDIO_CM_DIV;
        Reg(model, CM_PWM_OFFSET + CM_PWMCTL).store(model.cm_ctl);
        Reg(model, CM_PWM_OFFSET + CM_PWMDIV).store(model.cm_div);
        break;
    case Soc_Upset::Pwm_Taken:
        model.pwm_ctl = AUDIO_PWM_CTL;
        model.pwm_rng1 = AUDIO_PWM_RANGE;
        Reg(model, PWM_OFFSET + PWM_CTL).store(model.pwm_ctl);
        Reg(model, PWM_OFFSET + PWM_RNG1).store(model.pwm_rng1);
        // The model keeps no copy of RNG2, so the register alone is written.
        Reg(model, PWM_OFFSET + PWM_RNG2).store(AUDIO_PWM_RANGE);
        break;
    case Soc_Upset::Gpio_Taken: {
        auto fsel = Reg(model, GPIO_OFFSET + Gpio_Fsel_Register(PWM0_GPIO));
        const uint32_t shift = Gpio_Fsel_Shift(PWM0_GPIO);
        // The register holds other pins' functions too, so only GPIO 12's field is replaced.
        // Step_Gpio masks that same field out and records no fault for this.
        fsel.store((fsel.load() & ~(GPIO_FSEL_MASK << shift)) | GPIO_FSEL_OUTPUT << shift);
        break;
    }
    case Soc_Upset::Dma_Taken:
        Foreign_Transfer_Begins(model, STRIP_DMA_CHANNEL);
        break;
    case Soc_Upset::Fifo_Starved:
        model.fifo_starved = true;
        break;
    }
}

// The upsets that last until their window ends; the others happen once.
bool Upset_Ends(Soc_Model &model, Soc_Upset upset) {
    if (upset == Soc_Upset::Dma_Taken) {
        Foreign_Transfer_Ends(model, STRIP_DMA_CHANNEL);
        return true;
    }
    if (upset == Soc_Upset::Fifo_Starved) {
        model.fifo_starved = false;
        return true;
    }
    // False tells Soc_Begin_Cycle that nothing ended, so no end event is recorded for the upsets
    // that happen once.
    return false;
}

} // namespace

const char *Soc_Fault_Name(Soc_Fault_Kind kind) {
    switch (kind) {
    case Soc_Fault_Kind::Clock_Without_Password:
        return "clock write without the password";
    case Soc_Fault_Kind::Clock_Changed_While_Busy:
        return "clock changed while busy";
    case Soc_Fault_Kind::Clock_Off:
        return "clock off";
    case Soc_Fault_Kind::Clock_Rate:
        return "clock at the wrong rate";
    case Soc_Fault_Kind::Gpio_Not_Pwm:
        return "GPIO 12 not in ALT0";
    case Soc_Fault_Kind::Gpio_Disturbed:
        return "another pin's function changed";
    case Soc_Fault_Kind::Pwm_Not_Serializing:
        return "PWM channel 1 not serializing its FIFO";
    case Soc_Fault_Kind::Pwm_Dma_Off:
        return "PWM DMA requests off";
    case Soc_Fault_Kind::Pwm_Written_Clock_Off:
        return "PWM written while its clock was off";
    case Soc_Fault_Kind::Pwm_Writes_Unspaced:
        return "PWM writes without a pause between";
    case Soc_Fault_Kind::Dma_Foreign_Disturbed:
        return "another user's DMA transfer disturbed";
    case Soc_Fault_Kind::Dma_Not_To_Fifo:
        return "DMA not paced into the PWM FIFO";
    case Soc_Fault_Kind::Dma_Outside_Memory:
        return "DMA outside locked VideoCore memory";
    case Soc_Fault_Kind::Line_Inverted:
        return "line inverted or resting high";
    case Soc_Fault_Kind::Symbol_Malformed:
        return "malformed symbol";
    case Soc_Fault_Kind::Frame_Length:
        return "frame length wrong";
    }
    // Reached only by a value outside the enumeration; with no default case, the compiler can warn
    // of an unhandled kind.
    return "";
}

const char *Soc_Upset_Name(Soc_Upset upset) {
    switch (upset) {
    case Soc_Upset::Clock_Taken:
        return "the PWM clock taken by another user";
    case Soc_Upset::Pwm_Taken:
        return "the PWM taken by another user";
    case Soc_Upset::Gpio_Taken:
        return "GPIO 12 taken by another user";
    case Soc_Upset::Dma_Taken:
        return "DMA channel 10 taken by another driver";
    case Soc_Upset::Fifo_Starved:
        return "the DMA late to the PWM FIFO";
    }
    return "";
}

void Soc_Power_On(Soc_Model &model, const Bcm_Soc &soc, Soc_Memory memory, Soc_Switches switches) {
    // Drops the recorded faults, frames, events and allocations, and starts handles at 1 again. It
    // also clears pauses_end_in_looks, so a caller that wants it must set it after power-on.
    model = Soc_Model{};
    model.soc = soc;
    model.memory = memory;
    model.switches = std::move(switches);
    model.gpfsel_power_on = GPFSEL_POWER_ON;
    model.pwm_rng1 = PWM_RNG_POWER_ON;
    model.pwm_dmac = PWM_DMAC_POWER_ON;
    model.pwm_sta = PWM_STA_POWER_ON;
    model.pwm_sta_seen = PWM_STA_POWER_ON;
    // Without a peripheral window the model's fields are still set, but no register can be
    // touched; Soc_Step and Soc_Begin_Cycle return early for the same reason.
    if (memory.periph == nullptr) {
        return;
    }
    for (size_t i = 0; i < GPFSEL_POWER_ON.size(); ++i) {
        Reg(model, GPIO_OFFSET + GPIO_GPFSEL0 + 4 * static_cast<uint32_t>(i))
            .store(GPFSEL_POWER_ON[i]);
    }
    Reg(model, PWM_OFFSET + PWM_CTL).store(0);
    // STA, DMAC and RNG1 get the same values as the model's copies above, so that the first step
    // sees no write in them.
    Reg(model, PWM_OFFSET + PWM_STA).store(PWM_STA_POWER_ON);
    Reg(model, PWM_OFFSET + PWM_DMAC).store(PWM_DMAC_POWER_ON);
    Reg(model, PWM_OFFSET + PWM_RNG1).store(PWM_RNG_POWER_ON);
    Reg(model, PWM_OFFSET + PWM_RNG2).store(PWM_RNG_POWER_ON);
    Reg(model, CM_PWM_OFFSET + CM_PWMCTL).store(0);
    Reg(model, CM_PWM_OFFSET + CM_PWMDIV).store(0);
    for (int channel = 0; channel < DMA_CHANNELS; ++channel) {
        Reg(model, Dma_Channel_Offset(channel) + DMA_CS).store(0);
        Reset_Channel(model, Dma_Channel_Offset(channel), model.dma[static_cast<size_t>(channel)]);
    }
}

void Soc_Step(Soc_Model &model, Soc_Clock::time_point now) {
    if (model.memory.periph == nullptr) {
        return;
    }
    // Taken before Step_Clock brings the clock up to date, because Step_Pwm needs its state at the
    // last look as well as at this one. If the program starts the clock and writes CTL between two
    // looks, clock_ran is false and the CTL write is a fault.
    const bool clock_ran = Clock_Runs(model);
    Step_Clock(model);
    Step_Gpio(model);
    Step_Pwm(model, clock_ran);
    for (int channel = 0; channel < DMA_CHANNELS; ++channel) {
        Step_Dma_Channel(model, channel, now);
    }
    // Comes after the DMA channels, since EMPT1 depends on whether a transfer is running now, and
    // after Step_Pwm, which noted what STA held at this look.
    Step_Pwm_Status(model);
}

void Soc_Begin_Cycle(Soc_Model &model, size_t cycle) {
    if (model.memory.periph == nullptr) {
        return;
    }
    for (const Soc_Upset_Window &window : model.switches.upsets) {
        // A window with first 3 and last 5 begins at cycle 3 and ends at cycle 6. Both tests are
        // for equality, so a cycle number the caller skips loses the begin or end due there.
        // Windows are played in list order, which is also the order of the events recorded within
        // a cycle.
        if (cycle == window.last + 1 && Upset_Ends(model, window.upset)) {
            model.upsets.push_back({window.upset, cycle, true});
        }
        if (cycle == window.first) {
            Upset_Begins(model, window.upset);
            model.upsets.push_back({window.upset, cycle, false});
        }
    }
}
