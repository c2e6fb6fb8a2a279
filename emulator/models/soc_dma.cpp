// The DMA channels: a chain of control blocks feeding the PWM FIFO, and
// another driver's transfer on the strip's channel.
#include "soc_parts.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace soc_parts;

namespace {

// How late the DMA answers DREQ when the FIFO is starved: longer than the
// LEDs' latch time.
constexpr auto FIFO_LATE = std::chrono::microseconds(300);

// Another driver's transfer: the SD card's FIFO into memory of its own,
// paced by the card's DREQ (PERMAP 11).
constexpr uint32_t DMA_TI_SRC_DREQ = 1u << 10;
constexpr uint32_t DMA_TI_PERMAP_SD_CARD = 11;
constexpr uint32_t FOREIGN_TI = DMA_TI_WAIT_RESP | DMA_TI_DEST_INC | DMA_TI_SRC_DREQ |
                                DMA_TI_PERMAP_SD_CARD << DMA_TI_PERMAP_SHIFT;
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
// DEBUG's READ_ERROR, FIFO_ERROR and READ_LAST_NOT_SET_ERROR: write 1 to clear.
constexpr uint32_t DMA_DEBUG_ERRORS = 7;

// A chain longer than this never ends on its own.
constexpr int DMA_LONGEST_CHAIN = 16;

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

} // namespace

void soc_parts::Foreign_Transfer_Begins(Soc_Model &model, int number) {
    Dma_Channel_State &channel = model.dma[static_cast<size_t>(number)];
    channel = Dma_Channel_State{};
    channel.foreign = true;
    Leave_Registers(model, number,
                    {DMA_CS_ACTIVE | 1u << DMA_CS_PRIORITY_SHIFT, FOREIGN_CONTROL_BLOCK, FOREIGN_TI,
                     FOREIGN_SOURCE, FOREIGN_DESTINATION, FOREIGN_LENGTH, 0, 0, 0});
}

// NEXTCONBK 0 ends the other driver's chain, as the strip's.
void soc_parts::Foreign_Transfer_Ends(Soc_Model &model, int number) {
    Dma_Channel_State &channel = model.dma[static_cast<size_t>(number)];
    if (!channel.foreign) {
        return;
    }
    Leave_Registers(model, number,
                    {DMA_CS_END | 1u << DMA_CS_PRIORITY_SHIFT, 0, FOREIGN_TI, FOREIGN_SOURCE,
                     FOREIGN_DESTINATION + FOREIGN_LENGTH, 0, 0, 0, 0});
    channel.foreign = false;
}

void soc_parts::Reset_Channel(Soc_Model &model, uint32_t base, Dma_Channel_State &channel) {
    channel = Dma_Channel_State{};
    for (const uint32_t reg : {DMA_CONBLK_AD, DMA_TI, DMA_SOURCE_AD, DMA_DEST_AD, DMA_TXFR_LEN,
                               DMA_STRIDE, DMA_NEXTCONBK, DMA_DEBUG}) {
        Reg(model, base + reg).store(0);
    }
}

void soc_parts::Step_Dma_Channel(Soc_Model &model, int number, Soc_Clock::time_point now) {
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
