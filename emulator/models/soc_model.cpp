#include "soc_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr double STRIP_DATA_RATE_HZ = 800000;
constexpr double DATA_RATE_TOLERANCE = 0.05;
constexpr size_t STRIP_DATA_BITS = STRIP_LED_COUNT * 3 * 8;
constexpr uint32_t PWM_WORD_BITS = 32;
constexpr uint32_t CM_PASSWD_MASK = 0xFFu << 24;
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
// How late the DMA answers DREQ when the FIFO is starved: longer than the
// LEDs' latch time.
constexpr auto FIFO_LATE = std::chrono::microseconds(300);
// Another driver's transfer: the SD card's FIFO into memory of its own,
// paced by the card's DREQ (PERMAP 11).
constexpr uint32_t FOREIGN_TI =
    DMA_TI_WAIT_RESP | DMA_TI_DEST_INC | 1u << 10 | 11u << DMA_TI_PERMAP_SHIFT;
constexpr uint32_t FOREIGN_SOURCE = 0x7E300020;
constexpr uint32_t FOREIGN_DESTINATION = 0xDE001000;
constexpr uint32_t FOREIGN_LENGTH = 512;
// A channel's registers, CS to DEBUG.
constexpr std::array<uint32_t, 9> DMA_REGISTERS{DMA_CS,        DMA_CONBLK_AD, DMA_TI,
                                                DMA_SOURCE_AD, DMA_DEST_AD,   DMA_TXFR_LEN,
                                                DMA_STRIDE,    DMA_NEXTCONBK, DMA_DEBUG};
constexpr std::array<const char *, 9> DMA_REGISTER_NAMES{
    "CS", "CONBLK_AD", "TI", "SOURCE_AD", "DEST_AD", "TXFR_LEN", "STRIDE", "NEXTCONBK", "DEBUG"};
constexpr uint32_t DMA_TI_PERMAP_MASK = 0x1F;
// The CS bits a write sets as they are; END and INT are write-1-to-clear,
// ERROR is read-only, RESET and ABORT act and read back 0.
constexpr uint32_t DMA_CS_DISDEBUG = 1u << 29;
constexpr uint32_t DMA_CS_WRITABLE = DMA_CS_ACTIVE | (0xFFu << DMA_CS_PRIORITY_SHIFT) |
                                     DMA_CS_WAIT_FOR_OUTSTANDING_WRITES | DMA_CS_DISDEBUG;
constexpr uint32_t DMA_DEBUG_ERRORS = 7;
// A chain longer than this never ends on its own.
constexpr int DMA_LONGEST_CHAIN = 16;
constexpr uint32_t VC_PAGE = 4096;

std::atomic_ref<uint32_t> Reg(Soc_Model &model, uint32_t offset) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(model.memory.periph + offset));
}

