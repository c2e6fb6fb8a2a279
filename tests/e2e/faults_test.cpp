// The unmodified program on the emulated board under faults: a bus that
// fails reads, writes or goes away, closed standard descriptors, a kernel
// that refuses the pause; and coolboard-failsafe after every way the program
// can end.
#include "board_log.h"
#include "chip_view.h"
#include "emulated_board.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const Level &LEVEL_1 = golden::LEVELS[0];
const Level &LEVEL_3 = golden::LEVELS[2];
const Level &LEVEL_5 = golden::LEVELS[4];

const std::string GONE =
    "I2C adapter gone: No such device; exiting so that a restart opens the bus again\n";
const std::string PAUSE_REFUSED = "Unable to pause: clock_nanosleep: Operation not permitted\n";

// Until the program ends, or runs on past the cycles it should not reach.
void Wait_For_End_Within(Emulated_Board &board, size_t cycles) {
    Wait_For(board, [cycles](const Board_State &s) {
        return s.exit_status.has_value() || s.Complete_Cycles() > cycles;
    });
}

std::vector<std::string> Lines_Of_Cycles(size_t cycles, const Level &level, const char *temp_line) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < cycles; ++i) {
        lines.push_back(temp_line);
        lines.push_back(level.speed_line);
    }
    return lines;
}

// A failed read of MODE1 at start-up counts as the 0x00 just written: the
// chip wakes at 100 Hz and the fan runs, with no line on standard error.
TEST(BusFaults, FanIsDrivenAfterAFailedFirstRead) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.i2c_fault = I2C_Fault{1, EVERY_TRANSFER_ON, true, EREMOTEIO};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 2));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    ASSERT_GE(state.events.size(), 9u);
    EXPECT_EQ(state.events[2].kind, Kind::Read);
    EXPECT_EQ(state.events[2].error, EREMOTEIO);
    const auto &w = golden::START_UP_WRITES;
    EXPECT_EQ(Writes(state, 0, state.cycles[0].first_event),
              std::vector<Register_Write>(w.begin(), w.end()));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        const PCA9685_Registers &chip = state.cycles[i].registers;
        EXPECT_EQ(chip.bytes[golden::MODE1], 0x00);
        EXPECT_EQ(chip.bytes[golden::PRE_SCALE], 60);
        EXPECT_NEAR(PCA9685_Frequency_Hz(chip), golden::PWM_HZ, 0.005);
        Expect_Outputs_Of(chip, LEVEL_3);
    }
    EXPECT_EQ(state.errors, "");
}

struct Write_Failure_Case {
    const char *name;
    I2C_Fault fault;
    std::string errors; // the program's standard error, exactly
    size_t cycles;      // to run
};

void PrintTo(const Write_Failure_Case &c, std::ostream *os) {
    *os << c.name;
}

class WriteFailures : public testing::TestWithParam<Write_Failure_Case> {};

