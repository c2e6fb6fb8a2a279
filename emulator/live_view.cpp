// coolboard-emulator: the real coolboard program on an emulated Raspberry Pi
// with the cooling board, drawn in the terminal as the board would show it.
#include "emulated_board.h"
#include "strip_frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Only the terminal view is cut to this many lines; the plain output prints the console without
// trimming it to a window.
constexpr size_t CONSOLE_LINES_SHOWN = 12;
// A cycle's bus writes and strip frame come in a burst: draw once it is over.
constexpr auto BURST_SETTLE = std::chrono::milliseconds(30);

// Set in the signal handler and read once per pass of main's loop. A handler may touch little more
// than a lock-free atomic, so the stopping itself is left to the loop.
std::atomic<bool> interrupted = false;

void On_Signal(int) {
    interrupted = true;
}

// The board's options go to Start_Board as they are. An empty cycles means no limit: the view then
// runs until the program ends or a signal comes.
struct View_Options {
    Board_Options board;
    std::optional<size_t> cycles;
};

void Usage(std::FILE *to) {
    std::fprintf(to, "usage: coolboard-emulator [--board pi5|pi4|model-b|not-pi] [--profile FILE]\n"
                     "                          [--speed FACTOR] [--cycles N]\n"
                     "  --board    the emulated board (default pi5)\n"
                     "  --profile  one thermal-zone reading per cycle, one a line: millidegrees\n"
                     "             (52000), or any other text for the file; <empty>, <unreadable>\n"
                     "             and <missing> for an empty, an unreadable and no file\n"
                     "             (default: 35 to 65 degrees and back, three cycles a step)\n"
                     "  --speed    how much faster than real time the program's clock runs\n"
                     "  --cycles   stop the program after N cycles\n");
}

std::optional<Board> Parse_Board(const std::string &name) {
    if (name == "pi5") {
        return Board::Pi_5;
    }
    if (name == "pi4") {
        return Board::Pi_4;
    }
    if (name == "model-b") {
        return Board::Model_B;
    }
    if (name == "not-pi") {
        return Board::Not_Pi;
    }
    return std::nullopt;
}

// Takes an optional minus sign and then digits to the end of the text. A lone "-" fails because no
// digit follows it, and "+5" or "52000 " is no number either, so the profile passes such a line on
// as text.
bool Is_Number(const std::string &text) {
    size_t i = text.starts_with('-') ? 1 : 0;
    return i < text.size() && text.find_first_not_of("0123456789", i) == std::string::npos;
}

// The three markers are matched before the number test, and a line that is neither becomes the
// file's literal text. That text gets back the newline std::getline took off, while <empty> gives
// a text with no newline at all.
Zone_Reading Parse_Reading_Line(const std::string &line) {
    if (line == "<empty>") {
        return Zone_Text("");
    }
    if (line == "<unreadable>") {
        return Zone_Unreadable();
    }
    if (line == "<missing>") {
        return Zone_Missing();
    }
    if (Is_Number(line)) {
        return Zone_Millidegrees(std::stoi(line));
    }
    return Zone_Text(line + "\n");
}

// The climb stops short of HIGH and the descent starts on it, so the peak is held no longer than
// the other steps. That makes 12 steps up (35000 to 62500) and 13 down (65000 to 35000), 25 in
// all, or 75 readings at three cycles each.
std::vector<Zone_Reading> Default_Profile() {
    constexpr int LOW = 35000;
    constexpr int HIGH = 65000;
    constexpr int STEP = 2500;
    constexpr int CYCLES_PER_STEP = 3;
    std::vector<Zone_Reading> profile;
    auto add = [&](int millidegrees) {
        for (int i = 0; i < CYCLES_PER_STEP; ++i) {
            profile.push_back(Zone_Millidegrees(millidegrees));
        }
    };
    for (int t = LOW; t < HIGH; t += STEP) {
        add(t);
    }
    for (int t = HIGH; t >= LOW; t -= STEP) {
        add(t);
    }
    return profile;
}

