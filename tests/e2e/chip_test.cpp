// The unmodified program keeps the emulated PCA9685 running: start-up
// transfers that fail, a chip that loses its power for a moment, and reads
// that come back wrong, each mended within a cycle or two.
#include "board_log.h"
#include "chip_view.h"
#include "emulated_board.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const Level &LEVEL_3 = golden::LEVELS[2];

// Transfers 1 to 12: start-up's eight and the first cycle's first four.
constexpr uint64_t WINDOW_END = 12;

class StartUpWindow : public testing::TestWithParam<uint64_t> {};

// Every window of failing transfers that begins at this one and ends within
// the first 12: two cycles after the window, the chip runs at 100 Hz with
// the fan at its level's share.
TEST_P(StartUpWindow, EndsWithTheChipRunningWithinTwoCycles) {
    const uint64_t first = GetParam();
    for (uint64_t last = first; last <= WINDOW_END; ++last) {
        SCOPED_TRACE("transfers " + std::to_string(first) + " to " + std::to_string(last));
        Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
        options.i2c_fault = I2C_Fault{first, last, false, EREMOTEIO};
        auto board = Start_Board(options);
        ASSERT_TRUE(Has_Cycles(*board, 3));
        Stop_Board(*board);
        const Board_State state = Snapshot(*board);
        // The window ends by the first cycle's end: it lasts at least 21 transfers.
        Expect_Outputs_Of(state.cycles[2].registers, LEVEL_3);
        EXPECT_EQ(state.cycles[2].registers.bytes[golden::PRE_SCALE], 60);
        EXPECT_EQ(state.cycles[2].registers.bytes[golden::MODE2], 0x04);
    }
}

INSTANTIATE_TEST_SUITE_P(Bus, StartUpWindow, testing::Range<uint64_t>(1, WINDOW_END + 1),
                         [](const testing::TestParamInfo<uint64_t> &info) {
                             return "FromTransfer" + std::to_string(info.param);
                         });

// A power-on reset before each transfer of a cycle in turn, from its first
// write to its read of MODE1, every other cycle: each cycle that sees one
// sets the chip up again and writes its channels again, with one line, and
// ends with the fan running. (A chip that resets in every cycle is said
// once, until a cycle finds it running.)
TEST(ChipReset, InsideACycleIsRepairedWithinIt) {
    constexpr uint64_t TRANSFERS_OF_CYCLE = 21;
    // MODE1 read again (it shows SLEEP), the set-up and the 20 channel writes
    // again.
    constexpr uint64_t REPAIR = 1 + SET_UP_TRANSFERS + 20;
    constexpr size_t CYCLES = 2 + 2 * TRANSFERS_OF_CYCLE;
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 20.0);
    for (uint64_t i = 0; i < TRANSFERS_OF_CYCLE; ++i) {
        // Cycle 2 + 2 i, after the repairs of the cycles before it.
        options.chip_resets.push_back(First_Transfer_Of_Cycle(2 + 2 * i) + i * REPAIR + i);
    }
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, CYCLES));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    std::string resets;
    for (uint64_t i = 0; i < TRANSFERS_OF_CYCLE; ++i) {
        resets += RESET;
    }
    EXPECT_EQ(state.errors, resets);
    EXPECT_EQ(state.Count(Kind::Chip_Reset), TRANSFERS_OF_CYCLE);
    for (size_t cycle = 0; cycle < CYCLES; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        Expect_Outputs_Of(state.cycles[cycle].registers, LEVEL_3);
        const size_t transfers =
            Transfers(state, state.cycles[cycle].first_event, state.cycles[cycle + 1].first_event)
                .size();
        const bool reset = cycle % 2 == 1 && cycle < CYCLES - 1;
        EXPECT_EQ(transfers, TRANSFERS_OF_CYCLE + (reset ? REPAIR : 0));
    }
}

// A reset while the program pauses between two cycles, as the live view
// makes one: the next cycle's writes land on a sleeping chip, and its read
// finds it.
TEST(ChipReset, BetweenCyclesIsRepairedInTheNext) {
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    // Cycle 3's last transfer, its read: the program is in its pause.
    ASSERT_TRUE(Wait_For(*board, [](const Board_State &s) {
        return s.cycles.size() == 3 &&
               Transfers(s, s.cycles[2].first_event, s.events.size()).size() == 21;
    }));
    Reset_Chip(*board);
    ASSERT_TRUE(Has_Cycles(*board, 6));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.errors, RESET);
    ASSERT_EQ(state.Count(Kind::Chip_Reset), 1u);
    // The cycle of the first read after the reset: the next one, unless the
    // machine kept this test from the reset for the whole pause.
    const auto reset = std::find_if(state.events.begin(), state.events.end(),
                                    [](const Bus_Event &e) { return e.kind == Kind::Chip_Reset; });
    const auto read = std::find_if(reset, state.events.end(),
                                   [](const Bus_Event &e) { return e.kind == Kind::Read; });
    size_t repairing = 0;
    while (repairing + 1 < state.cycles.size() &&
           state.cycles[repairing + 1].first_event <
               static_cast<size_t>(read - state.events.begin())) {
        ++repairing;
    }
    ASSERT_GE(repairing, 3u);
    ASSERT_LT(repairing, 5u);
    EXPECT_EQ(Transfers(state, state.cycles[repairing].first_event,
                        state.cycles[repairing + 1].first_event)
                  .size(),
              21u + 1u + SET_UP_TRANSFERS + 20u);
    for (size_t cycle = repairing; cycle < 6; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        Expect_Outputs_Of(state.cycles[cycle].registers, LEVEL_3);
    }
}