// One line when register writes start failing and one when they have worked
// for ten cycles, never one per write or cycle; standard output as on a
// sound bus.
TEST_P(WriteFailures, AreSaidOnceAndLeaveTheConsoleAsItIs) {
    const Write_Failure_Case &c = GetParam();
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.i2c_fault = c.fault;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, c.cycles));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.errors, c.errors);
    EXPECT_EQ(state.exit_status, 128 + SIGKILL) << "the program runs on until stopped";
    const auto lines = state.Console_Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("dev_addr:")) << lines[0];
    const auto cycles = Cycle_Lines(state);
    ASSERT_GE(cycles.size(), 2 * c.cycles);
    EXPECT_EQ(std::vector<std::string>(cycles.begin(), cycles.begin() + 2 * c.cycles),
              Lines_Of_Cycles(c.cycles, LEVEL_3, "temp:52.00"));
    if (c.fault.last != EVERY_TRANSFER_ON) {
        Expect_Outputs_Of(state.cycles[c.cycles - 1].registers, LEVEL_3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bus, WriteFailures,
    testing::Values(
        // Cycles 2 and 3 lose their 40 writes (and reads): ten cycles later, the line.
        Write_Failure_Case{
            "Cycles2And3",
            {First_Transfer_Of_Cycle(2), First_Transfer_Of_Cycle(4) - 1, false, EREMOTEIO},
            FAILING + Again(40),
            13},
        Write_Failure_Case{
            "OneWriteOfCycle4",
            {First_Transfer_Of_Cycle(4) + 9, First_Transfer_Of_Cycle(4) + 9, false, EREMOTEIO},
            FAILING + Again(1),
            14},
        // Not yet ten clean cycles after it.
        Write_Failure_Case{
            "OneWriteOfCycle4NineCleanCyclesAfter",
            {First_Transfer_Of_Cycle(4) + 9, First_Transfer_Of_Cycle(4) + 9, false, EREMOTEIO},
            FAILING,
            13},
        // PRE_SCALE then finds the chip awake and ignores the write; the
        // first cycle sets the chip up again.
        Write_Failure_Case{"StartUpSleepWrite", {3, 3, false, EREMOTEIO}, FAILING + Again(1), 10},
        Write_Failure_Case{"EveryTransferFromCycle2",
                           {First_Transfer_Of_Cycle(2), EVERY_TRANSFER_ON, false, EIO},
                           "I2C writes to the PCA9685 failing: Input/output error\n",
                           3}),
    [](const testing::TestParamInfo<Write_Failure_Case> &info) {
        return std::string(info.param.name);
    });

// Under systemd, with standard error the journal's stream, each line starts
// with its priority, which journald files it under: a fault the program goes
// on from at warning, its recovery at notice, the fail-safe's failure at
// error. Standard output stays as it is.
TEST(Journal, LinesCarryTheirPriorityWhenStandardErrorIsTheJournal) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.journal_stream = true;
    options.i2c_fault =
        I2C_Fault{First_Transfer_Of_Cycle(2), First_Transfer_Of_Cycle(2), false, EREMOTEIO};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 12));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(state.errors, "<4>" + FAILING + "<5>" + Again(1));
    const auto cycles = Cycle_Lines(state);
    ASSERT_GE(cycles.size(), 24u);
    EXPECT_EQ(std::vector<std::string>(cycles.begin(), cycles.begin() + 24),
              Lines_Of_Cycles(12, LEVEL_3, "temp:52.00"));

    const Program_Run run =
        Run_After(*board, COOLBOARD_FAILSAFE, I2C_Fault{1, EVERY_TRANSFER_ON, false, EREMOTEIO});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "<3>coolboard-failsafe: the PCA9685 cannot be read back, the fan may "
                          "not be at full speed: Remote I/O error\n");
}

// The strip layer's lines too: a fault the program goes on from.
TEST(Journal, TheStripLayersLinesCarryTheirs) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.journal_stream = true;
    options.leds = Leds_Fault::Missing;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 1));
    Stop_Board(*board);
    EXPECT_EQ(Snapshot(*board).errors,
              "<4>Unable to open /dev/leds0: No such file or directory; the strip needs "
              "\"dtoverlay=ws2812-pio,gpio=12,num_leds=6\" in /boot/firmware/config.txt\n");
}

// A bus that fails one transfer in 40 gives one line in a hundred cycles,
// and the fan is driven in every cycle whose writes went through.
TEST(BusFaults, IntermittentBusIsOneLine) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 20.0);
    options.i2c_fault = I2C_Fault{40, EVERY_TRANSFER_ON, false, EREMOTEIO, 40};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 100));
    Stop_Board(*board);
    EXPECT_EQ(Snapshot(*board).errors, FAILING);
}

// The bus works again once the failing run is over: the chip shows the level.
TEST(BusFaults, WritesWorkingAgainSetTheLevelAgain) {
    Board_Options options =
        Options(Board::Pi_5, {Zone_Millidegrees(35000), Zone_Millidegrees(52000)});
    options.i2c_fault =
        I2C_Fault{First_Transfer_Of_Cycle(2), First_Transfer_Of_Cycle(4) - 1, false, EREMOTEIO};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 4));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);
    Expect_Outputs_Of(state.cycles[0].registers, LEVEL_1);
    // Cycles 2 and 3 could not move the fan on from cycle 1's setting.
    Expect_Outputs_Of(state.cycles[2].registers, LEVEL_1);
    Expect_Outputs_Of(state.cycles[3].registers, LEVEL_3);
}