// Prints its own message before returning nullopt, so the caller adds none. A profile without a
// single reading is refused like an unreadable file.
std::optional<std::vector<Zone_Reading>> Read_Profile(const char *path) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "coolboard-emulator: cannot read %s: %s\n", path,
                     std::strerror(errno));
        return std::nullopt;
    }
    std::vector<Zone_Reading> profile;
    for (std::string line; std::getline(file, line);) {
        // A blank line, such as one at the end of the file, takes up no cycle; an empty zone file
        // has to be asked for with <empty>.
        if (!line.empty()) {
            profile.push_back(Parse_Reading_Line(line));
        }
    }
    if (profile.empty()) {
        std::fprintf(stderr, "coolboard-emulator: %s holds no reading\n", path);
        return std::nullopt;
    }
    return profile;
}

// Installed, the program is in sbin beside the emulator's bin; otherwise it is
// the one built with the emulator.
std::string Program_Path() {
    // The error_code overload does not throw; on failure the path comes back empty. Two
    // parent_path() steps lead from /usr/bin/coolboard-emulator to /usr, and so to
    // /usr/sbin/coolboard.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path installed = self.parent_path().parent_path() / "sbin/coolboard";
    // The error is tested first because an empty self would leave the relative path
    // "sbin/coolboard", which would be looked up in the current directory.
    if (!error && std::filesystem::exists(installed, error)) {
        return installed;
    }
    return COOLBOARD_PROGRAM;
}

// The defaults are filled in first and each option overwrites its own, so the last of a repeated
// option wins. On nullopt the reason or the usage has already gone to standard error.
std::optional<View_Options> Parse_Arguments(int argc, char **argv) {
    View_Options options;
    options.board.program = Program_Path();
    options.board.profile = Default_Profile();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            Usage(stdout);
            std::exit(EXIT_SUCCESS);
        }
        // Past --help, each option needs a value, so an argument with nothing after it is an error
        // whatever it says.
        if (i + 1 >= argc) {
            Usage(stderr);
            return std::nullopt;
        }
        const char *value = argv[++i];
        char *end = nullptr;
        if (argument == "--board") {
            const auto board = Parse_Board(value);
            if (!board) {
                Usage(stderr);
                return std::nullopt;
            }
            options.board.board = *board;
        } else if (argument == "--profile") {
            auto profile = Read_Profile(value);
            if (!profile) {
                return std::nullopt;
            }
            options.board.profile = std::move(*profile);
        } else if (argument == "--speed") {
            const double factor = std::strtod(value, &end);
            // Written as !(factor > 0) so that NaN is refused along with zero and negative
            // factors. An empty value parses as 0 and fails the same test, and *end catches
            // trailing text as in "2x".
            if (*end != '\0' || !(factor > 0)) {
                Usage(stderr);
                return std::nullopt;
            }
            options.board.time_factor = factor;
        } else if (argument == "--cycles") {
            const unsigned long cycles = std::strtoul(value, &end, 10);
            if (*end != '\0' || cycles == 0) {
                Usage(stderr);
                return std::nullopt;
            }
            options.cycles = cycles;
        } else {
            Usage(stderr);
            return std::nullopt;
        }
    }
    return options;
}

const char *Board_Description(Board board) {
    switch (board) {
    case Board::Pi_5:
        return "Raspberry Pi 5 (d04170)";
    case Board::Pi_4:
        return "Raspberry Pi 4 (c03114)";
    case Board::Model_B:
        return "first Model B (0003, I2C on /dev/i2c-0)";
    case Board::Not_Pi:
        return "a PC, no Raspberry Pi";
    }
    return "";
}

// What the last strip write put on the pin, if it was a frame.
std::optional<Strip_Pin_Bytes> Last_Frame(const Board_State &state) {
    // Goes back from the newest event and passes over strip writes that do not decode, so the last
    // good frame stays in view after a malformed write.
    for (auto event = state.events.rbegin(); event != state.events.rend(); ++event) {
        if (event->kind == Bus_Event::Kind::Strip_Write) {
            const auto frame = Strip_Decode_Frame(event->bytes);
            if (frame) {
                return frame;
            }
        }
    }
    return std::nullopt;
}