void Fault(Soc_Model &model, Soc_Fault_Kind kind, std::string detail) {
    Soc_Fault fault{kind, std::move(detail)};
    if (std::find(model.faults.begin(), model.faults.end(), fault) == model.faults.end()) {
        model.faults.push_back(std::move(fault));
    }
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Puts the model's answer in place of what it saw, unless the program wrote
// again meanwhile: the next step takes that write in.
void Answer(std::atomic_ref<uint32_t> reg, uint32_t seen, uint32_t answer) {
    if (seen != answer) {
        reg.compare_exchange_strong(seen, answer);
    }
}

bool Clock_Runs(const Soc_Model &model) {
    return (model.cm_ctl & CM_CTL_BUSY) != 0;
}

// A write to the clock's registers takes effect only with 0x5A in bits 24-31,
// which read back as 0, and is seen without it.
std::optional<uint32_t> Clock_Write(Soc_Model &model, uint32_t seen, const char *name) {
    if ((seen & CM_PASSWD_MASK) != CM_PASSWD) {
        Fault(model, Soc_Fault_Kind::Clock_Without_Password, std::string(name) + " " + Hex(seen));
        return std::nullopt;
    }
    return seen & ~CM_PASSWD_MASK;
}

// BUSY follows ENAB; KILL stops the clock at once. Changing the source, MASH
// or divisor of a clock that runs on is a fault; a change in the same step as
// stopping it, or after BUSY has gone, is not.
void Step_Clock(Soc_Model &model) {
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
double Bit_Clock_Hz(const Soc_Model &model) {
    if (!Clock_Runs(model) || (model.cm_ctl & CM_CTL_SRC_MASK) != CM_CTL_SRC_OSC) {
        return 0;
    }
    const uint32_t divi = (model.cm_div >> CM_DIV_DIVI_SHIFT) & CM_DIV_DIVI_MASK;
    const uint32_t divf = model.cm_div & CM_DIV_DIVF_MASK;
    const uint32_t mash = (model.cm_ctl >> CM_CTL_MASH_SHIFT) & CM_CTL_MASH_MASK;
    const double divisor = mash == 0 ? divi : divi + divf / 4096.0;
    return divisor >= 1 ? model.soc.oscillator_hz / divisor : 0;
}

bool Transfer_To_Fifo_Running(const Soc_Model &model) {
    return std::any_of(model.dma.begin(), model.dma.end(),
                       [](const Dma_Channel_State &channel) { return channel.running; });
}

// STA as it reads: the error flags, and EMPT1 whenever no transfer feeds the
// FIFO.
uint32_t Pwm_Status(const Soc_Model &model) {
    return model.pwm_errors | (Transfer_To_Fifo_Running(model) ? 0 : PWM_STA_EMPT1);
}

// The program's writes to CTL, RNG1, DMAC and STA since the last look. CLRF1
// empties the FIFO and reads 0; STA's error flags clear where a 1 is
// written. The block runs on the PWM clock: a write needs the clock running
// at the last look and at this one, and a pause of the program's before the
// next write. Either missing is a fault, and sets BERR, as the write may be
// lost.
void Step_Pwm(Soc_Model &model, bool clock_ran) {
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

void Step_Pwm_Status(Soc_Model &model) {
    model.pwm_sta = Pwm_Status(model);
    Answer(Reg(model, PWM_OFFSET + PWM_STA), model.pwm_sta_seen, model.pwm_sta);
}

uint32_t Gpio_Fsel(Soc_Model &model, int pin) {
    const uint32_t word = Reg(model, GPIO_OFFSET + Gpio_Fsel_Register(pin)).load();
    return (word >> Gpio_Fsel_Shift(pin)) & GPIO_FSEL_MASK;
}

void Step_Gpio(Soc_Model &model) {
    const uint32_t strip_register = Gpio_Fsel_Register(PWM0_GPIO) / 4;
    const uint32_t strip_bits = GPIO_FSEL_MASK << Gpio_Fsel_Shift(PWM0_GPIO);
    for (uint32_t i = 0; i < model.gpfsel_power_on.size(); ++i) {
        uint32_t word = Reg(model, GPIO_OFFSET + GPIO_GPFSEL0 + 4 * i).load();
        uint32_t power_on = model.gpfsel_power_on[i];
        if (i == strip_register) {
            word &= ~strip_bits;
            power_on &= ~strip_bits;
        }
        if (word != power_on) {
            Fault(model, Soc_Fault_Kind::Gpio_Disturbed,
                  "GPFSEL" + std::to_string(i) + " " + Hex(word) + ", was " + Hex(power_on));
        }
    }
}

// The memory a bus address reaches, if it lies in a locked allocation; the
// SoC's DMA sees SDRAM only through its VideoCore alias.
uint8_t *Locked_Memory(const Soc_Model &model, uint32_t bus, uint32_t length) {
    const uint32_t phys = Bcm_Bus_To_Phys(bus);
    if ((bus ^ phys) != model.soc.videocore_base || model.memory.videocore == nullptr) {
        return nullptr;
    }
    for (const auto &[handle, allocation] : model.allocations) {
        if (allocation.locked && phys >= allocation.phys &&
            uint64_t{phys} + length <= uint64_t{allocation.phys} + allocation.size) {
            return model.memory.videocore + (phys - model.memory.videocore_phys);
        }
    }
    return nullptr;
}

void Check_Transfer_Info(Soc_Model &model, const Dma_Control_Block &block) {
    const uint32_t ti = block.ti;
    const uint32_t permap = (ti >> DMA_TI_PERMAP_SHIFT) & DMA_TI_PERMAP_MASK;
    if (block.dest_ad != PWM_FIF1_BUS) {
        Fault(model, Soc_Fault_Kind::Dma_Not_To_Fifo, "DEST_AD " + Hex(block.dest_ad));
    }
    if ((ti & DMA_TI_DEST_DREQ) == 0 || permap != DMA_TI_PERMAP_PWM) {
        Fault(model, Soc_Fault_Kind::Dma_Not_To_Fifo,
              "TI " + Hex(ti) + ": not paced by the PWM (DEST_DREQ, PERMAP 5)");
    }
    if ((ti & (DMA_TI_DEST_INC | DMA_TI_TDMODE)) != 0 || (ti & DMA_TI_SRC_INC) == 0) {
        Fault(model, Soc_Fault_Kind::Dma_Not_To_Fifo,
              "TI " + Hex(ti) + ": not one word after the other into one register");
    }
}

// What a chain of control blocks does: the words it sends to the FIFO, in
// order, and where it copies STA, each after that many of the words.
struct Dma_Chain {
    std::vector<uint32_t> words;
    std::vector<std::pair<size_t, uint8_t *>> status_copies;
    bool dreq = false; // its first block to the FIFO waits for the PWM's DREQ
};

// Follows the chain from CONBLK_AD, loading each block into the channel's
// registers; none when a block, its source or its destination is not where
// the DMA engine can reach it.
std::optional<Dma_Chain> Load_Chain(Soc_Model &model, uint32_t base, Dma_Channel_State &channel) {
    Dma_Chain chain;
    std::vector<uint32_t> &words = chain.words;
    uint32_t address = Reg(model, base + DMA_CONBLK_AD).load();
    for (int blocks = 0; address != 0; ++blocks) {
        if (blocks == DMA_LONGEST_CHAIN) {
            Fault(model, Soc_Fault_Kind::Dma_Outside_Memory, "a chain that does not end");
            return std::nullopt;
        }
        const uint8_t *memory = (address % 32) == 0
                                    ? Locked_Memory(model, address, sizeof(Dma_Control_Block))
                                    : nullptr;
        if (memory == nullptr) {
            Fault(model, Soc_Fault_Kind::Dma_Outside_Memory, "control block at " + Hex(address));
            return std::nullopt;
        }
        Dma_Control_Block block;
        std::memcpy(&block, memory, sizeof block);
        Reg(model, base + DMA_TI).store(block.ti);
        Reg(model, base + DMA_SOURCE_AD).store(block.source_ad);
        Reg(model, base + DMA_DEST_AD).store(block.dest_ad);
        Reg(model, base + DMA_TXFR_LEN).store(block.txfr_len);
        Reg(model, base + DMA_STRIDE).store(block.stride);
        Reg(model, base + DMA_NEXTCONBK).store(block.nextconbk);
        channel.interrupt = (block.ti & DMA_TI_INTEN) != 0;
        address = block.nextconbk;
        if (block.source_ad == PWM_STA_BUS) {
            uint8_t *destination = Locked_Memory(model, block.dest_ad, sizeof(uint32_t));
            if (destination == nullptr || block.txfr_len != sizeof(uint32_t)) {
                Fault(model, Soc_Fault_Kind::Dma_Outside_Memory,
                      "STA copied to " + Hex(block.dest_ad) + ", " +
                          std::to_string(block.txfr_len) + " bytes");
                return std::nullopt;
            }
            chain.status_copies.emplace_back(words.size(), destination);
            continue;
        }
        Check_Transfer_Info(model, block);
        if (words.empty()) {
            chain.dreq = (block.ti & DMA_TI_DEST_DREQ) != 0;
        }
        const uint8_t *source = Locked_Memory(model, block.source_ad, block.txfr_len);
        if (source == nullptr || block.txfr_len % 4 != 0) {
            Fault(model, Soc_Fault_Kind::Dma_Outside_Memory,
                  "source " + Hex(block.source_ad) + ", " + std::to_string(block.txfr_len) +
                      " bytes");
            return std::nullopt;
        }
        const size_t first = words.size();
        words.resize(first + block.txfr_len / 4);
        std::memcpy(words.data() + first, source, block.txfr_len);
    }
    return chain;
}

// Whether the PWM asks the DMA for words, and records what stands in the way
// of a clean frame.
bool Check_Pwm_Paces(Soc_Model &model) {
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

void Decode_Frame(Soc_Model &model, Soc_Frame &frame, const std::vector<uint32_t> &words) {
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
std::vector<uint32_t> Channel_1_Words(const Soc_Model &model, const std::vector<uint32_t> &words) {
    const uint32_t channel_2 = PWM_CTL_PWEN2 | PWM_CTL_USEF2;
    const size_t step = (model.pwm_ctl & channel_2) == channel_2 ? 2 : 1;
    std::vector<uint32_t> taken;
    for (size_t i = 0; i < words.size(); i += step) {
        taken.push_back(words[i]);
    }
    return taken;
}

void Start_Transfer(Soc_Model &model, int number, Soc_Clock::time_point now) {
    const uint32_t base = Dma_Channel_Offset(number);
    Dma_Channel_State &channel = model.dma[static_cast<size_t>(number)];
    const auto chain = Load_Chain(model, base, channel);
    if (!chain) {
        channel.end = now; // the engine stops at the bad address
        channel.running = true;
        return;
    }
    const bool paced = Check_Pwm_Paces(model);
    const double bit_clock = Bit_Clock_Hz(model);
    const std::vector<uint32_t> line = Channel_1_Words(model, chain->words);

    Soc_Frame frame;
    frame.time = now;
    frame.channel = number;
    frame.data_rate_hz = bit_clock / SERIAL_BITS_PER_DATA_BIT;
    Decode_Frame(model, frame, line);
    channel.running = true;
    channel.feeds_fifo = chain->dreq && paced;
    // Late words leave the line low in the frame's middle, longer than the
    // LEDs take to latch.
    frame.underrun = channel.feeds_fifo && model.fifo_starved;
    if (frame.underrun) {
        frame.leds.reset();
        model.pwm_errors |= PWM_STA_GAPO1;
    }
    model.frames.push_back(frame);

    if (model.switches.dma_never_ends || (chain->dreq && !paced)) {
        channel.end.reset();
        return;
    }
    if (!chain->dreq || bit_clock == 0) {
        channel.end = now; // unpaced, as fast as the bus goes
    } else {
        const double seconds = static_cast<double>(line.size()) * PWM_WORD_BITS / bit_clock;
        channel.end = now +
                      std::chrono::duration_cast<Soc_Clock::duration>(
                          std::chrono::duration<double>(seconds)) +
                      (frame.underrun ? FIFO_LATE : Soc_Clock::duration{});
    }
    const auto length = *channel.end - now;
    for (const auto &[after_words, destination] : chain->status_copies) {
        const auto share = chain->words.empty() ? 0.0
                                                : static_cast<double>(after_words) /
                                                      static_cast<double>(chain->words.size());
        channel.copies.push_back(
            {now + std::chrono::duration_cast<Soc_Clock::duration>(length * share), destination});
    }
}

// The copies of STA that are due, in the chain's order.
void Run_Status_Copies(Soc_Model &model, Dma_Channel_State &channel, Soc_Clock::time_point now) {
    auto copy = channel.copies.begin();
    for (; copy != channel.copies.end() && copy->time <= now; ++copy) {
        const uint32_t status = Pwm_Status(model);
        std::memcpy(copy->destination, &status, sizeof status);
    }
    channel.copies.erase(channel.copies.begin(), copy);
}

void Leave_Registers(Soc_Model &model, int number, const std::array<uint32_t, 9> &values) {
    Dma_Channel_State &channel = model.dma[static_cast<size_t>(number)];
    for (size_t i = 0; i < DMA_REGISTERS.size(); ++i) {
        Reg(model, Dma_Channel_Offset(number) + DMA_REGISTERS[i]).store(values[i]);
    }
    channel.foreign_registers = values;
    channel.cs = values[0];
}

void Foreign_Transfer_Begins(Soc_Model &model, int number) {
    Dma_Channel_State &channel = model.dma[static_cast<size_t>(number)];
    channel = Dma_Channel_State{};
    channel.foreign = true;
    Leave_Registers(model, number,
                    {DMA_CS_ACTIVE | 1u << DMA_CS_PRIORITY_SHIFT, FOREIGN_CONTROL_BLOCK, FOREIGN_TI,
                     FOREIGN_SOURCE, FOREIGN_DESTINATION, FOREIGN_LENGTH, 0, 0, 0});
}

// NEXTCONBK 0 ends the other driver's chain, as the strip's.
void Foreign_Transfer_Ends(Soc_Model &model, int number) {
    Dma_Channel_State &channel = model.dma[static_cast<size_t>(number)];
    if (!channel.foreign) {
        return;
    }
    Leave_Registers(model, number,
                    {DMA_CS_END | 1u << DMA_CS_PRIORITY_SHIFT, 0, FOREIGN_TI, FOREIGN_SOURCE,
                     FOREIGN_DESTINATION + FOREIGN_LENGTH, 0, 0, 0, 0});
    channel.foreign = false;
}

// True while the channel's registers hold what the other driver's transfer
// left; a write over them is a fault, and from then on the channel takes
// what was written as usual.
bool Foreign_Untouched(Soc_Model &model, int number) {
    Dma_Channel_State &channel = model.dma[static_cast<size_t>(number)];
    for (size_t i = 0; i < DMA_REGISTERS.size(); ++i) {
        const uint32_t value = Reg(model, Dma_Channel_Offset(number) + DMA_REGISTERS[i]).load();
        if (value != channel.foreign_registers[i]) {
            Fault(model, Soc_Fault_Kind::Dma_Foreign_Disturbed,
                  std::string(DMA_REGISTER_NAMES[i]) + " " + Hex(value) + " written over the " +
                      "transfer at " + Hex(FOREIGN_CONTROL_BLOCK));
            channel.foreign = false;
            return false;
        }
    }
    return true;
}

void Reset_Channel(Soc_Model &model, uint32_t base, Dma_Channel_State &channel) {
    channel = Dma_Channel_State{};
    for (const uint32_t reg : {DMA_CONBLK_AD, DMA_TI, DMA_SOURCE_AD, DMA_DEST_AD, DMA_TXFR_LEN,
                               DMA_STRIDE, DMA_NEXTCONBK, DMA_DEBUG}) {
        Reg(model, base + reg).store(0);
    }
}

void Step_Dma_Channel(Soc_Model &model, int number, Soc_Clock::time_point now) {
    const uint32_t base = Dma_Channel_Offset(number);
    Dma_Channel_State &channel = model.dma[static_cast<size_t>(number)];
    if (channel.foreign && Foreign_Untouched(model, number)) {
        return;
    }
    auto cs = Reg(model, base + DMA_CS);
    const uint32_t seen = cs.load();
    uint32_t answer = channel.cs;
    if (seen != channel.cs) {
        if ((seen & DMA_CS_RESET) != 0) {
            Reset_Channel(model, base, channel);
            answer = 0;
        } else {
            answer &= ~(seen & (DMA_CS_END | DMA_CS_INT));
            answer = (answer & ~DMA_CS_WRITABLE) | (seen & DMA_CS_WRITABLE);
            if ((seen & DMA_CS_ABORT) != 0 || (seen & DMA_CS_ACTIVE) == 0) {
                channel.running = false; // the chain is given up
                channel.copies.clear();
                answer &= ~DMA_CS_ACTIVE;
            } else if (!channel.running) {
                Start_Transfer(model, number, now);
            }
        }
    }
    if (channel.running) {
        Run_Status_Copies(model, channel, now);
    }
    if (channel.running && channel.end && now >= *channel.end) {
        channel.running = false;
        // The FIFO runs empty after the last word: the datasheet's gap.
        if (channel.feeds_fifo) {
            model.pwm_errors |= PWM_STA_GAPO1;
        }
        answer = (answer & ~DMA_CS_ACTIVE) | DMA_CS_END | (channel.interrupt ? DMA_CS_INT : 0);
        Reg(model, base + DMA_CONBLK_AD).store(0);
        Reg(model, base + DMA_TXFR_LEN).store(0);
    }
    channel.cs = answer;
    Answer(cs, seen, answer);
    auto debug = Reg(model, base + DMA_DEBUG);
    const uint32_t seen_debug = debug.load();
    Answer(debug, seen_debug, seen_debug & ~DMA_DEBUG_ERRORS);
}

bool Power_Of_Two(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

uint32_t Round_Up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// First fit in whole pages, at the alignment asked for or a page's.
std::optional<uint32_t> Find_Space(const Soc_Model &model, uint32_t size, uint32_t alignment) {
    std::vector<Vc_Allocation> taken;
    for (const auto &[handle, allocation] : model.allocations) {
        taken.push_back(allocation);
    }
    std::sort(taken.begin(), taken.end(),
              [](const Vc_Allocation &a, const Vc_Allocation &b) { return a.phys < b.phys; });
    const uint64_t end = uint64_t{model.memory.videocore_phys} + model.memory.videocore_size;
    uint32_t candidate = Round_Up(model.memory.videocore_phys, alignment);
    for (const Vc_Allocation &allocation : taken) {
        if (uint64_t{candidate} + size <= allocation.phys) {
            break;
        }
        candidate = std::max(candidate, Round_Up(allocation.phys + allocation.size, alignment));
    }
    if (uint64_t{candidate} + size > end) {
        return std::nullopt;
    }
    return candidate;
}

uint32_t Allocate(Soc_Model &model, uint32_t size, uint32_t alignment, uint32_t flags) {
    if (flags != model.soc.mem_flags || size == 0 || size > model.memory.videocore_size ||
        !(alignment == 0 || Power_Of_Two(alignment))) {
        return 0;
    }
    const uint32_t pages = Round_Up(size, VC_PAGE);
    const auto phys = Find_Space(model, pages, std::max(alignment, VC_PAGE));
    if (!phys) {
        return 0;
    }
    if (model.memory.videocore != nullptr) {
        std::memset(model.memory.videocore + (*phys - model.memory.videocore_phys),
                    VIDEOCORE_LEFTOVER, pages);
    }
    const uint32_t handle = model.next_handle++;
    model.allocations[handle] = Vc_Allocation{*phys, pages, false};
    return handle;
}

// A tag's answer in place of its request values: its length in bytes, or
// none for a tag the firmware does not answer.
std::optional<uint32_t> Answer_Tag(Soc_Model &model, uint32_t tag, std::span<uint32_t> values) {
    const size_t needed = tag == MBOX_TAG_ALLOCATE ? 3 : 1;
    if (values.size() < needed) {
        return std::nullopt;
    }
    const auto found = model.allocations.find(values[0]);
    const bool known = found != model.allocations.end();
    switch (tag) {
    case MBOX_TAG_ALLOCATE:
        values[0] = Allocate(model, values[0], values[1], values[2]);
        return 4;
    case MBOX_TAG_LOCK:
        if (known) {
            found->second.locked = true;
        }
        values[0] = known ? found->second.phys | model.soc.videocore_base : 0;
        return 4;
    case MBOX_TAG_UNLOCK:
        if (known) {
            found->second.locked = false;
        }
        values[0] = known ? 0 : 1;
        return 4;
    case MBOX_TAG_RELEASE:
        if (known) {
            model.allocations.erase(found);
        }
        values[0] = known ? 0 : 1;
        return 4;
    default:
        return std::nullopt;
    }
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
    model = Soc_Model{};
    model.soc = soc;
    model.memory = memory;
    model.switches = std::move(switches);
    model.gpfsel_power_on = GPFSEL_POWER_ON;
    model.pwm_rng1 = PWM_RNG_POWER_ON;
    model.pwm_dmac = PWM_DMAC_POWER_ON;
    model.pwm_sta = PWM_STA_POWER_ON;
    model.pwm_sta_seen = PWM_STA_POWER_ON;
    if (memory.periph == nullptr) {
        return;
    }
    for (size_t i = 0; i < GPFSEL_POWER_ON.size(); ++i) {
        Reg(model, GPIO_OFFSET + GPIO_GPFSEL0 + 4 * static_cast<uint32_t>(i))
            .store(GPFSEL_POWER_ON[i]);
    }
    Reg(model, PWM_OFFSET + PWM_CTL).store(0);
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
    const bool clock_ran = Clock_Runs(model);
    Step_Clock(model);
    Step_Gpio(model);
    Step_Pwm(model, clock_ran);
    for (int channel = 0; channel < DMA_CHANNELS; ++channel) {
        Step_Dma_Channel(model, channel, now);
    }
    Step_Pwm_Status(model);
}

namespace {

void Upset_Begins(Soc_Model &model, Soc_Upset upset) {
    switch (upset) {
    case Soc_Upset::Clock_Taken:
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
        Reg(model, PWM_OFFSET + PWM_RNG2).store(AUDIO_PWM_RANGE);
        break;
    case Soc_Upset::Gpio_Taken: {
        auto fsel = Reg(model, GPIO_OFFSET + Gpio_Fsel_Register(PWM0_GPIO));
        const uint32_t shift = Gpio_Fsel_Shift(PWM0_GPIO);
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
    return false;
}

} // namespace

void Soc_Begin_Cycle(Soc_Model &model, size_t cycle) {
    if (model.memory.periph == nullptr) {
        return;
    }
    for (const Soc_Upset_Window &window : model.switches.upsets) {
        if (cycle == window.last + 1 && Upset_Ends(model, window.upset)) {
            model.upsets.push_back({window.upset, cycle, true});
        }
        if (cycle == window.first) {
            Upset_Begins(model, window.upset);
            model.upsets.push_back({window.upset, cycle, false});
        }
    }
}

void Mailbox_Property(Soc_Model &model, std::span<uint32_t> message) {
    if (model.switches.mailbox_refused || message.size() < 3 || message[0] != message.size() * 4 ||
        message[1] != MBOX_REQUEST) {
        if (message.size() >= 2) {
            message[1] = MBOX_PARSE_ERROR;
        }
        return;
    }
    size_t i = 2;
    while (i < message.size() && message[i] != 0) {
        const size_t value_words = i + 3 <= message.size() ? message[i + 1] / 4 : SIZE_MAX;
        if (value_words > message.size() - i - 3) {
            message[1] = MBOX_PARSE_ERROR;
            return;
        }
        const auto answer = Answer_Tag(model, message[i], message.subspan(i + 3, value_words));
        if (answer) {
            message[i + 2] = MBOX_TAG_RESPONSE | *answer;
        }
        i += 3 + value_words;
    }
    message[1] = i < message.size() ? MBOX_SUCCESS : MBOX_PARSE_ERROR;
}
