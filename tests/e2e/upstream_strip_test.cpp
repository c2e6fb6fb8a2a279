// The real rpi_ws281x, built from its upstream source, drives the strip of
// the emulated Pi 4 and Pi 3 for the unmodified program: a correct driver
// that is not the project's own, in which the SoC model must find no fault.
#include "board_log.h"

#include <string>
#include <utility>
#include <vector>

namespace {

std::string Board_Name(const testing::TestParamInfo<Board> &info) {
    return info.param == Board::Pi_4 ? "Pi4" : "Pi3";
}

class UpstreamStrip : public testing::TestWithParam<Board> {};

TEST_P(UpstreamStrip, ShowsTheFourLevelColoursWithNoSocFault) {
    // Millidegrees, and the level they choose: each with its one colour.
    const std::vector<std::pair<int32_t, size_t>> steps{
        {45000, 2}, {52000, 3}, {57000, 4}, {65000, 5}};
    std::vector<Zone_Reading> profile;
    for (const auto &[millidegrees, level] : steps) {
        profile.push_back(Zone_Millidegrees(millidegrees));
    }
    Board_Options options = Options(GetParam(), profile);
    options.program = COOLBOARD_UPSTREAM_STRIP_PROGRAM;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, steps.size()));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.soc.faults, std::vector<Soc_Fault>{});
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        const Level &level = golden::LEVELS[steps[i].second - 1];
        EXPECT_EQ(Pin_Of(state.cycles[i]), All_Leds(*level.pin));
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, UpstreamStrip, testing::Values(Board::Pi_4, Board::Pi_3),
                         Board_Name);

} // namespace