// The comparisons are exact: a share of precisely 0 or 1 is off or on, and anything between is
// dimmed, however close to either end.
const char *Segment_Name(const PCA9685_Channel &channel) {
    if (channel.share_on == 0.0) {
        return "off";
    }
    return channel.share_on == 1.0 ? "on" : "dimmed";
}

// Sleep is checked before the channel's ticks are shown, since the registers can still hold a duty
// cycle while the controller puts nothing out. A share of 0.5 reads " 50.00 %", padded to the
// width of "100.00".
std::string Fan_Text(const PCA9685_Registers &registers) {
    const PCA9685_Channel fan = PCA9685_Decode_Channel(registers, FAN_CHANNEL);
    char text[128];
    if (PCA9685_Asleep(registers)) {
        std::snprintf(text, sizeof text, "stopped: the controller sleeps (MODE1 SLEEP)");
    } else {
        std::snprintf(text, sizeof text, "%6.2f %% of the period at %.2f Hz (ticks %u-%u)",
                      fan.share_on * 100.0, PCA9685_Frequency_Hz(registers), fan.on, fan.off);
    }
    return text;
}

std::string Hex_Colour(uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06X", colour);
    return text;
}

// Takes the temperature from the program's own latest "temp:" line, not from the emulated zone, so
// the view shows what the program made of the reading. It is "-" until such a line appears.
std::string Last_Temperature(const Board_State &state) {
    const auto lines = state.Console_Lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->starts_with("temp:")) {
            return line->substr(5) + " \u00B0C";
        }
    }
    return "-";
}

// The whole screen is put together in memory and written with one fputs, so that the clearing and
// the new picture go out together and flicker less.
void Draw_Terminal(const View_Options &options, const Board_State &state) {
    std::ostringstream out;
    out << "\x1b[H\x1b[2J";
    out << "\x1b[1mcoolboard\x1b[0m on an emulated " << Board_Description(options.board.board);
    if (options.board.time_factor != 1.0) {
        out << ", clock x" << options.board.time_factor;
    }
    out << "\n\n";
    out << "  cycle          " << state.cycles.size() << "\n";
    out << "  thermal zone   "
        << (state.cycles.empty() ? "-" : Zone_Describe(state.cycles.back().reading)) << "\n";
    out << "  temperature    " << Last_Temperature(state) << "\n";
    out << "  fan, ch 7      " << Fan_Text(state.registers) << "\n";
    out << "  bar, ch 3-6    ";
    const bool asleep = PCA9685_Asleep(state.registers);
    for (int i = 0; i < BAR_SEGMENTS; ++i) {
        const PCA9685_Channel segment =
            PCA9685_Decode_Channel(state.registers, BAR_FIRST_CHANNEL + i);
        const double share = asleep ? 0.0 : segment.share_on;
        // The level sets red and green alike with no blue, which gives a yellow block. An unlit
        // segment gets 60 so it can still be seen, and every dimmed share gets the same 150.
        const int level = share == 0.0 ? 60 : share == 1.0 ? 255 : 150;
        out << "\x1b[48;2;" << level << ";" << level << ";0m  \x1b[0m "
            << (asleep ? "off" : Segment_Name(segment)) << "  ";
    }
    out << "\n  strip          ";
    if (const auto frame = Last_Frame(state)) {
        for (const auto &pin : frame->leds) {
            const uint32_t colour = Strip_Shown_Colour(pin);
            // Splits a 0xRRGGBB colour into the decimal parts the escape sequence takes: 0x1A2B3C
            // becomes 26;43;60.
            out << "\x1b[48;2;" << (colour >> 16) << ";" << ((colour >> 8) & 0xFF) << ";"
                << (colour & 0xFF) << "m    \x1b[0m ";
        }
        out << "\n                 ";
        for (const auto &pin : frame->leds) {
            out << Hex_Colour(Strip_Shown_Colour(pin)) << "  ";
        }
    } else {
        out << (options.board.board == Board::Pi_5 ? "no frame yet" : "no strip driver");
    }
    out << "\n\n  \x1b[1mconsole\x1b[0m\n";
    const auto lines = state.Console_Lines();
    // The comparison comes before the subtraction because size_t would wrap below zero: 30 lines
    // start at index 18, 5 lines at 0.
    const size_t first =
        lines.size() > CONSOLE_LINES_SHOWN ? lines.size() - CONSOLE_LINES_SHOWN : 0;
    for (size_t i = first; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        out << "  | " << line << "\n";
    }
    if (!state.errors.empty()) {
        out << "\n  \x1b[1mstandard error\x1b[0m\n";
        std::istringstream errors(state.errors);
        for (std::string line; std::getline(errors, line);) {
            out << "  ! " << line << "\n";
        }
    }
    std::fputs(out.str().c_str(), stdout);
    std::fflush(stdout);
}

