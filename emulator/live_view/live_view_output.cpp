// What coolboard-emulator shows of the board: on a terminal the whole board
// redrawn each cycle, otherwise plain lines, each cycle after its console
// lines.
#include "live_view.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Turns a snapshot of the board into text in two ways that share the helpers for the fan, the
// segments and the colours. Draw_Terminal keeps nothing between calls: it composes the whole
// screen, header first because that clears it, and writes it in one go. Print_Plain only adds to
// what it printed before, so it needs the same Plain_Progress on each call and snapshots of one
// run in order. There the console lines of a cycle come before the cycle's board line, and upsets,
// faults and standard error follow.
constexpr size_t CONSOLE_LINES_SHOWN = 12;

const char *Board_Description(Board board) {
    // Without a default case, a compiler that checks switches over enums can point out a board
    // missing here.
    switch (board) {
    case Board::Pi_5:
        return "Raspberry Pi 5 (d04170)";
    case Board::Pi_4:
        return "Raspberry Pi 4 (c03114, BCM2711)";
    case Board::Pi_3:
        return "Raspberry Pi 3 (a02082, BCM2837)";
    case Board::Model_B:
        return "first Model B (0003, I2C on /dev/i2c-0)";
    case Board::Not_Pi:
        return "a PC, no Raspberry Pi";
    }
    return "";
}

// What the strip shows since the last frame it could read.
std::optional<Strip_Pin_Bytes> Last_Frame(const Board_State &state) {
    // Searches from the newest cycle back, since a cycle without a frame leaves the strip showing
    // the earlier one. Empty only when no cycle has a frame.
    for (auto cycle = state.cycles.rbegin(); cycle != state.cycles.rend(); ++cycle) {
        if (cycle->leds) {
            return cycle->leds;
        }
    }
    return std::nullopt;
}

bool Has_Strip_Output(Board board) {
    return board == Board::Pi_5 || board == Board::Pi_4 || board == Board::Pi_3;
}

// The Pi 5 has a strip but no SoC section. Keep this in step with the boards Parse_Arguments
// accepts a fault for.
bool Has_Soc_Model(Board board) {
    return board == Board::Pi_4 || board == Board::Pi_3;
}

std::string Soc_Fault_Text(const Soc_Fault &fault) {
    return std::string(Soc_Fault_Name(fault.kind)) + " (" + fault.detail + ")";
}

std::string Soc_Upset_Text(const Soc_Upset_Event &upset) {
    return "cycle " + std::to_string(upset.cycle) + ": " + Soc_Upset_Name(upset.upset) +
           (upset.ends ? ", over" : "");
}

// What a bar segment's output shows.
const char *Segment_Name(double share_on) {
    // Exact comparison is meant: only a share of exactly 0 or 1 is "off" or "on", and 0.99 is
    // still "dimmed".
    if (share_on == 0.0) {
        return "off";
    }
    return share_on == 1.0 ? "on" : "dimmed";
}

std::string Fan_Text(const PCA9685_Registers &registers) {
    const PCA9685_Channel fan = PCA9685_Decode_Channel(registers, FAN_CHANNEL);
    char text[128];
    // A reason from PCA9685_No_PWM takes the place of the numbers, as the channel's ticks alone do
    // not tell whether the chip puts out a signal. Otherwise a share of 0.255 prints as " 25.50
    // %".
    if (const char *reason = PCA9685_No_PWM(registers)) {
        std::snprintf(text, sizeof text, "no PWM: %s", reason);
    } else {
        std::snprintf(text, sizeof text, "%6.2f %% of the period at %.2f Hz (ticks %u-%u)",
                      fan.share_on * 100.0, PCA9685_Frequency_Hz(registers), fan.on, fan.off);
    }
    return text;
}

std::string Hex_Colour(uint32_t colour) {
    char text[16];
    // Padded to six digits, so pure green 0x00FF00 keeps its leading zeros: #00FF00.
    std::snprintf(text, sizeof text, "#%06X", colour);
    return text;
}

// The program ends its start-up line with "\r\n".
std::string Without_Carriage_Return(std::string line) {
    // Left in, it would send a terminal's cursor back to the start of the line.
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    return line;
}

std::string Last_Temperature(const Board_State &state) {
    const auto lines = state.Console_Lines();
    // Newest line first. Only the five characters of "temp:" are cut; what follows is shown as the
    // program wrote it.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->starts_with("temp:")) {
            return line->substr(5) + " \u00B0C";
        }
    }
    return "-";
}

