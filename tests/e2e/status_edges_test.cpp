// coolboard-status beside the program while the thermal zone flickers across
// a band edge, read after read, a sensor step (487 m°C on the BCM2711) apart:
// every look at a healthy program is a match.
#include "board_log.h"
#include "emulated_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Edge_Case {
    const char *name;
    int32_t below; // millidegrees, in the cooler band
    int32_t above; // in the hotter band
};

void PrintTo(const Edge_Case &c, std::ostream *os) {
    *os << c.name;
}

// Looks at each edge, as the timer would take them over an hour and a quarter.
constexpr int LOOKS = 300;

std::vector<Zone_Reading> Flicker(const Edge_Case &c) {
    std::vector<Zone_Reading> profile;
    for (int reading = 0; reading < 4 * LOOKS + 100; ++reading) {
        profile.push_back(Zone_Millidegrees(reading % 2 == 0 ? c.below : c.above));
    }
    return profile;
}

class StatusAtABandEdge : public testing::TestWithParam<Edge_Case> {};

// The program at one cycle a second, as on a Pi; the tool looks beside it.
TEST_P(StatusAtABandEdge, FindsNoFaultInAHealthyProgram) {
    const Edge_Case &c = GetParam();
    auto board = Start_Board(Options(Board::Pi_5, Flicker(c), 1.0));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    std::vector<std::string> faults;
    for (int look = 0; look < LOOKS; ++look) {
        const Program_Run run = Run_Beside(*board, COOLBOARD_STATUS);
        if (run.exit_status != 0) {
            faults.push_back(run.console + run.errors);
        }
    }
    EXPECT_EQ(faults.size(), 0u) << "of " << LOOKS << " looks; the first:\n"
                                 << (faults.empty() ? "" : faults.front());
    Stop_Board(*board);
    EXPECT_EQ(Snapshot(*board).errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Status, StatusAtABandEdge,
    testing::Values(Edge_Case{"At40", 39660, 40147}, Edge_Case{"At50", 49660, 50147},
                    Edge_Case{"At55", 54660, 55147}, Edge_Case{"At60", 59660, 60147}),
    [](const testing::TestParamInfo<Edge_Case> &info) { return std::string(info.param.name); });

} // namespace
