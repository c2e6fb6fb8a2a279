// coolboard-shutdown as systemd-shutdown runs it, after the program has ended
// and the fail-safe has left full cooling: at a power-off or a halt the fan
// and the bar go full off and the strip dark; at a reboot or a kexec nothing
// changes. What it cannot reach it says in the kernel's log.
#include "board_log.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string Kernel_Log(const Emulated_Board &board) {
    std::ostringstream text;
    text << std::ifstream(Testbed_Root(board) + "/dev/kmsg").rdbuf();
    return text.str();
}

// The program ran, ended, and the fail-safe left full cooling.
Board_Handle Ended_With_Full_Cooling(Board_Options options) {
    auto board = Start_Board(options);
    EXPECT_TRUE(Has_Cycles(*board, 2));
    Signal_Program(*board, SIGTERM);
    EXPECT_EQ(Run_After(*board, COOLBOARD_FAILSAFE).exit_status, 0);
    return board;
}

// The strip frames sent from this event on: /dev/leds0's on a Pi 5, the
// DMA's on a Pi 1 to 4.
std::vector<std::vector<uint8_t>> Frames_From(const Board_State &state, size_t first) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = first; i < state.events.size(); ++i) {
        const Bus_Event &event = state.events[i];
        if (event.kind == Kind::Leds0_Frame || event.kind == Kind::Dma_Frame) {
            frames.push_back(event.bytes);
        }
    }
    return frames;
}

void Expect_Dark(const std::vector<std::vector<uint8_t>> &frames) {
    ASSERT_FALSE(frames.empty());
    EXPECT_FALSE(frames.back().empty());
    EXPECT_EQ(frames.back(), std::vector<uint8_t>(frames.back().size(), 0x00));
}

struct Shutdown_Kind {
    const char *argument;
    bool off; // the fan, the bar and the strip
};

void PrintTo(const Shutdown_Kind &kind, std::ostream *os) {
    *os << kind.argument;
}

class ShutdownKinds : public testing::TestWithParam<std::tuple<Board, Shutdown_Kind>> {};

TEST_P(ShutdownKinds, PowerOffAndHaltTurnAllOffAndARebootLeavesFullCooling) {
    const auto [which, kind] = GetParam();
    auto board = Ended_With_Full_Cooling(Options(which, {Zone_Millidegrees(52000)}));
    const Board_State before = Snapshot(*board);

    const Program_Run run = Run_After(*board, COOLBOARD_SHUTDOWN, std::nullopt, {kind.argument});
    const Board_State after = Snapshot(*board);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(Kernel_Log(*board), "");
    const size_t first = before.events.size();
    if (!kind.off) {
        EXPECT_TRUE(Transfers(after, first, after.events.size()).empty());
        EXPECT_TRUE(Frames_From(after, first).empty());
        EXPECT_EQ(after.registers.bytes, before.registers.bytes);
        return;
    }
    // The bar's channels 3 to 6 and the fan's 7, each held full off, and no
    // read: 20 writes, and nothing else on the bus.
    const auto transfers = Transfers(after, first, after.events.size());
    EXPECT_EQ(transfers.size(), 20u);
    std::vector<Register_Write> expected;
    for (int channel = 3; channel <= golden::FAN_CHANNEL; ++channel) {
        const auto &off = golden::HELD_OFF;
        for (size_t i = 0; i < off.size(); ++i) {
            expected.push_back(
                {static_cast<uint8_t>(golden::LED3_ON_L + 4 * (channel - 3) + i), off[i]});
        }
    }
    EXPECT_EQ(Writes(after, first, after.events.size()), expected);
    for (int channel = 3; channel <= golden::FAN_CHANNEL; ++channel) {
        EXPECT_EQ(PCA9685_Output_Share(after.registers, channel), 0.0) << "channel " << channel;
    }
    Expect_Dark(Frames_From(after, first));
}

INSTANTIATE_TEST_SUITE_P(Service, ShutdownKinds,
                         testing::Combine(testing::Values(Board::Pi_5, Board::Pi_4),
                                          testing::Values(Shutdown_Kind{"poweroff", true},
                                                          Shutdown_Kind{"halt", true},
                                                          Shutdown_Kind{"reboot", false},
                                                          Shutdown_Kind{"kexec", false})),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) == Board::Pi_5 ? "Pi5"
                                                                                       : "Pi4") +
                                    "_" + std::get<1>(info.param).argument;
                         });

// A chip that does not answer is left as it is, and said; the strip goes dark
// all the same.
TEST(Shutdown, AChipThatDoesNotAnswerIsSaidInTheKernelsLog) {
    auto board = Ended_With_Full_Cooling(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    const size_t first = Snapshot(*board).events.size();
    const Program_Run run =
        Run_After(*board, COOLBOARD_SHUTDOWN, I2C_Fault{1, EVERY_TRANSFER_ON, false, EREMOTEIO},
                  {"poweroff"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(Kernel_Log(*board), "<4>coolboard-shutdown: the PCA9685 cannot be reached, the fan "
                                  "and the bar are left as they were: Remote I/O error\n");
    const Board_State after = Snapshot(*board);
    Expect_Outputs_Of(after.registers, golden::LEVELS[4]);
    Expect_Dark(Frames_From(after, first));
}

// No bus at all: the I2C layer ends the program, which says why on its way out.
TEST(Shutdown, NoBusIsSaidInTheKernelsLog) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.i2c_missing = true;
    auto board = Start_Board(options);
    ASSERT_TRUE(Wait_For(*board, [](const Board_State &s) { return s.exit_status.has_value(); }));
    const size_t first = Snapshot(*board).events.size();
    const Program_Run run = Run_After(*board, COOLBOARD_SHUTDOWN, std::nullopt, {"halt"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "Unable to open I2C device: No such file or directory\n");
    EXPECT_EQ(Kernel_Log(*board), "<4>coolboard-shutdown: the PCA9685 cannot be reached, the fan "
                                  "and the bar are left as they were: No such file or directory\n");
    Expect_Dark(Frames_From(Snapshot(*board), first));
}

} // namespace
