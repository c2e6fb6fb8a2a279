// coolboard-emulator's command line: the board, the thermal profile, the
// clock's speed, the number of cycles, a power-on reset of the chip and a
// fault of the SoC's strip output.
#include "live_view.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Builds the View_Options from the command line, starting from a default program path and profile
// that later options may overwrite. Words are taken in pairs, an option and its value, left to
// right, so the last of a repeated option wins. The parsers write their result only on success and
// answer with a bool, which Parse_Option turns into a message on standard error. Checks that join
// several options wait until the loop is over, so --fault may come before --board. Only then does
// the fault become an entry in the board's upsets.
constexpr size_t FAULT_AT = 3;
// The faults that last, from their cycle to the end of the next one.
constexpr size_t FAULT_CYCLES = 2;

// The size must match the entries: a row too many does not compile, and a row too few leaves a
// null name that Parse_Fault would compare with a string.
constexpr std::array<std::pair<const char *, Soc_Upset>, 5> FAULTS{{
    {"clock-taken", Soc_Upset::Clock_Taken},
    {"pwm-taken", Soc_Upset::Pwm_Taken},
    {"gpio-taken", Soc_Upset::Gpio_Taken},
    {"dma-taken", Soc_Upset::Dma_Taken},
    {"fifo-starved", Soc_Upset::Fifo_Starved},
}};

void Usage(std::FILE *to) {
    std::fprintf(to,
                 "usage: coolboard-emulator [--board pi5|pi4|pi3|model-b|not-pi] [--profile FILE]\n"
                 "                          [--speed FACTOR] [--cycles N] [--reset-chip-at N]\n"
                 "                          [--fault NAME] [--fault-at N]\n"
                 "  --board    the emulated board (default pi5): a Pi 5 with /dev/leds0, a Pi 4\n"
                 "             or 3 whose SoC drives the strip by PWM and DMA, a first Model B\n"
                 "             without GPIO 12, or a PC\n"
                 "  --profile  one thermal-zone reading per cycle, one a line: millidegrees\n"
                 "             (52000), or any other text for the file; <empty>, <unreadable>\n"
                 "             and <missing> for an empty, an unreadable and no file\n"
                 "             (default: 35 to 65 degrees and back, three cycles a step)\n"
                 "  --speed    how much faster than real time the program's clock runs\n"
                 "  --cycles   stop the program after N cycles\n"
                 "  --reset-chip-at\n"
                 "             the PCA9685 loses its power for a moment in cycle N, as in a\n"
                 "             brown-out, and comes back asleep with every output off\n"
                 "  --fault    on a Pi 4 or 3, from cycle 3: clock-taken, pwm-taken, gpio-taken\n"
                 "             (another user rewrites the PWM clock, the PWM or GPIO 12, as the\n"
                 "             analogue audio or a servo daemon would), dma-taken (another\n"
                 "             driver's transfer on DMA channel 10 for two cycles), fifo-starved\n"
                 "             (the DMA late to the PWM FIFO for two cycles: the frames underrun)\n"
                 "  --fault-at the cycle the fault begins instead\n");
}

bool Parse_Fault(const std::string &name, std::optional<Soc_Upset> &fault) {
    for (const auto &[fault_name, upset] : FAULTS) {
        if (name == fault_name) {
            fault = upset;
            return true;
        }
    }
    return false;
}

bool Parse_Board(const std::string &name, Board &board) {
    if (name == "pi5") {
        board = Board::Pi_5;
    } else if (name == "pi4") {
        board = Board::Pi_4;
    } else if (name == "pi3") {
        board = Board::Pi_3;
    } else if (name == "model-b") {
        board = Board::Model_B;
    } else if (name == "not-pi") {
        board = Board::Not_Pi;
    } else {
        return false;
    }
    return true;
}

// The whole text must be a number above zero: "0.5" passes, while "2x" stops at the x and is
// refused.
bool Parse_Speed(const char *text, double &factor) {
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // Empty text also leaves end on the terminator, but its value is 0 and fails the second test.
    // Written as !(value > 0), that test refuses NaN too, which value <= 0 would let through.
    if (*end != '\0' || !(value > 0)) {
        return false;
    }
    factor = value;
    return true;
}

// Digits alone: strtoul would take "-1" as the largest value, "forever".
bool Parse_Cycle(const char *text, std::optional<size_t> &cycles) {
    const std::string_view digits = text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    // Cycles count from 1, so 0 names none. The comparison with SIZE_MAX matters where size_t is
    // narrower than unsigned long long; there the cast below would cut the value.
    if (errno == ERANGE || value == 0 || value > SIZE_MAX) {
        return false;
    }
    cycles = static_cast<size_t>(value);
    return true;
}

// One leading minus is allowed, but a digit must follow: for "-" i is 1, which equals the size, so
// it is no number. "+5" and " 52000" are none either and become text for the zone file.
bool Is_Number(const std::string &text) {
    size_t i = text.starts_with('-') ? 1 : 0;
    return i < text.size() && text.find_first_not_of("0123456789", i) == std::string::npos;
}

