/*
 * Turns a chip's raw register bytes into the records that the golden values are written in, so
 * that a test compares whole states with ==. Segment_Of classifies one bar channel by its decoded
 * on-share, and Fan_Board_Of joins four such results with the fan's ticks and the bytes
 * themselves. The PrintTo overloads let GoogleTest show these records readably when a comparison
 * fails.
 */
#include "chip_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace {

Segment Segment_Of(const PCA9685_Registers &chip, int channel) {
    const double share_on = PCA9685_Decode_Channel(chip, channel).share_on;
    if (share_on == 0.0) {
        return Segment::Off;
    }
    if (share_on == 1.0) {
        return Segment::On;
    }
    // Equality needs no tolerance here: 3968 / 4096 is 0.96875, exact in a double. A share of 3967
    // / 4096 gives Other.
    return share_on == golden::DIMMED_TICKS / 4096.0 ? Segment::Dimmed : Segment::Other;
}

std::string Hex(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

} // namespace

Fan_Board Fan_Board_Of(const PCA9685_Registers &chip) {
    Fan_Board board{};
    board.fan_ticks_on =
        static_cast<uint16_t>(PCA9685_Decode_Channel(chip, golden::FAN_CHANNEL).share_on * 4096);
    for (size_t i = 0; i < board.bar.size(); ++i) {
        board.bar[i] = Segment_Of(chip, golden::BAR_CHANNELS[i]);
    }
    // The raw bytes stand beside the decoded values, so two settings that decode alike but differ
    // in a byte still compare unequal.
    std::copy_n(chip.bytes.begin() + golden::LED3_ON_L, board.registers.size(),
                board.registers.begin());
    return board;
}

std::vector<Register_Write> Changed_Registers(const PCA9685_Registers &before,
                                              const PCA9685_Registers &after) {
    std::vector<Register_Write> changed;
    for (size_t reg = 0; reg < after.bytes.size(); ++reg) {
        // A write that repeated the byte already held leaves no trace in this list.
        if (after.bytes[reg] != before.bytes[reg]) {
            changed.push_back({static_cast<uint8_t>(reg), after.bytes[reg]});
        }
    }
    return changed;
}

std::vector<Register_Write> Register_Run(uint8_t first, std::span<const uint8_t> bytes) {
    std::vector<Register_Write> writes;
    for (uint8_t byte : bytes) {
        writes.push_back({first++, byte});
    }
    return writes;
}

std::vector<Register_Write> Cycle_Writes_In_Order(const Level &level) {
    const std::span<const uint8_t> registers(level.board.registers);
    // The record holds the bar's 16 bytes first, but the fan is written first: bytes 16 to 19 are
    // registers 34 to 37.
    std::vector<Register_Write> writes = Register_Run(golden::LED7_ON_L, registers.subspan(16));
    const std::vector<Register_Write> bar = Register_Run(golden::LED3_ON_L, registers.first(16));
    writes.insert(writes.end(), bar.begin(), bar.end());
    return writes;
}

void PrintTo(Segment segment, std::ostream *os) {
    // Indexed by the enum's value, so the order must follow Segment's.
    constexpr std::array<const char *, 4> NAMES{"off", "dimmed", "on", "other"};
    *os << NAMES[static_cast<size_t>(segment)];
}

void PrintTo(const Fan_Board &board, std::ostream *os) {
    *os << "fan on for " << board.fan_ticks_on << " of 4096 ticks, bar";
    for (Segment segment : board.bar) {
        *os << " ";
        PrintTo(segment, os);
    }
    *os << ", registers 18-37:";
    for (size_t i = 0; i < board.registers.size(); ++i) {
        *os << (i % 4 == 0 ? "  " : " ") << Hex(board.registers[i]);
    }
}

// The int makes the register print as a number; a uint8_t would go out as a character.
void PrintTo(const Register_Write &write, std::ostream *os) {
    *os << int{write.reg} << " <- 0x" << Hex(write.value);
}