void Draw_Header(std::ostream &out, const View_Options &options, const Board_State &state) {
    // Moves the cursor home and erases the screen, so nothing of a longer earlier picture stays
    // behind.
    out << "\x1b[H\x1b[2J";
    out << "\x1b[1mcoolboard\x1b[0m on an emulated " << Board_Description(options.board.board);
    if (options.board.time_factor != 1.0) {
        out << ", clock x" << options.board.time_factor;
    }
    out << "\n\n";
    out << "  cycle          " << state.cycles.size() << "\n";
    // back() is undefined on an empty vector, and before the first cycle there is no reading to
    // describe.
    out << "  thermal zone   "
        << (state.cycles.empty() ? "-" : Zone_Describe(state.cycles.back().reading)) << "\n";
    out << "  temperature    " << Last_Temperature(state) << "\n";
}

// MODE1 and what it does to the outputs.
std::string Chip_Text(const PCA9685_Registers &registers) {
    char text[128];
    const char *reason = PCA9685_No_PWM(registers);
    std::snprintf(text, sizeof text, "MODE1 0x%02X, %s", registers.bytes[PCA9685_MODE1],
                  reason != nullptr ? reason : "running");
    return text;
}

// The chip, the fan's line and the bar's segments, lit as bright as they are on.
void Draw_Controller(std::ostream &out, const Board_State &state) {
    const PCA9685_Registers &registers = state.registers;
    out << "  PCA9685        " << Chip_Text(registers);
    if (const size_t resets = state.Count(Bus_Event::Kind::Chip_Reset)) {
        out << "; power-on resets " << resets;
    }
    out << "\n";
    out << "  fan, ch 7      " << Fan_Text(registers) << "\n";
    out << "  bar, ch 3-6    ";
    for (int i = 0; i < BAR_SEGMENTS; ++i) {
        const double share = PCA9685_Output_Share(registers, BAR_FIRST_CHANNEL + i);
        // Three fixed levels rather than the true share: 0.1 and 0.9 both give 150. Off is 60, so
        // that the segment can still be seen on a black background. Equal red and green without
        // blue make yellow.
        const int level = share == 0.0 ? 60 : share == 1.0 ? 255 : 150;
        out << "\x1b[48;2;" << level << ";" << level << ";0m  \x1b[0m " << Segment_Name(share)
            << "  ";
    }
}

void Draw_Strip(std::ostream &out, const View_Options &options, const Board_State &state) {
    out << "\n  strip          ";
    const auto frame = Last_Frame(state);
    if (!frame) {
        out << (Has_Strip_Output(options.board.board) ? "no frame yet" : "no strip driver");
        return;
    }
    for (const auto &pin : frame->leds) {
        // The colour is split into red, green and blue for the terminal: 0xFF8000 becomes
        // 255;128;0.
        const uint32_t colour = Strip_Shown_Colour(pin);
        out << "\x1b[48;2;" << (colour >> 16) << ";" << ((colour >> 8) & 0xFF) << ";"
            << (colour & 0xFF) << "m    \x1b[0m ";
    }
    out << "\n                 ";
    for (const auto &pin : frame->leds) {
        out << Hex_Colour(Strip_Shown_Colour(pin)) << "  ";
    }
}

// The SoC model's view of the PWM and DMA: the last frame's data rate, every
// fault it has seen, and what another user did to the strip's output.
void Draw_Soc(std::ostream &out, const View_Options &options, const Board_State &state) {
    if (!Has_Soc_Model(options.board.board)) {
        return;
    }
    out << "\n  SoC            ";
    // Before the first frame there is no rate to show, and back() needs an element. The rate is
    // held in hertz: 800000 prints as 800.0 kHz.
    if (!state.soc.frames.empty()) {
        char rate[64];
        std::snprintf(rate, sizeof rate, "data rate %.1f kHz, ",
                      state.soc.frames.back().data_rate_hz / 1000);
        out << rate;
    }
    out << "firmware allocations " << state.soc.allocations.size() << ", ";
    if (state.soc.faults.empty()) {
        out << "no fault";
    }
    for (const Soc_Fault &fault : state.soc.faults) {
        out << "\n    fault        " << Soc_Fault_Text(fault);
    }
    for (const Soc_Upset_Event &upset : state.soc.upsets) {
        out << "\n    upset        " << Soc_Upset_Text(upset);
    }
}

// The program's last console lines, then all it wrote to standard error.
void Draw_Streams(std::ostream &out, const Board_State &state) {
    out << "\n\n  \x1b[1mconsole\x1b[0m\n";
    const auto lines = state.Console_Lines();
    const size_t first =
        lines.size() > CONSOLE_LINES_SHOWN ? lines.size() - CONSOLE_LINES_SHOWN : 0;
    for (size_t i = first; i < lines.size(); ++i) {
        out << "  | " << Without_Carriage_Return(lines[i]) << "\n";
    }
    if (!state.errors.empty()) {
        out << "\n  \x1b[1mstandard error\x1b[0m\n";
        std::istringstream errors(state.errors);
        for (std::string line; std::getline(errors, line);) {
            out << "  ! " << line << "\n";
        }
    }
}