// Reads of MODE1 that fail from cycle 2 on while writes go through: the
// third in a row is said, and the chip is set up again then (cycle 4) and
// every ten cycles (14), so a reset before cycle 6 leaves the fan off until
// cycle 14 and no longer. Reads that work again from cycle 16 are said too.
TEST(BusFaults, BlindResetCheckIsSaidAndMendsTheChipBlind) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 20.0);
    constexpr uint64_t SET_UP_AGAIN = SET_UP_TRANSFERS + 20;
    options.i2c_fault =
        I2C_Fault{First_Transfer_Of_Cycle(2), First_Transfer_Of_Cycle(16) + 2 * SET_UP_AGAIN - 1,
                  true, EREMOTEIO};
    options.chip_resets = {First_Transfer_Of_Cycle(6) + SET_UP_AGAIN};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 18));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.errors, "PCA9685 MODE1 cannot be read: Remote I/O error; the check for a "
                            "reset is blind, so the chip is set up again every 10 cycles\n"
                            "PCA9685 MODE1 reads work again, after 14 that failed\n");
    EXPECT_EQ(state.Count(Kind::Chip_Reset), 1u);
    for (size_t cycle = 1; cycle <= 18; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const PCA9685_Registers &chip = state.cycles[cycle - 1].registers;
        if (cycle >= 6 && cycle < 14) {
            EXPECT_NE(PCA9685_No_PWM(chip), nullptr);
        } else {
            Expect_Outputs_Of(chip, LEVEL_3);
        }
    }
}

// A removed adapter: the cycle that meets it makes its writes, then the
// program ends with status 1 and a line, and makes no transfer after.
TEST(BusFaults, AdapterGoneEndsTheProgramWithStatus1) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.i2c_fault = I2C_Fault{First_Transfer_Of_Cycle(2), EVERY_TRANSFER_ON, false, ENODEV};
    auto board = Start_Board(options);
    Wait_For_End_Within(*board, 4);
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.exit_status, 1);
    EXPECT_EQ(state.errors, GONE);
    EXPECT_EQ(Cycle_Lines(state), Lines_Of_Cycles(2, LEVEL_3, "temp:52.00"));
    EXPECT_EQ(state.Count(Kind::Write), 6u + 2 * 20u);
    EXPECT_EQ(state.cycles.size(), 2u);
}

struct Closed_Case {
    const char *name;
    std::vector<int> closed;
    Leds_Fault leds;
    size_t strip_lines; // "Failed to initialize WS281X LEDs " on the console
};

void PrintTo(const Closed_Case &c, std::ostream *os) {
    *os << c.name;
}

class ClosedDescriptors : public testing::TestWithParam<Closed_Case> {};

// The console and the strip's diagnostics go nowhere near the chip or the
// strip: the bus sees the 6 writes of start-up and 20 a cycle and nothing
// else, /dev/leds0 only its start-up byte and frames. The program runs on
// real time here: libfaketime's own descriptor would fill a closed slot
// before the program starts.
TEST_P(ClosedDescriptors, ReachNeitherTheChipNorTheStrip) {
    const Closed_Case &c = GetParam();
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 1.0);
    options.closed_descriptors = c.closed;
    options.leds = c.leds;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 2));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.Count(Kind::Node_Write), 0u);
    // Up to the cycle the kill cut off, where a transfer may be cut off too.
    const size_t cycles = state.cycles.size() - 1;
    ASSERT_GE(cycles, 2u);
    const size_t end = state.cycles[cycles].first_event;
    const auto count = [&](Kind kind) {
        return std::count_if(state.events.begin(), state.events.begin() + static_cast<long>(end),
                             [kind](const Bus_Event &e) { return e.kind == kind; });
    };
    EXPECT_EQ(count(Kind::Other_Ioctl), 0);
    EXPECT_EQ(count(Kind::Read), 2 + cycles); // start-up's two, and MODE1 a cycle
    EXPECT_EQ(Writes(state, 0, end).size(), 6 + 20 * cycles);
    for (size_t i = 0; i < cycles; ++i) {
        Expect_Outputs_Of(state.cycles[i].registers, LEVEL_3);
    }
    // The driver's brightness byte, then whole frames of 6 LEDs' 4 slots.
    size_t strip_writes = 0;
    for (const Bus_Event &event : state.events) {
        if (event.kind == Kind::Strip_Write) {
            EXPECT_EQ(event.offset, 0) << "strip write " << strip_writes;
            EXPECT_EQ(event.error, 0) << "strip write " << strip_writes;
            if (strip_writes == 0) {
                EXPECT_EQ(event.bytes, std::vector<uint8_t>{255});
            } else {
                EXPECT_EQ(event.bytes.size(), 24u) << "strip write " << strip_writes;
            }
            ++strip_writes;
        }
    }
    if (c.leds == Leds_Fault::None) {
        EXPECT_GE(strip_writes, 1 + cycles); // and the cut-off cycle's frame, if it came
    } else {
        EXPECT_EQ(strip_writes, 0u);
    }
    const auto open = [&](int fd) {
        return std::find(c.closed.begin(), c.closed.end(), fd) == c.closed.end();
    };
    if (open(1)) {
        // umockdev's preload keeps a socket beside the /dev/null the program
        // opened: the handle is 5 here where a Pi gives 4 (after the lock's).
        auto expected = Lines_Of_Cycles(cycles, LEVEL_3, "temp:52.00");
        expected.insert(expected.begin(), c.strip_lines, "Failed to initialize WS281X LEDs ");
        expected.insert(expected.begin(), "dev_addr:5\r");
        const auto lines = state.Console_Lines();
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                           lines.begin() + static_cast<long>(expected.size())),
                  expected);
    } else {
        EXPECT_EQ(state.console, "");
    }
    EXPECT_EQ(state.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Start, ClosedDescriptors,
    testing::Values(Closed_Case{"Stdout", {1}, Leds_Fault::None, 0},
                    // No /dev/leds0: the strip layer has a line for standard error.
                    Closed_Case{"Stderr", {2}, Leds_Fault::Missing, 1},
                    Closed_Case{"StdinStdoutAndStderr", {0, 1, 2}, Leds_Fault::None, 0}),
    [](const testing::TestParamInfo<Closed_Case> &info) { return std::string(info.param.name); });

