// What the end-to-end tests expect of the program on the emulated board: the
// golden bus writes, bar segments and strip bytes of each level, and the
// helpers that read them out of the board's log.
#pragma once

#include "emulated_board.h"
#include "strip_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

// Readable values in failure messages.
inline void PrintTo(Board board, std::ostream *os) {
    constexpr std::array<const char *, 5> NAMES{"Pi 5", "Pi 4", "Pi 3", "Model B", "not a Pi"};
    *os << NAMES[static_cast<size_t>(board)];
}

inline void PrintTo(Bus_Event::Kind kind, std::ostream *os) {
    constexpr std::array<const char *, 8> NAMES{"set address", "functions",   "read",
                                                "write",       "other ioctl", "strip write",
                                                "dma frame",   "zone read"};
    *os << NAMES[static_cast<size_t>(kind)];
}

inline void PrintTo(const Zone_Reading &reading, std::ostream *os) {
    *os << Zone_Describe(reading);
}

inline void PrintTo(const Strip_Pin_Bytes &pin, std::ostream *os) {
    for (const auto &led : pin.leds) {
        *os << "(" << int{led[0]} << "," << int{led[1]} << "," << int{led[2]} << ")";
    }
}

using Kind = Bus_Event::Kind;
using Pin = std::array<uint8_t, 3>; // green, blue, red
using Reg_Write = std::pair<int, int>;

// Many cycles run at ten times the pace: 100 ms a cycle.
inline constexpr double FAST = 10.0;

inline Board_Options Options(Board board, std::vector<Zone_Reading> profile,
                             double time_factor = FAST) {
    Board_Options options;
    options.program = COOLBOARD_PROGRAM;
    options.board = board;
    options.profile = std::move(profile);
    options.time_factor = time_factor;
    return options;
}

inline bool Has_Cycles(Emulated_Board &board, size_t count) {
    return Wait_For(board, [count](const Board_State &s) { return s.Complete_Cycles() >= count; });
}

inline bool Has_Ended(Emulated_Board &board) {
    return Wait_For(board, [](const Board_State &s) { return s.exit_status.has_value(); });
}

// The bus writes from one event to another, as (register, value).
inline std::vector<Reg_Write> Writes(const Board_State &state, size_t from, size_t to) {
    std::vector<Reg_Write> writes;
    for (size_t i = from; i < to && i < state.events.size(); ++i) {
        if (state.events[i].kind == Kind::Write) {
            writes.emplace_back(state.events[i].reg, state.events[i].value);
        }
    }
    return writes;
}

inline std::vector<Reg_Write> Cycle_Writes(const Board_State &state, size_t cycle) {
    const size_t end =
        cycle + 1 < state.cycles.size() ? state.cycles[cycle + 1].first_event : state.events.size();
    return Writes(state, state.cycles[cycle].first_event, end);
}

// The console after the "dev_addr:" line (and the strip's failure line).
inline std::vector<std::string> Cycle_Lines(const Board_State &state, size_t skip = 1) {
    auto lines = state.Console_Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(skip, lines.size())));
    return lines;
}

enum class Segment { Off, On, Dimmed };

inline void PrintTo(Segment segment, std::ostream *os) {
    *os << (segment == Segment::Off ? "off" : segment == Segment::On ? "on" : "dimmed");
}

inline Segment Segment_Of(const PCA9685_Registers &registers, int channel) {
    const PCA9685_Channel decoded = PCA9685_Decode_Channel(registers, channel);
    if (decoded.share_on == 0.0) {
        return Segment::Off;
    }
    return decoded.share_on == 1.0 ? Segment::On : Segment::Dimmed;
}

inline std::array<Segment, 4> Bar_Of(const PCA9685_Registers &registers) {
    return {Segment_Of(registers, 3), Segment_Of(registers, 4), Segment_Of(registers, 5),
            Segment_Of(registers, 6)};
}

// The 20 writes of one cycle: fan channel 7, then the bar, channels 3 to 6.
inline std::vector<Reg_Write> Expected_Cycle_Writes(int fan_off,
                                                    const std::array<Segment, 4> &bar) {
    std::vector<Reg_Write> writes{{34, 0}, {35, 0}, {36, fan_off & 0xFF}, {37, fan_off >> 8}};
    for (int i = 0; i < 4; ++i) {
        const int reg = 18 + 4 * i;
        const std::array<int, 4> bytes = bar[i] == Segment::Off  ? std::array{0, 0, 0, 0x10}
                                         : bar[i] == Segment::On ? std::array{0, 0x10, 0, 0}
                                                                 : std::array{0, 0, 0x80, 0x0F};
        for (int b = 0; b < 4; ++b) {
            writes.emplace_back(reg + b, bytes[b]);
        }
    }
    return writes;
}

inline std::optional<Strip_Pin_Bytes> Pin_Of(const Cycle &cycle) {
    return cycle.leds;
}

inline Strip_Pin_Bytes All_Leds(Pin pin) {
    Strip_Pin_Bytes bytes{};
    bytes.leds.fill(pin);
    return bytes;
}

// Level 1's colours: 18 draws of the never seeded rand(), red, green, blue
// for LED 0 first, each component sent scaled by brightness 200.
inline Strip_Pin_Bytes Next_Random_Frame() {
    Strip_Pin_Bytes bytes{};
    for (auto &led : bytes.leds) {
        const int red = std::rand() % 256;
        const int green = std::rand() % 256;
        const int blue = std::rand() % 256;
        auto scaled = [](int x) { return static_cast<uint8_t>((x * 201) >> 8); };
        led = {scaled(green), scaled(blue), scaled(red)};
    }
    return bytes;
}

struct Level {
    int level;
    const char *speed_line;
    int fan_off;
    std::array<Segment, 4> bar;
    std::optional<Pin> pin; // none: random colours
};

inline constexpr Segment OFF = Segment::Off;
inline constexpr Segment ON = Segment::On;
inline constexpr Segment DIM = Segment::Dimmed;

inline const std::array<Level, 5> LEVELS{{
    {1, "speed:40 %", 2252, {OFF, DIM, ON, ON}, std::nullopt},
    {2, "speed:50 %", 2559, {OFF, OFF, ON, ON}, Pin{99, 0, 200}},
    {3, "speed:75 %", 3327, {OFF, OFF, OFF, ON}, Pin{200, 0, 0}},
    {4, "speed:90 %", 3788, {OFF, OFF, OFF, DIM}, Pin{99, 200, 0}},
    {5, "speed:100 %", 4095, {OFF, OFF, OFF, OFF}, Pin{0, 200, 0}},
}};

// coolboard-emulator with the arguments, its output and then "exit N".
inline std::string Run_Live_View(const std::string &arguments) {
    const std::string command = std::string(COOLBOARD_EMULATOR) + " " + arguments;
    FILE *output = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    for (size_t length; (length = std::fread(buffer, 1, sizeof buffer, output)) > 0;) {
        text.append(buffer, length);
    }
    const int status = pclose(output);
    return text + "exit " + std::to_string(WEXITSTATUS(status)) + "\n";
}