// Prints the console up to the end of the given cycle's "speed:" line.
void Print_Console_Up_To(const std::vector<std::string> &lines, Plain_Progress &progress,
                         size_t cycle) {
    // temp_lines counts the "temp:" lines passed, so it is the number of the cycle being printed.
    // For cycle 2 it starts at 1, the second "temp:" raises it to 2, and a third one returns
    // before being consumed, so that the next call begins with it. Start-up lines before the first
    // "temp:" go with cycle 1.
    for (; progress.console_lines < lines.size(); ++progress.console_lines) {
        const std::string line = Without_Carriage_Return(lines[progress.console_lines]);
        if (line.starts_with("temp:")) {
            if (progress.temp_lines == cycle) {
                return;
            }
            ++progress.temp_lines;
        }
        std::printf("coolboard | %s\n", line.c_str());
        if (line.starts_with("speed:") && progress.temp_lines == cycle) {
            // Returning here skips the loop's own increment; without this one the next call would
            // print the "speed:" line again.
            ++progress.console_lines;
            return;
        }
    }
}

// Uses the registers and frame kept with the cycle, not the board's present ones, so a cycle
// printed late still shows its own state. A cycle without a frame gets no strip part.
void Print_Cycle(const Cycle &cycle, size_t number) {
    std::printf("cycle %zu: zone %s, fan %s, bar", number, Zone_Describe(cycle.reading).c_str(),
                Fan_Text(cycle.registers).c_str());
    for (int i = 0; i < BAR_SEGMENTS; ++i) {
        std::printf(" %s",
                    Segment_Name(PCA9685_Output_Share(cycle.registers, BAR_FIRST_CHANNEL + i)));
    }
    if (cycle.leds) {
        std::printf(", strip");
        for (const auto &pin : cycle.leds->leds) {
            std::printf(" %s", Hex_Colour(Strip_Shown_Colour(pin)).c_str());
        }
    }
    std::printf("\n");
}

} // namespace

void Draw_Terminal(const View_Options &options, const Board_State &state) {
    std::ostringstream out;
    Draw_Header(out, options, state);
    Draw_Controller(out, state);
    Draw_Strip(out, options, state);
    Draw_Soc(out, options, state);
    Draw_Streams(out, state);
    // Written as one string and flushed, so that the cleared screen is not left waiting for the
    // rest of the picture.
    std::fputs(out.str().c_str(), stdout);
    std::fflush(stdout);
}

void Print_Plain(const Board_State &state, Plain_Progress &progress, size_t limit, bool ended) {
    const auto lines = state.Console_Lines();
    const size_t last = std::min(state.cycles.size(), limit);
    // Stops at the first cycle still under way; a later call takes it up again. With five cycles,
    // the fifth incomplete, and a limit of 3, three are printed. progress.cycles is an index from
    // 0, hence the + 1 for the number shown.
    for (; progress.cycles < last && state.cycles[progress.cycles].complete; ++progress.cycles) {
        Print_Console_Up_To(lines, progress, progress.cycles + 1);
        Print_Cycle(state.cycles[progress.cycles], progress.cycles + 1);
    }
    if (ended) {
        // Prints what came after the last "speed:" line. With a limit of 3 it still stops before a
        // fourth "temp:" line; with SIZE_MAX it runs to the end.
        Print_Console_Up_To(lines, progress, limit);
    }
    // Resets, upsets and faults are printed as soon as a snapshot holds them, whatever the cycle
    // limit. Each counter moves on with its line, so none is printed twice.
    for (const size_t resets = state.Count(Bus_Event::Kind::Chip_Reset);
         progress.chip_resets < resets; ++progress.chip_resets) {
        std::printf("PCA9685 power-on reset\n");
    }
    for (; progress.soc_upsets < state.soc.upsets.size(); ++progress.soc_upsets) {
        std::printf("SoC upset: %s\n",
                    Soc_Upset_Text(state.soc.upsets[progress.soc_upsets]).c_str());
    }
    for (; progress.soc_faults < state.soc.faults.size(); ++progress.soc_faults) {
        std::printf("SoC fault: %s\n",
                    Soc_Fault_Text(state.soc.faults[progress.soc_faults]).c_str());
    }
    if (state.errors.size() > progress.error_bytes) {
        // Only the bytes past those already printed are split into lines.
        std::istringstream errors(state.errors.substr(progress.error_bytes));
        for (std::string line; std::getline(errors, line);) {
            std::printf("coolboard ! %s\n", line.c_str());
        }
        progress.error_bytes = state.errors.size();
    }
    // Standard output to a pipe or file is usually fully buffered, so without the flush a reader
    // would get the cycles late.
    std::fflush(stdout);
}