// Plain output: for each cycle once it is over, the program's lines of that
// cycle (each starts with its "temp:" line) and then the board.
struct Plain_Progress {
    // Console lines already printed, and so the index of the next one.
    size_t console_lines = 0;
    // "temp:" lines already printed, which is the number of the cycle the console output has
    // reached, counted from 1.
    size_t temp_lines = 0;
    // How much of the standard error text has been printed; the next call starts from this offset.
    size_t error_bytes = 0;
    // Cycles already printed, and so the index of the next one in Board_State::cycles.
    size_t cycles = 0;
};

// Prints the console up to the end of the given cycle's "speed:" line.
void Print_Console_Up_To(const std::vector<std::string> &lines, Plain_Progress &progress,
                         size_t cycle) {
    for (; progress.console_lines < lines.size(); ++progress.console_lines) {
        std::string line = lines[progress.console_lines];
        if (line.starts_with("temp:")) {
            // This "temp:" line opens the following cycle, so it stays unconsumed for the next
            // call. It ends the printing for a cycle that has no "speed:" line.
            if (progress.temp_lines == cycle) {
                return;
            }
            ++progress.temp_lines;
        }
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        std::printf("coolboard | %s\n", line.c_str());
        if (line.starts_with("speed:") && progress.temp_lines == cycle) {
            // The return skips the loop's own increment; without this one the "speed:" line would
            // be printed again by the next call.
            ++progress.console_lines;
            return;
        }
    }
}

// Draws on the registers and frame stored with the cycle, not on the board's present state, which
// may have moved on. A cycle with no frame, or one that does not decode, gets no strip part.
void Print_Cycle(const Cycle &cycle, size_t number) {
    std::printf("cycle %zu: zone %s, fan %s, bar", number, Zone_Describe(cycle.reading).c_str(),
                Fan_Text(cycle.registers).c_str());
    for (int i = 0; i < BAR_SEGMENTS; ++i) {
        std::printf(" %s",
                    Segment_Name(PCA9685_Decode_Channel(cycle.registers, BAR_FIRST_CHANNEL + i)));
    }
    const auto frame = cycle.frame ? Strip_Decode_Frame(*cycle.frame) : std::nullopt;
    if (frame) {
        std::printf(", strip");
        for (const auto &pin : frame->leds) {
            std::printf(" %s", Hex_Colour(Strip_Shown_Colour(pin)).c_str());
        }
    }
    std::printf("\n");
}