// A reading in millidegrees is a 32-bit value, as the kernel's is.
std::optional<Zone_Reading> Parse_Reading_Line(const std::string &line) {
    if (line == "<empty>") {
        return Zone_Text("");
    }
    if (line == "<unreadable>") {
        return Zone_Unreadable();
    }
    if (line == "<missing>") {
        return Zone_Missing();
    }
    // Digits out of range are an error and not text: "3000000000" is above 2147483647 and gives
    // nullopt, which Read_Profile reports with its line number.
    if (Is_Number(line)) {
        errno = 0;
        const long long value = std::strtoll(line.c_str(), nullptr, 10);
        if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
            return std::nullopt;
        }
        return Zone_Millidegrees(static_cast<int32_t>(value));
    }
    // getline took the newline off; it is put back so that the zone file's text ends in one.
    return Zone_Text(line + "\n");
}

// Twelve steps up from 35000 to 62500, then thirteen down from 65000 to 35000, each held for three
// cycles: 75 readings.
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
    // HIGH is left to the second loop, or the peak would last six cycles instead of three.
    for (int t = LOW; t < HIGH; t += STEP) {
        add(t);
    }
    for (int t = HIGH; t >= LOW; t -= STEP) {
        add(t);
    }
    return profile;
}

// Collects into a local vector and moves it out only at the end, so a failed read leaves the
// caller's profile as it was. A file without a single reading is refused.
bool Read_Profile(const char *path, std::vector<Zone_Reading> &profile) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "coolboard-emulator: cannot read %s: %s\n", path,
                     std::strerror(errno));
        return false;
    }
    std::vector<Zone_Reading> readings;
    size_t number = 0;
    for (std::string line; std::getline(file, line);) {
        // Counted before blank lines are skipped, so that the number in a message is the line's
        // real place in the file.
        ++number;
        if (line.empty()) {
            continue;
        }
        const auto reading = Parse_Reading_Line(line);
        if (!reading) {
            std::fprintf(stderr,
                         "coolboard-emulator: %s:%zu: %s is outside the millidegrees a thermal "
                         "zone reports (%d to %d)\n",
                         path, number, line.c_str(), INT32_MIN, INT32_MAX);
            return false;
        }
        readings.push_back(*reading);
    }
    if (readings.empty()) {
        std::fprintf(stderr, "coolboard-emulator: %s holds no reading\n", path);
        return false;
    }
    profile = std::move(readings);
    return true;
}

// Installed, the program is in sbin beside the emulator's bin; otherwise it is
// the one built with the emulator.
std::string Program_Path() {
    // With the error code these calls report failure instead of throwing. For an emulator at
    // /usr/local/bin the path tried is /usr/local/sbin/coolboard.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path installed = self.parent_path().parent_path() / "sbin/coolboard";
    // If the link could not be read, self is empty and the path would be a relative
    // sbin/coolboard, so error is tested before looking for the file in the working directory.
    if (!error && std::filesystem::exists(installed, error)) {
        return installed;
    }
    return COOLBOARD_PROGRAM;
}

// False once it has said on standard error what is wrong.
bool Parse_Option(View_Options &options, const std::string &option, const char *value) {
    // Handled apart because Read_Profile prints its own message, naming the file or the line; the
    // general one below would only repeat the path.
    if (option == "--profile") {
        return Read_Profile(value, options.board.profile);
    }
    bool valid = false;
    if (option == "--board") {
        valid = Parse_Board(value, options.board.board);
    } else if (option == "--speed") {
        valid = Parse_Speed(value, options.board.time_factor);
    } else if (option == "--cycles") {
        valid = Parse_Cycle(value, options.cycles);
    } else if (option == "--reset-chip-at") {
        valid = Parse_Cycle(value, options.reset_chip_at);
    } else if (option == "--fault") {
        valid = Parse_Fault(value, options.fault);
    } else if (option == "--fault-at") {
        valid = Parse_Cycle(value, options.fault_at);
    } else {
        std::fprintf(stderr, "coolboard-emulator: unknown option %s\n", option.c_str());
        Usage(stderr);
        return false;
    }
    if (!valid) {
        std::fprintf(stderr, "coolboard-emulator: %s does not take \"%s\"\n", option.c_str(),
                     value);
        Usage(stderr);
    }
    return valid;
}

} // namespace

std::optional<View_Options> Parse_Arguments(int argc, char **argv) {
    View_Options options;
    options.board.program = Program_Path();
    options.board.profile = Default_Profile();
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            std::exit(EXIT_SUCCESS);
        }
        // Each option but help needs a value, so a last word standing alone gets the usage text.
        if (i + 1 >= argc) {
            Usage(stderr);
            return std::nullopt;
        }
        // The next word is taken as the value whatever it looks like: in "--cycles --help" the
        // help is a value, and is refused as a number.
        if (!Parse_Option(options, option, argv[++i])) {
            return std::nullopt;
        }
    }
    const bool has_soc = options.board.board == Board::Pi_4 || options.board.board == Board::Pi_3;
    // Either fault option needs both a fault and a board with a modelled SoC. A fault on another
    // board gets the first message; --fault-at alone gets the second, whatever the board.
    if ((options.fault || options.fault_at) && !(has_soc && options.fault)) {
        std::fprintf(stderr, "coolboard-emulator: %s\n",
                     options.fault ? "--fault needs --board pi4 or pi3, whose SoC drives the strip"
                                   : "--fault-at needs a --fault");
        return std::nullopt;
    }
    if (options.fault) {
        const size_t first = options.fault_at.value_or(FAULT_AT);
        // Both ends of the range are included: by default first is 3 and the last cycle is 3 + 2 -
        // 1 = 4.
        options.board.soc.upsets.push_back({*options.fault, first, first + FAULT_CYCLES - 1});
    }
    return options;
}