// A pause the kernel refuses ends the program with status 1 and a line, in
// start-up's 200 us pause, before any cycle: no busy loop on the bus.
TEST(Pause, RefusedEndsTheProgramWithStatus1) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 1.0);
    options.pauses_refused = true;
    auto board = Start_Board(options);
    Wait_For_End_Within(*board, 3);
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.exit_status, 1);
    EXPECT_EQ(state.errors, PAUSE_REFUSED);
    EXPECT_EQ(state.console, "dev_addr:4\r\n");
    EXPECT_EQ(state.Complete_Cycles(), 0u);
    // MODE1, the read, MODE1, PRE_SCALE, MODE1: then the pause.
    const auto &w = golden::START_UP_WRITES;
    EXPECT_EQ(Writes(state, 0, state.events.size()),
              std::vector<Register_Write>(w.begin(), w.begin() + 4));
}

// How the program ends before the unit's ExecStopPost= runs the failsafe.
struct Ending {
    const char *name;
    std::function<void(Board_Options &)> set_up;
    std::function<void(Emulated_Board &)> end; // nullptr: the program ends by itself
    int exit_status;
    bool chip_stopped; // the failsafe finds it without PWM and sets it up first
};

void PrintTo(const Ending &ending, std::ostream *os) {
    *os << ending.name;
}

void End_By(Emulated_Board &board, int signal) {
    ASSERT_TRUE(Has_Cycles(board, 2));
    Signal_Program(board, signal);
}

class FailsafeAfter : public testing::TestWithParam<Ending> {};

