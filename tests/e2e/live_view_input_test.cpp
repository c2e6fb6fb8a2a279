// coolboard-emulator's own input, through its binary: values it cannot take
// are refused with a line and exit status 2, and the closing line counts the
// cycles it showed.
#include "board_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Refused_Case {
    const char *name;
    std::string profile;   // empty: no --profile
    std::string arguments; // after the profile
    std::string first_error_line;
};

void PrintTo(const Refused_Case &c, std::ostream *os) {
    *os << c.name;
}

class RefusedInput : public testing::TestWithParam<Refused_Case> {};

// Refused before the board is set up: nothing on standard output.
TEST_P(RefusedInput, Exits2WithALineSayingWhy) {
    const Refused_Case &c = GetParam();
    std::string arguments = c.arguments;
    if (!c.profile.empty()) {
        arguments = "--profile " + Profile_File(c.profile) + " " + arguments;
    }
    const View_Run run = Run_Emulator(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    std::string first_line = run.err.substr(0, run.err.find('\n') + 1);
    const std::string path = Test_File("profile");
    if (first_line.starts_with("coolboard-emulator: " + path)) {
        first_line.replace(20, path.size(), "PROFILE");
    }
    EXPECT_EQ(first_line, c.first_error_line) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedInput,
    testing::Values(
        Refused_Case{"ReadingAboveThe32BitRange", "52000\n2147483648\n", "--cycles 1",
                     "coolboard-emulator: PROFILE:2: 2147483648 is outside the millidegrees a "
                     "thermal zone reports (-2147483648 to 2147483647)\n"},
        Refused_Case{"ReadingBelowThe32BitRange", "\n-2147483649\n", "--cycles 1",
                     "coolboard-emulator: PROFILE:2: -2147483649 is outside the millidegrees a "
                     "thermal zone reports (-2147483648 to 2147483647)\n"},
        Refused_Case{"ReadingOfThirtyDigits", "999999999999999999999999999999\n", "--cycles 1",
                     "coolboard-emulator: PROFILE:1: 999999999999999999999999999999 is outside "
                     "the millidegrees a thermal zone reports (-2147483648 to 2147483647)\n"},
        // strtoul would take -1 as the largest number, that is forever.
        Refused_Case{"CyclesMinus1", "", "--cycles -1",
                     "coolboard-emulator: --cycles does not take \"-1\"\n"},
        Refused_Case{"CyclesZero", "", "--cycles 0",
                     "coolboard-emulator: --cycles does not take \"0\"\n"},
        Refused_Case{"CyclesBeyond64Bits", "", "--cycles 18446744073709551616",
                     "coolboard-emulator: --cycles does not take \"18446744073709551616\"\n"},
        Refused_Case{"CyclesWithASign", "", "--cycles +3",
                     "coolboard-emulator: --cycles does not take \"+3\"\n"},
        Refused_Case{"SpeedZero", "", "--speed 0",
                     "coolboard-emulator: --speed does not take \"0\"\n"},
        Refused_Case{"UnknownOption", "", "--fast 1",
                     "coolboard-emulator: unknown option --fast\n"}),
    [](const testing::TestParamInfo<Refused_Case> &info) { return std::string(info.param.name); });

// At a clock this fast more cycles often complete between the view's last
// look and the kill: the view shows and counts the cycles it stopped at.
// Five runs, since a run may also stop in time.
TEST(LiveView, FastClockCountsTheCyclesItStoppedAt) {
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        const View_Run run = Run_Emulator("--speed 1000 --cycles 3");
        EXPECT_EQ(run.status, 0);
        size_t cycle_lines = 0;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            cycle_lines += line.starts_with("cycle ") ? 1 : 0;
        }
        EXPECT_EQ(cycle_lines, 3u);
        const std::string closing = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
        EXPECT_EQ(closing, "coolboard-emulator: stopped the program after 3 cycles\n");
    }
}

} // namespace