void Print_Plain(const Board_State &state, Plain_Progress &progress, size_t limit, bool ended) {
    const auto lines = state.Console_Lines();
    const size_t last = std::min(state.cycles.size(), limit);
    // Stops at the first cycle still running, so cycles come out in order and whole. The limit
    // holds back cycles the program began before it could be stopped.
    for (; progress.cycles < last && state.cycles[progress.cycles].complete; ++progress.cycles) {
        Print_Console_Up_To(lines, progress, progress.cycles + 1);
        Print_Cycle(state.cycles[progress.cycles], progress.cycles + 1);
    }
    if (ended) {
        // Prints what is left of the console after the last whole cycle. With a limit of 3 it goes
        // no further than the fourth "temp:" line; with no limit, SIZE_MAX is never reached and
        // the rest comes out.
        Print_Console_Up_To(lines, progress, limit);
    }
    if (state.errors.size() > progress.error_bytes) {
        std::istringstream errors(state.errors.substr(progress.error_bytes));
        for (std::string line; std::getline(errors, line);) {
            std::printf("coolboard ! %s\n", line.c_str());
        }
        progress.error_bytes = state.errors.size();
    }
    // Standard output is fully buffered when it is a pipe or a file; without the flush a reader
    // would get the cycles late and in lumps.
    std::fflush(stdout);
}

} // namespace

// Returns 2 for bad arguments, 1 when the board cannot be started, 0 when the emulator stopped the
// program, and otherwise the program's own exit status.
int main(int argc, char **argv) {
    const auto options = Parse_Arguments(argc, argv);
    if (!options) {
        return 2;
    }
    // Catching these signals keeps their default action from ending the process before Stop_Board
    // and the line that shows the cursor again are reached.
    struct sigaction action {};
    action.sa_handler = On_Signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr); // a closed pipe downstream ends the view too

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    Board_Handle board;
    try {
        board = Start_Board(options->board);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "coolboard-emulator: %s\n", error.what());
        return 1;
    }
    if (terminal) {
        std::fputs("\x1b[?25l", stdout); // hide the cursor while drawing
    }

    Plain_Progress progress;
    const size_t limit = options->cycles.value_or(SIZE_MAX);
    // No real size equals SIZE_MAX, so the first pass draws even when nothing has happened yet.
    size_t drawn_events = SIZE_MAX;
    size_t drawn_console = SIZE_MAX;
    for (;;) {
        const Board_State state = Snapshot(*board);
        // Worked out before the output but acted on after it, so the state that ends the loop is
        // still shown.
        const bool done = state.exit_status.has_value() || interrupted ||
                          (options->cycles && state.Complete_Cycles() >= *options->cycles);
        if (terminal) {
            if (state.events.size() != drawn_events || state.console.size() != drawn_console ||
                done) {
                Draw_Terminal(*options, state);
                drawn_events = state.events.size();
                drawn_console = state.console.size();
            }
        } else {
            Print_Plain(state, progress, limit, false);
        }
        if (done) {
            break;
        }
        // The condition looks at neither the exit status nor the interrupted flag. The 100 ms
        // limit is what brings the loop round to check them when the program is silent.
        Wait_For(
            *board,
            [&](const Board_State &now) {
                return now.events.size() != state.events.size() ||
                       now.console.size() != state.console.size() ||
                       now.errors.size() != state.errors.size();
            },
            std::chrono::milliseconds(100));
        // The condition is never true, so this waits out the full BURST_SETTLE.
        Wait_For(
            *board, [](const Board_State &) { return false; }, BURST_SETTLE);
    }

    // The board is stopped before the last snapshot, so that the final output includes what the
    // program did after the loop's own snapshot.
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);
    if (terminal) {
        Draw_Terminal(*options, state);
        std::fputs("\x1b[?25h", stdout);
    } else {
        Print_Plain(state, progress, limit, true);
    }
    // Checked first because exit_status is dereferenced below, which needs it to hold a value.
    // Being stopped by the emulator counts as success.
    if (state.killed) {
        std::printf("\ncoolboard-emulator: stopped the program after %zu cycles\n",
                    state.Complete_Cycles());
        return EXIT_SUCCESS;
    }
    std::printf("\ncoolboard-emulator: the program ended with exit status %d\n",
                *state.exit_status);
    return *state.exit_status;
}