// The failsafe leaves the board at full cooling, whatever the chip held:
// the fan on for 4095 of 4096 ticks, the bar all held off, at 100 Hz. It
// reads MODE1, sets a chip without PWM up first (and reads PRE_SCALE back),
// makes the 20 channel writes and reads MODE1 and the fan's channel back; a
// running chip keeps its mode and frequency.
TEST_P(FailsafeAfter, ProgramEndedLeavesFullCooling) {
    const Ending &ending = GetParam();
    // A cool reading: the fan at 40 %, the bar off, dimmed, on, on.
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(35000)});
    ending.set_up(options);
    auto board = Start_Board(options);
    if (ending.end) {
        ending.end(*board);
    } else {
        Wait_For_End_Within(*board, 4);
        Stop_Board(*board);
    }
    const Board_State ended = Snapshot(*board);
    ASSERT_EQ(ended.exit_status, ending.exit_status) << ended.errors;
    ASSERT_EQ(PCA9685_No_PWM(ended.registers) != nullptr, ending.chip_stopped);

    const Program_Run run = Run_After(*board, COOLBOARD_FAILSAFE);
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.console, FAILSAFE_DONE);
    EXPECT_EQ(run.errors, "");

    std::vector<Register_Write> expected;
    if (ending.chip_stopped) {
        expected.assign(golden::START_UP_WRITES.begin(), golden::START_UP_WRITES.end());
    }
    const auto channel_writes = Cycle_Writes_In_Order(LEVEL_5);
    expected.insert(expected.end(), channel_writes.begin(), channel_writes.end());
    EXPECT_EQ(Writes(state, ended.events.size(), state.events.size()), expected);
    std::vector<uint8_t> reads;
    for (const Bus_Event &transfer : Transfers(state, ended.events.size(), state.events.size())) {
        if (transfer.kind == Kind::Read) {
            reads.push_back(transfer.reg);
        }
    }
    std::vector<uint8_t> expected_reads{golden::MODE1};
    if (ending.chip_stopped) {
        expected_reads.push_back(golden::MODE1);     // the set-up's
        expected_reads.push_back(golden::PRE_SCALE); // its check
    }
    for (uint8_t reg : {golden::MODE1, uint8_t{golden::LED7_ON_L}, uint8_t{golden::LED7_ON_L + 1},
                        uint8_t{golden::LED7_ON_L + 2}, uint8_t{golden::LED7_ON_L + 3}}) {
        expected_reads.push_back(reg);
    }
    EXPECT_EQ(reads, expected_reads);
    if (!ending.chip_stopped) {
        EXPECT_EQ(state.registers.bytes[golden::MODE1], ended.registers.bytes[golden::MODE1]);
        EXPECT_EQ(state.registers.bytes[golden::PRE_SCALE],
                  ended.registers.bytes[golden::PRE_SCALE]);
    }
    Expect_Outputs_Of(state.registers, LEVEL_5);
    for (int channel : golden::BAR_CHANNELS) {
        EXPECT_EQ(PCA9685_Output_Share(state.registers, channel), 0.0) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Service, FailsafeAfter,
    testing::Values(
        Ending{"ThermalZoneRemoved",
               [](Board_Options &o) {
                   o.profile = {Zone_Millidegrees(35000), Zone_Millidegrees(35000), Zone_Missing()};
               },
               nullptr, 255, false},
        Ending{"SIGTERM", [](Board_Options &) {},
               [](Emulated_Board &board) { End_By(board, SIGTERM); }, 128 + SIGTERM, false},
        Ending{"SIGHUP", [](Board_Options &) {},
               [](Emulated_Board &board) { End_By(board, SIGHUP); }, 128 + SIGHUP, false},
        Ending{"SIGKILL", [](Board_Options &) {},
               [](Emulated_Board &board) { End_By(board, SIGKILL); }, 128 + SIGKILL, false},
        Ending{"AdapterGone",
               [](Board_Options &o) {
                   o.i2c_fault =
                       I2C_Fault{First_Transfer_Of_Cycle(3), EVERY_TRANSFER_ON, false, ENODEV};
               },
               nullptr, 1, false},
        Ending{"PauseRefused",
               [](Board_Options &o) {
                   o.pauses_refused = true;
                   o.time_factor = 1.0;
               },
               nullptr, 1, false},
        // Killed between start-up's sleep and its PRE_SCALE write: the chip sleeps.
        Ending{"SigkillInsideStartUp", [](Board_Options &o) { o.stop_in_transfer = 4; },
               [](Emulated_Board &board) {
                   ASSERT_TRUE(Wait_For(board, [](const Board_State &s) { return s.stopped; }));
                   Stop_Board(board);
               },
               128 + SIGKILL, true},
        // The board lost its power for a moment after the program ended.
        Ending{"ChipResetAfterTheEnd", [](Board_Options &) {},
               [](Emulated_Board &board) {
                   End_By(board, SIGTERM);
                   Reset_Chip(board);
               },
               128 + SIGTERM, true}),
    [](const testing::TestParamInfo<Ending> &info) { return std::string(info.param.name); });

// A single failed transfer is tried again: the read of MODE1, a channel
// write, a read back. The line comes once the chip shows full cooling.
TEST(Failsafe, SingleFailureIsTriedAgain) {
    for (const uint64_t transfer : {1, 2, 21, 22, 26}) {
        SCOPED_TRACE("transfer " + std::to_string(transfer) + " failing");
        auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(35000)}));
        ASSERT_TRUE(Has_Cycles(*board, 1));
        Stop_Board(*board);
        const Program_Run run =
            Run_After(*board, COOLBOARD_FAILSAFE, I2C_Fault{transfer, transfer, false, EREMOTEIO});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.console, FAILSAFE_DONE);
        EXPECT_EQ(run.errors, "");
        Expect_Outputs_Of(Snapshot(*board).registers, LEVEL_5);
    }
}

