// The PWM block, and the strip's reading of the line channel 1 drives.
#include "soc_parts.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace soc_parts;

namespace {

constexpr double STRIP_DATA_RATE_HZ = 800000;
constexpr double DATA_RATE_TOLERANCE = 0.05;
constexpr size_t STRIP_DATA_BITS = STRIP_LED_COUNT * 3 * 8;

// The line, bit by bit, each word most significant bit first.
std::vector<bool> Serialize(const std::vector<uint32_t> &words) {
    std::vector<bool> line;
    line.reserve(words.size() * PWM_WORD_BITS);
    for (const uint32_t word : words) {
        for (int bit = PWM_WORD_BITS - 1; bit >= 0; --bit) {
            line.push_back(((word >> bit) & 1) != 0);
        }
    }
    return line;
}

// The strip's reading of the line: low until the frame, then a 3-bit symbol
// per data bit, 110 for 1 and 100 for 0, until the line stays low. The line
// is low after the last bit too.
std::optional<std::vector<bool>> Decode_Symbols(Soc_Model &model, const std::vector<bool> &line) {
    auto level = [&line](size_t i) { return i < line.size() && line[i]; };
    size_t i = 0;
    while (i < line.size() && !line[i]) {
        ++i;
    }
    std::vector<bool> data;
    for (; level(i); i += SERIAL_BITS_PER_DATA_BIT) {
        const uint32_t symbol = (1u << 2) | (uint32_t{level(i + 1)} << 1) | level(i + 2);
        if (symbol != SERIAL_SYMBOL_ONE && symbol != SERIAL_SYMBOL_ZERO) {
            Fault(model, Soc_Fault_Kind::Symbol_Malformed,
                  "symbol " + std::to_string(symbol >> 2) + std::to_string((symbol >> 1) & 1) +
                      std::to_string(symbol & 1) + " after " + std::to_string(data.size()) +
                      " bits");
            return std::nullopt;
        }
        data.push_back(symbol == SERIAL_SYMBOL_ONE);
    }
    if (std::find(line.begin() + static_cast<long>(std::min(i, line.size())), line.end(), true) !=
        line.end()) {
        Fault(model, Soc_Fault_Kind::Symbol_Malformed,
              "the line goes high again after " + std::to_string(data.size()) + " bits");
        return std::nullopt;
    }
    return data;
}

} // namespace

// The FIFO is fed while a DMA channel's transfer runs.
bool soc_parts::Transfer_To_Fifo_Running(const Soc_Model &model) {
    return std::any_of(model.dma.begin(), model.dma.end(),
                       [](const Dma_Channel_State &channel) { return channel.running; });
}

// STA as it reads: the error flags, and EMPT1 whenever no transfer feeds the
// FIFO.
uint32_t soc_parts::Pwm_Status(const Soc_Model &model) {
    return model.pwm_errors | (Transfer_To_Fifo_Running(model) ? 0 : PWM_STA_EMPT1);
}

// The program's writes to CTL, RNG1, DMAC and STA since the last look. CLRF1
// empties the FIFO and reads 0; STA's error flags clear where a 1 is
// written. The block runs on the PWM clock: a write needs the clock running
// at the last look and at this one, and a pause of the program's before the
// next write. Either missing is a fault, and sets BERR, as the write may be
// lost.
void soc_parts::Step_Pwm(Soc_Model &model, bool clock_ran) {
    std::vector<std::string> written;
    const auto seen = [&model, &written](uint32_t offset, const char *name, uint32_t left) {
        const uint32_t value = Reg(model, PWM_OFFSET + offset).load();
        if (value != left) {
            written.push_back(std::string(name) + " " + Hex(value));
        }
        return value;
    };
    const uint32_t ctl = seen(PWM_CTL, "CTL", model.pwm_ctl);
    if (ctl != model.pwm_ctl) {
        model.pwm_ctl = ctl & ~PWM_CTL_CLRF1;
        Answer(Reg(model, PWM_OFFSET + PWM_CTL), ctl, model.pwm_ctl);
    }
    model.pwm_rng1 = seen(PWM_RNG1, "RNG1", model.pwm_rng1);
    model.pwm_dmac = seen(PWM_DMAC, "DMAC", model.pwm_dmac);
    model.pwm_sta_seen = seen(PWM_STA, "STA", model.pwm_sta);
    if (model.pwm_sta_seen != model.pwm_sta) {
        model.pwm_errors &= ~(model.pwm_sta_seen & PWM_STA_ERRORS);
    }
    std::string writes;
    for (const std::string &write : written) {
        writes += (writes.empty() ? "" : ", ") + write;
    }
    if (!written.empty() && !(clock_ran && Clock_Runs(model))) {
        Fault(model, Soc_Fault_Kind::Pwm_Written_Clock_Off,
              writes + " with CM_PWMCTL " + Hex(model.cm_ctl));
        model.pwm_errors |= PWM_STA_BERR;
    }
    if (written.size() > 1 && model.pauses_end_in_looks) {
        Fault(model, Soc_Fault_Kind::Pwm_Writes_Unspaced, writes);
        model.pwm_errors |= PWM_STA_BERR;
    }
}