class SetUpReset : public testing::TestWithParam<uint64_t> {};

// A power-on reset before each transfer of start-up's set-up in turn: a reset
// after its PRE_SCALE write would leave the power-on 30, about 200 Hz, and
// nothing else shows it; the read of PRE_SCALE after the set-up does, and the
// first cycle sets the chip up again: it ends with the chip at 100 Hz and the
// fan at its share.
TEST_P(SetUpReset, EndsAt100HzWithinTwoCycles) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.chip_resets = {GetParam()};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 3));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(state.Count(Kind::Chip_Reset), 1u);
    Expect_Outputs_Of(state.cycles[0].registers, LEVEL_3);
    EXPECT_EQ(state.cycles[0].registers.bytes[golden::PRE_SCALE], 60);
}

INSTANTIATE_TEST_SUITE_P(Bus, SetUpReset, testing::Range<uint64_t>(1, SET_UP_TRANSFERS + 1),
                         [](const testing::TestParamInfo<uint64_t> &info) {
                             return "BeforeTransfer" + std::to_string(info.param);
                         });

class FailsafeSetUpReset : public testing::TestWithParam<uint64_t> {};

// The same inside the fail-safe's set-up of a chip that lost its power after
// the program ended: its transfers 2 to 9, after its first read of MODE1.
// It ends with the fan at full speed at 100 Hz, and says so.
// (The program meets the same reset in its own start-up, and mends it.)
TEST_P(FailsafeSetUpReset, EndsAtFullSpeedAt100Hz) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(35000)});
    options.chip_resets = {GetParam()};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 1));
    Signal_Program(*board, SIGTERM);
    Reset_Chip(*board);
    const Program_Run run = Run_After(*board, COOLBOARD_FAILSAFE);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.console, FAILSAFE_DONE);
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(state.Count(Kind::Chip_Reset), 3u);
    Expect_Outputs_Of(state.registers, golden::LEVELS[4]);
    EXPECT_EQ(state.registers.bytes[golden::PRE_SCALE], 60);
}

INSTANTIATE_TEST_SUITE_P(Bus, FailsafeSetUpReset, testing::Range<uint64_t>(2, SET_UP_TRANSFERS + 2),
                         [](const testing::TestParamInfo<uint64_t> &info) {
                             return "BeforeTransfer" + std::to_string(info.param);
                         });

struct Corrupt_Case {
    const char *name;
    Corrupt_Reads reads;
    std::string errors;
};

void PrintTo(const Corrupt_Case &c, std::ostream *os) {
    *os << c.name;
}

class CorruptRead : public testing::TestWithParam<Corrupt_Case> {};

// A read that comes back with SLEEP, EXTCLK, RESTART or SUB1 to SUB3 set
// never has them written back: EXTCLK never latches, the chip answers no more
// addresses, and the fan runs from the first cycle.
TEST_P(CorruptRead, NeverLatchesExtclk) {
    const Corrupt_Case &c = GetParam();
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.corrupt_reads = c.reads;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 4));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.errors, c.errors);
    for (const Register_Write &write : Writes(state, 0, state.events.size())) {
        if (write.reg == golden::MODE1) {
            EXPECT_EQ(write.value & 0x40, 0) << "EXTCLK written";
            EXPECT_EQ(write.value & 0x0E, 0) << "SUB1 to SUB3 written";
        }
    }
    for (size_t cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        Expect_Outputs_Of(state.cycles[cycle].registers, LEVEL_3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bus, CorruptRead,
    testing::Values(
        // Start-up's read of MODE1 alone: the second read shows 0x00.
        Corrupt_Case{"StartUp0xFF", {2, 2, 0xFF}, ""},
        Corrupt_Case{"StartUp0x40", {2, 2, 0x40}, ""},
        Corrupt_Case{"StartUp0x51", {2, 2, 0x51}, ""},
        // One cycle's read of MODE1, on a chip that runs: read again, it is no
        // fault.
        Corrupt_Case{"Cycle0x40",
                     {First_Transfer_Of_Cycle(2) + 20, First_Transfer_Of_Cycle(2) + 20, 0x40},
                     ""},
        Corrupt_Case{"Cycle0xFF",
                     {First_Transfer_Of_Cycle(2) + 20, First_Transfer_Of_Cycle(2) + 20, 0xFF},
                     ""},
        Corrupt_Case{"Cycle0x91",
                     {First_Transfer_Of_Cycle(2) + 20, First_Transfer_Of_Cycle(2) + 20, 0x91},
                     ""},
        // Every read, PRE_SCALE's too: each set-up reads it wrong, so every
        // cycle sets the chip up again, and that is said once.
        Corrupt_Case{"EveryRead0xFF", {1, EVERY_TRANSFER_ON, 0xFF}, Pre_Scale_Wrong(255, "23.8")},
        Corrupt_Case{"EveryRead0x40", {1, EVERY_TRANSFER_ON, 0x40}, Pre_Scale_Wrong(64, "93.9")},
        Corrupt_Case{"EveryRead0x51", {1, EVERY_TRANSFER_ON, 0x51}, Pre_Scale_Wrong(81, "74.4")}),
    [](const testing::TestParamInfo<Corrupt_Case> &info) { return std::string(info.param.name); });

} // namespace