struct Unconfirmed_Case {
    const char *name;
    std::function<void(Emulated_Board &)> after_the_end; // what the chip holds by then
    std::optional<I2C_Fault> fault;
    std::string errors;
};

void PrintTo(const Unconfirmed_Case &c, std::ostream *os) {
    *os << c.name;
}

class FailsafeUnconfirmed : public testing::TestWithParam<Unconfirmed_Case> {};

// Full cooling that the chip read back does not show is never reported as
// done: five tries, then a line saying what it saw, and exit status 1.
TEST_P(FailsafeUnconfirmed, IsSaidWithExitStatus1) {
    const Unconfirmed_Case &c = GetParam();
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(35000)}));
    ASSERT_TRUE(Has_Cycles(*board, 1));
    Stop_Board(*board);
    if (c.after_the_end) {
        c.after_the_end(*board);
    }
    const Board_State ended = Snapshot(*board);

    const Program_Run run = Run_After(*board, COOLBOARD_FAILSAFE, c.fault);
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.errors, c.errors);
    size_t mode1_writes = 0;
    for (const Register_Write &write : Writes(state, ended.events.size(), state.events.size())) {
        mode1_writes += write.reg == golden::MODE1 ? 1 : 0;
        if (write.reg == golden::MODE1) {
            EXPECT_EQ(write.value & 0x40, 0) << "EXTCLK written";
        }
    }
    EXPECT_EQ(mode1_writes, 5u * 4u) << "each of five tries sets the chip up";
}

INSTANTIATE_TEST_SUITE_P(
    Failsafe, FailsafeUnconfirmed,
    testing::Values(
        Unconfirmed_Case{"BusFailing", nullptr, I2C_Fault{1, EVERY_TRANSFER_ON, false, EREMOTEIO},
                         "coolboard-failsafe: the PCA9685 cannot be read back, the fan may not "
                         "be at full speed: Remote I/O error\n"},
        // Another master latched it: only a power cycle clears it.
        Unconfirmed_Case{"ExtclkLatched",
                         [](Emulated_Board &board) { Write_Chip(board, golden::MODE1, 0x40); },
                         std::nullopt,
                         "coolboard-failsafe: the fan is not at full speed: MODE1 0x40 (EXTCLK "
                         "latched: no clock until the board is powered off), fan channel 7 0x00 "
                         "0x00 0xFF 0x0F\n"}),
    [](const testing::TestParamInfo<Unconfirmed_Case> &info) {
        return std::string(info.param.name);
    });

// A chip asleep whose every read answers 0x00 seems to run: the fail-safe's
// first try skips the set-up, and the tries after it set the chip up first.
// The fan ends at full speed at 100 Hz, though no read-back can show it, and
// the fail-safe says what it read.
TEST(Failsafe, EveryRead0x00OnASleepingChipEndsAtFullSpeed) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(35000)});
    options.corrupt_reads = Corrupt_Reads{1, EVERY_TRANSFER_ON, 0x00};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 1));
    Signal_Program(*board, SIGTERM);
    Reset_Chip(*board);

    const Program_Run run = Run_After(*board, COOLBOARD_FAILSAFE);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "coolboard-failsafe: the fan is not at full speed: MODE1 0x00 "
                          "(running), fan channel 7 0x00 0x00 0x00 0x00\n");
    const Board_State state = Snapshot(*board);
    Expect_Outputs_Of(state.registers, LEVEL_5);
    EXPECT_EQ(state.registers.bytes[golden::PRE_SCALE], 60);
}

TEST(Failsafe, NoI2CDeviceIsSaidWithExitStatus1) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(35000)}, 1.0);
    options.i2c_missing = true;
    auto board = Start_Board(options);
    ASSERT_TRUE(Wait_For(*board, [](const Board_State &s) { return s.exit_status.has_value(); }));
    EXPECT_EQ(Snapshot(*board).exit_status, 1);

    const Program_Run run = Run_After(*board, COOLBOARD_FAILSAFE);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.errors, "Unable to open I2C device: No such file or directory\n");
}

} // namespace
