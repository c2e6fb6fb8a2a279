// The end-to-end tests' view of the emulated board's log: the program
// started on a board, the bus writes and console lines of each cycle, the
// strip's frames with the Pi 5's leeway, and readable values in failure
// messages. What the board
// must show is in golden.h.
#pragma once

#include "chip_view.h"
#include "emulated_board.h"
#include "golden.h"
#include "strip_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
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
    constexpr std::array<const char *, 10> NAMES{
        "set address", "functions", "read",        "write",     "other ioctl",
        "strip write", "dma frame", "leds0 frame", "zone read", "node write"};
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

inline void PrintTo(const Soc_Fault &fault, std::ostream *os) {
    *os << Soc_Fault_Name(fault.kind) << " (" << fault.detail << ")";
}

using Kind = Bus_Event::Kind;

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

// The bus writes from one event to another, in their order.
inline std::vector<Register_Write> Writes(const Board_State &state, size_t from, size_t to) {
    std::vector<Register_Write> writes;
    for (size_t i = from; i < to && i < state.events.size(); ++i) {
        if (state.events[i].kind == Kind::Write) {
            writes.push_back({state.events[i].reg, state.events[i].value});
        }
    }
    return writes;
}

inline std::vector<Register_Write> Cycle_Writes(const Board_State &state, size_t cycle) {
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

// A cycle's bus writes by register number. Every cycle writes each of the
// registers 18 to 37 once, with its level's bytes.
inline std::vector<Register_Write> By_Register(std::vector<Register_Write> writes) {
    std::stable_sort(
        writes.begin(), writes.end(),
        [](const Register_Write &a, const Register_Write &b) { return a.reg < b.reg; });
    return writes;
}

inline std::vector<Register_Write> Level_Writes(const Level &level) {
    return Register_Run(golden::LED3_ON_L, level.board.registers);
}

// What the cycle's last frame put on the strip, from either strip output.
inline std::optional<Strip_Pin_Bytes> Pin_Of(const Cycle &cycle) {
    return cycle.leds;
}

// The wire bytes of a frame of six LEDs, each three bytes green, blue, red.
// Filled in place: GCC 12 at -O3 takes a vector's insert for an overflow
// that is not there (-Wstringop-overflow).
inline std::vector<uint8_t> Wire_Of(const Strip_Pin_Bytes &pin) {
    std::vector<uint8_t> wire(3 * pin.leds.size());
    for (size_t i = 0; i < wire.size(); ++i) {
        wire[i] = pin.leds[i / 3][i % 3];
    }
    return wire;
}

// Every one of the six LEDs at pin, then black LEDs up to leds.
inline std::vector<uint8_t> Wire_Of(Pin pin, size_t leds = 6) {
    Strip_Pin_Bytes six{};
    six.leds.fill(pin);
    std::vector<uint8_t> wire = Wire_Of(six);
    wire.resize(3 * leds, 0);
    return wire;
}

inline Strip_Pin_Bytes All_Leds(Pin pin) {
    Strip_Pin_Bytes bytes{};
    bytes.leds.fill(pin);
    return bytes;
}

// The coolest level's colours, frame after frame of the never seeded rand().
inline Strip_Pin_Bytes Random_Frame(size_t frame) {
    return Strip_Pin_Bytes{golden::RANDOM_PINS.at(frame)};
}

// The Pi 5's driver puts on the pin only the 183 bytes its gamma table
// reaches; for each of the others the strip layer sends one a step off.
inline testing::AssertionResult Within_1(const Strip_Pin_Bytes &pin,
                                         const Strip_Pin_Bytes &golden) {
    for (size_t led = 0; led < pin.leds.size(); ++led) {
        for (size_t byte = 0; byte < 3; ++byte) {
            if (std::abs(pin.leds[led][byte] - golden.leds[led][byte]) > 1) {
                std::ostringstream shown;
                PrintTo(pin, &shown);
                return testing::AssertionFailure()
                       << shown.str() << " is more than 1 off, at LED " << led << " byte " << byte;
            }
        }
    }
    return testing::AssertionSuccess();
}

inline constexpr uint64_t EVERY_TRANSFER_ON = UINT64_MAX;

// Start-up makes transfers 1 to 8 (a write, the read of MODE1, five writes,
// the read of PRE_SCALE); on a sound bus cycle n (from 1) makes transfers
// 9 + 21 (n - 1) to 8 + 21 n: 20 writes and the read of MODE1.
inline constexpr uint64_t SET_UP_TRANSFERS = 8;
constexpr uint64_t First_Transfer_Of_Cycle(uint64_t cycle) {
    return SET_UP_TRANSFERS + 1 + 21 * (cycle - 1);
}

// What the programs say, literally.
inline const std::string FAILING = "I2C writes to the PCA9685 failing: Remote I/O error\n";
inline std::string Again(uint64_t failed) {
    return "I2C writes to the PCA9685 work again, after " + std::to_string(failed) +
           " failed write" + (failed == 1 ? "" : "s") + "\n";
}
inline const std::string RESET = "PCA9685 was reset (MODE1 0x11): setting it up again\n";
inline std::string Pre_Scale_Wrong(int pre_scale, const std::string &hz) {
    return "PCA9685 PRE_SCALE reads " + std::to_string(pre_scale) +
           " after its set-up, not 60: its PWM runs at " + hz +
           " Hz, not 100 Hz; setting it up "
           "again\n";
}
inline const std::string FAILSAFE_DONE = "coolboard-failsafe: fan at full speed, bar at 100 %\n";

inline std::string No_PWM_Text(const PCA9685_Registers &chip) {
    const char *reason = PCA9685_No_PWM(chip);
    return reason == nullptr ? "PWM running" : reason;
}

// The chip runs at 100 Hz, the fan's output on for its level's ticks, the
// bar's as its level shows it.
inline void Expect_Outputs_Of(const PCA9685_Registers &chip, const Level &level) {
    EXPECT_EQ(No_PWM_Text(chip), "PWM running");
    EXPECT_NEAR(PCA9685_Frequency_Hz(chip), golden::PWM_HZ, 0.005);
    EXPECT_EQ(Fan_Board_Of(chip), level.board);
    EXPECT_DOUBLE_EQ(PCA9685_Output_Share(chip, golden::FAN_CHANNEL),
                     level.board.fan_ticks_on / 4096.0);
}

// Cycle `cycle` (from 0) at `level`: its two lines in `lines`, the console
// after start-up's (Cycle_Lines).
inline void Expect_Cycle_Lines(const std::vector<std::string> &lines, size_t cycle,
                               const std::string &temp_line, const Level &level) {
    ASSERT_GE(lines.size(), 2 * cycle + 2) << "cycle " << cycle;
    EXPECT_EQ(lines[2 * cycle], temp_line) << "cycle " << cycle;
    EXPECT_EQ(lines[2 * cycle + 1], level.speed_line) << "cycle " << cycle;
}

// Its writes by register, and the fan board the chip shows after them.
inline void Expect_Cycle_Writes(const Board_State &state, size_t cycle, const Level &level) {
    ASSERT_GT(state.cycles.size(), cycle) << "cycle " << cycle;
    EXPECT_EQ(By_Register(Cycle_Writes(state, cycle)), Level_Writes(level)) << "cycle " << cycle;
    EXPECT_EQ(Fan_Board_Of(state.cycles[cycle].registers), level.board) << "cycle " << cycle;
}

// Cycle `cycle` as its level has it: its console lines, its writes and the chip.
inline void Expect_Cycle(const Board_State &state, const std::vector<std::string> &lines,
                         size_t cycle, const std::string &temp_line, const Level &level) {
    Expect_Cycle_Lines(lines, cycle, temp_line, level);
    Expect_Cycle_Writes(state, cycle, level);
}

// The bus transfers (reads and writes) from one event to another.
inline std::vector<Bus_Event> Transfers(const Board_State &state, size_t from, size_t to) {
    std::vector<Bus_Event> transfers;
    for (size_t i = from; i < to && i < state.events.size(); ++i) {
        if (state.events[i].kind == Kind::Read || state.events[i].kind == Kind::Write) {
            transfers.push_back(state.events[i]);
        }
    }
    return transfers;
}

// A file of the running test's own: ctest runs the tests side by side.
inline std::string Test_File(const std::string &what) {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." + what;
    for (char &c : name) {
        c = c == '/' ? '_' : c;
    }
    return testing::TempDir() + name;
}

struct View_Run {
    int status;
    std::string out;
    std::string err;
};

// A shell command on the machine, its standard output and error apart.
inline View_Run Run_Command(const std::string &command) {
    const std::string errors = Test_File("errors");
    FILE *output = popen((command + " 2>" + errors).c_str(), "r");
    View_Run run{};
    char buffer[4096];
    for (size_t length; (length = std::fread(buffer, 1, sizeof buffer, output)) > 0;) {
        run.out.append(buffer, length);
    }
    const int status = pclose(output);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream file(errors);
    std::ostringstream text;
    text << file.rdbuf();
    run.err = text.str();
    return run;
}

// The emulator with these arguments; a run that does not end by itself is
// ended after 30 s (status 124).
inline View_Run Run_Emulator(const std::string &arguments) {
    return Run_Command("timeout 30 " + std::string(COOLBOARD_EMULATOR) + " " + arguments);
}

inline std::string Profile_File(const std::string &text) {
    const std::string path = Test_File("profile");
    std::ofstream(path) << text;
    return path;
}

// coolboard-emulator with the arguments: its output, then "exit N".
inline std::string Run_Live_View(const std::string &arguments) {
    const View_Run run = Run_Emulator(arguments);
    return run.out + "exit " + std::to_string(run.status) + "\n";
}