void soc_parts::Step_Pwm_Status(Soc_Model &model) {
    model.pwm_sta = Pwm_Status(model);
    Answer(Reg(model, PWM_OFFSET + PWM_STA), model.pwm_sta_seen, model.pwm_sta);
}

// Whether the PWM asks the DMA for words, and records what stands in the way
// of a clean frame.
bool soc_parts::Check_Pwm_Paces(Soc_Model &model) {
    const uint32_t ctl = model.pwm_ctl;
    const uint32_t rng1 = Reg(model, PWM_OFFSET + PWM_RNG1).load();
    const uint32_t dmac = Reg(model, PWM_OFFSET + PWM_DMAC).load();
    if ((ctl & PWM_CTL_PWEN1) == 0 || (ctl & PWM_CTL_MODE1) == 0 || (ctl & PWM_CTL_USEF1) == 0 ||
        (ctl & PWM_CTL_RPTL1) != 0 || rng1 != PWM_WORD_BITS) {
        Fault(model, Soc_Fault_Kind::Pwm_Not_Serializing,
              "CTL " + Hex(ctl) + ", RNG1 " + std::to_string(rng1));
    }
    if ((dmac & PWM_DMAC_ENAB) == 0) {
        Fault(model, Soc_Fault_Kind::Pwm_Dma_Off, "DMAC " + Hex(dmac));
    }
    if ((ctl & (PWM_CTL_SBIT1 | PWM_CTL_POLA1)) != 0) {
        Fault(model, Soc_Fault_Kind::Line_Inverted, "CTL " + Hex(ctl));
    }
    if (Gpio_Fsel(model, PWM0_GPIO) != PWM0_GPIO_FSEL) {
        Fault(model, Soc_Fault_Kind::Gpio_Not_Pwm,
              "function " + std::to_string(Gpio_Fsel(model, PWM0_GPIO)));
    }
    if (!Clock_Runs(model)) {
        Fault(model, Soc_Fault_Kind::Clock_Off, "CM_PWMCTL " + Hex(model.cm_ctl));
    } else if ((model.cm_ctl & CM_CTL_SRC_MASK) != CM_CTL_SRC_OSC) {
        Fault(model, Soc_Fault_Kind::Clock_Rate,
              "source " + std::to_string(model.cm_ctl & CM_CTL_SRC_MASK) + ", not the oscillator");
    } else {
        const double data_rate = Bit_Clock_Hz(model) / SERIAL_BITS_PER_DATA_BIT;
        if (std::abs(data_rate - STRIP_DATA_RATE_HZ) > STRIP_DATA_RATE_HZ * DATA_RATE_TOLERANCE) {
            Fault(model, Soc_Fault_Kind::Clock_Rate,
                  std::to_string(static_cast<int>(data_rate)) + " Hz data rate");
        }
    }
    return Clock_Runs(model) && (ctl & PWM_CTL_PWEN1) != 0 && (ctl & PWM_CTL_USEF1) != 0 &&
           (dmac & PWM_DMAC_ENAB) != 0;
}

void soc_parts::Decode_Frame(Soc_Model &model, Soc_Frame &frame,
                             const std::vector<uint32_t> &words) {
    if ((model.pwm_ctl & PWM_CTL_POLA1) != 0) {
        return; // the strip sees the inverse
    }
    const auto data = Decode_Symbols(model, Serialize(words));
    if (!data) {
        return;
    }
    if (data->size() % 8 == 0) {
        for (size_t byte = 0; byte < data->size() / 8; ++byte) {
            uint8_t value = 0;
            for (size_t bit = 0; bit < 8; ++bit) {
                value = static_cast<uint8_t>((value << 1) | (*data)[8 * byte + bit]);
            }
            frame.wire.push_back(value);
        }
    }
    if (data->size() != STRIP_DATA_BITS) {
        Fault(model, Soc_Fault_Kind::Frame_Length, std::to_string(data->size()) + " data bits");
        return;
    }
    Strip_Pin_Bytes leds{};
    for (size_t led = 0; led < STRIP_LED_COUNT; ++led) {
        leds.leds[led] = {frame.wire[3 * led], frame.wire[3 * led + 1], frame.wire[3 * led + 2]};
    }
    frame.leds = leds;
}

// The words channel 1 takes from the FIFO: with channel 2 enabled on it too
// (PWEN2, USEF2) the two take its words in turn, channel 1 the first.
std::vector<uint32_t> soc_parts::Channel_1_Words(const Soc_Model &model,
                                                 const std::vector<uint32_t> &words) {
    const uint32_t channel_2 = PWM_CTL_PWEN2 | PWM_CTL_USEF2;
    const size_t step = (model.pwm_ctl & channel_2) == channel_2 ? 2 : 1;
    std::vector<uint32_t> taken;
    for (size_t i = 0; i < words.size(); i += step) {
        taken.push_back(words[i]);
    }
    return taken;
}
