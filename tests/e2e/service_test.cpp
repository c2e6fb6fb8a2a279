// What the program does for the service that runs it: readiness and one
// keep-alive a cycle to the service manager, none once a cycle hangs, one
// instance at a time; and the emulated board still in hand when the program
// is stopped inside a transfer.
#include "board_log.h"
#include "emulated_board.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Notifications(const Board_State &state) {
    std::vector<std::string> texts;
    for (const Bus_Event &event : state.events) {
        if (event.kind == Kind::Notify) {
            texts.emplace_back(event.bytes.begin(), event.bytes.end());
        }
    }
    return texts;
}

// READY=1 once start-up is over, before the first cycle; then WATCHDOG=1
// once in every cycle, after its bus transfers.
TEST(ServiceManager, HearsReadyThenOneKeepAliveACycle) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.notify_socket = true;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 5));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    std::vector<size_t> notified;
    for (size_t i = 0; i < state.events.size(); ++i) {
        if (state.events[i].kind == Kind::Notify) {
            notified.push_back(i);
        }
    }
    ASSERT_FALSE(notified.empty());
    const auto texts = Notifications(state);
    EXPECT_EQ(texts[0], "READY=1");
    EXPECT_EQ(Writes(state, 0, notified[0]).size(), 6u) << "after start-up's writes";
    EXPECT_LT(notified[0], state.cycles[0].first_event);
    for (size_t cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        const size_t begin = state.cycles[cycle].first_event;
        const size_t end = state.cycles[cycle + 1].first_event;
        std::vector<size_t> in_cycle;
        for (size_t i : notified) {
            if (i > begin && i < end) {
                in_cycle.push_back(i);
            }
        }
        ASSERT_EQ(in_cycle.size(), 1u);
        EXPECT_EQ(std::string(state.events[in_cycle[0]].bytes.begin(),
                              state.events[in_cycle[0]].bytes.end()),
                  "WATCHDOG=1");
        EXPECT_EQ(Transfers(state, in_cycle[0], end).size(), 0u) << "after the cycle's transfers";
    }
}

// With standard output a pipe that nobody reads, the program blocks in the
// third cycle's first line: the keep-alives stop after the second cycle's,
// and the service manager's watchdog would kill it.
TEST(ServiceManager, HearsNoKeepAliveOnceTheConsoleBlocks) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.notify_socket = true;
    // "dev_addr:4\r\n", then "temp:52.00\n" and "speed:75 %\n" twice.
    options.console_room = 12 + 2 * (11 + 11);
    auto board = Start_Board(options);
    for (int i = 0; i < 6000 && !Program_Blocked_On_Console(*board); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(Program_Blocked_On_Console(*board));
    // The board's watcher takes in what the program sent before it blocked.
    ASSERT_TRUE(Wait_For(*board, [](const Board_State &s) {
        return Notifications(s).size() >= 3 && s.cycles.size() >= 3;
    }));
    const Board_State blocked = Snapshot(*board);
    EXPECT_EQ(Notifications(blocked),
              (std::vector<std::string>{"READY=1", "WATCHDOG=1", "WATCHDOG=1"}));
    EXPECT_EQ(blocked.cycles.size(), 3u) << "the third cycle read the zone, then blocked";
    EXPECT_EQ(Transfers(blocked, blocked.cycles[2].first_event, blocked.events.size()).size(), 0u);
    Stop_Board(*board);
}

// A second start beside a running program says who runs and exits 1
// before it opens the bus; the first runs on.
TEST(OneInstance, SecondStartExitsBeforeTheBus) {
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 1));
    const pid_t first = Program_Pid(*board);
    const Program_Run second = Run_Beside(*board, COOLBOARD_PROGRAM);
    const size_t cycles_then = Snapshot(*board).Complete_Cycles();
    ASSERT_TRUE(Has_Cycles(*board, cycles_then + 2));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.console, "");
    EXPECT_EQ(second.errors, "coolboard already runs as pid " + std::to_string(first) +
                                 " (it holds " + Testbed_Root(*board) +
                                 "/run/coolboard/coolboard.lock): stop it first (systemctl stop "
                                 "coolboard)\n");
    EXPECT_EQ(state.Count(Kind::Set_Address), 1u) << "only the first opened the bus";
    // The strip's brightness byte, which a start writes first: the first's alone.
    EXPECT_EQ(std::count_if(state.events.begin(), state.events.end(),
                            [](const Bus_Event &e) {
                                return e.kind == Kind::Strip_Write &&
                                       e.bytes == std::vector<uint8_t>{255};
                            }),
              1)
        << "only the first drove the strip";
    EXPECT_EQ(state.errors, "");
}

// Stopped inside a transfer, the program does not answer umockdev: the
// board still shows its state and still ends it.
TEST(EmulatedBoard, StaysInHandWhenTheProgramIsStoppedInATransfer) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.stop_in_transfer = First_Transfer_Of_Cycle(2) + 5;
    auto board = Start_Board(options);
    ASSERT_TRUE(Wait_For(*board, [](const Board_State &s) { return s.stopped; }));
    const Board_State stopped = Snapshot(*board);
    EXPECT_EQ(stopped.Complete_Cycles(), 1u);
    EXPECT_EQ(Transfers(stopped, 0, stopped.events.size()).size(), First_Transfer_Of_Cycle(2) + 4);
    Stop_Board(*board);
    const Board_State ended = Snapshot(*board);
    EXPECT_EQ(ended.exit_status, 128 + SIGKILL);
}

} // namespace
