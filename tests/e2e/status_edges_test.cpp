// coolboard-status beside the program while the thermal zone flickers across
// a band edge, read after read, a sensor step (487 m°C on the BCM2711) apart,
// or crosses it once: every look at a healthy program is a match, and the
// alert rules, played on the looks' metrics as the timer would have them
// every 15 s, raise nothing.
#include "board_log.h"
#include "emulated_board.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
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

// Looks at each edge, as the timer takes them in an hour and a quarter.
constexpr int LOOKS = 300;

std::vector<Zone_Reading> Flicker(const Edge_Case &c) {
    std::vector<Zone_Reading> profile;
    for (int reading = 0; reading < 4 * LOOKS * 3 + 100; ++reading) {
        profile.push_back(Zone_Millidegrees(reading % 2 == 0 ? c.below : c.above));
    }
    return profile;
}

// Each series of a look's metrics, with its labels, and its value.
void Add_Samples(const std::string &metrics,
                 std::map<std::string, std::vector<std::string>> &series, size_t look) {
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.rfind(' ');
        if (line.starts_with("#") || space == std::string::npos) {
            continue;
        }
        std::vector<std::string> &values = series[line.substr(0, space)];
        values.resize(look, "_"); // absent from the looks before
        values.push_back(line.substr(space + 1));
    }
}

// The series as a node exporter of instance pi-1 serves them, and a test of
// every alert of the rules at the last look: none.
std::string Rules_Test(const std::map<std::string, std::vector<std::string>> &series,
                       size_t looks) {
    std::ostringstream test;
    test << "rule_files:\n  - " << COOLBOARD_RULES << "\nevaluation_interval: 15s\ntests:\n"
         << "  - interval: 15s\n    input_series:\n";
    const std::string labels = "instance=\"pi-1:9100\",job=\"node\"";
    for (const auto &[name, values] : series) {
        const size_t brace = name.find('{');
        const std::string with_labels =
            brace == std::string::npos
                ? name + "{" + labels + "}"
                : name.substr(0, brace + 1) + labels + "," + name.substr(brace + 1);
        test << "      - series: '" << with_labels << "'\n        values: '";
        for (size_t look = 0; look < values.size(); ++look) {
            test << (look > 0 ? " " : "") << values[look];
        }
        test << "'\n";
    }
    test << "      - series: 'node_textfile_mtime_seconds{" << labels
         << ",file=\"/var/lib/prometheus/node-exporter/coolboard.prom\"}'\n        values: '0+15x"
         << looks - 1 << "'\n      - series: 'up{" << labels << "}'\n        values: '1x"
         << looks - 1 << "'\n    alert_rule_test:\n";
    std::ifstream rules(COOLBOARD_RULES);
    for (std::string line; std::getline(rules, line);) {
        const size_t at = line.find("- alert: ");
        if (at != std::string::npos) {
            test << "      - eval_time: " << 15 * (looks - 1)
                 << "s\n        alertname: " << line.substr(at + 9) << "\n        exp_alerts: []\n";
        }
    }
    return test.str();
}

class StatusAtABandEdge : public testing::TestWithParam<Edge_Case> {};

// The program at one cycle a second, as on a Pi; the tool looks beside it.
TEST_P(StatusAtABandEdge, FindsNoFaultInAHealthyProgram) {
    const Edge_Case &c = GetParam();
    auto board = Start_Board(Options(Board::Pi_5, Flicker(c), 1.0));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    std::vector<std::string> faults;
    std::map<std::string, std::vector<std::string>> series;
    for (int look = 0; look < LOOKS; ++look) {
        const Program_Run run = Run_Beside(*board, COOLBOARD_STATUS, {"--prometheus"});
        if (run.exit_status != 0) {
            faults.push_back(run.console + run.errors);
        }
        Add_Samples(run.console, series, static_cast<size_t>(look));
    }
    EXPECT_EQ(faults.size(), 0u) << "of " << LOOKS << " looks; the first:\n"
                                 << (faults.empty() ? "" : faults.front());
    Stop_Board(*board);
    EXPECT_EQ(Snapshot(*board).errors, "");

    const std::string test = Test_File("rules-test.yml");
    std::ofstream(test) << Rules_Test(series, LOOKS);
    const View_Run rules = Run_Command(std::string(PROMTOOL) + " test rules " + test);
    EXPECT_EQ(rules.status, 0) << rules.out << rules.err;
}

INSTANTIATE_TEST_SUITE_P(
    Status, StatusAtABandEdge,
    testing::Values(Edge_Case{"At40", 39660, 40147}, Edge_Case{"At50", 49660, 50147},
                    Edge_Case{"At55", 54660, 55147}, Edge_Case{"At60", 59660, 60147}),
    [](const testing::TestParamInfo<Edge_Case> &info) { return std::string(info.param.name); });

// The temperature crosses an edge a sensor step and stays: the tool's
// readings are all on the new side, while the chip still shows the program's
// last reading, of up to a cycle before. A look a cycle later sees the new
// level; nothing is a fault.
struct Crossing {
    const char *name;
    int32_t from; // millidegrees, the program's first readings
    int32_t to;   // every reading after them
};

void PrintTo(const Crossing &c, std::ostream *os) {
    *os << c.name;
}

class StatusJustAfterACrossing : public testing::TestWithParam<Crossing> {};

TEST_P(StatusJustAfterACrossing, FindsNoFault) {
    const Crossing &c = GetParam();
    auto board = Start_Board(Options(Board::Pi_5,
                                     {Zone_Millidegrees(c.from), Zone_Millidegrees(c.from),
                                      Zone_Millidegrees(c.from), Zone_Millidegrees(c.to)},
                                     1.0));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    const Program_Run run = Run_Beside(*board, COOLBOARD_STATUS);
    EXPECT_EQ(run.exit_status, 0) << run.console << run.errors;
    EXPECT_NE(run.console.find(", as the temperature asks\n"), std::string::npos) << run.console;
    Stop_Board(*board);
    EXPECT_EQ(Snapshot(*board).errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Status, StatusJustAfterACrossing,
    testing::Values(Crossing{"UpAt50", 49660, 50147}, Crossing{"DownAt50", 50147, 49660},
                    Crossing{"UpAt60", 59660, 60147}, Crossing{"DownAt60", 60147, 59660},
                    Crossing{"DownAt40", 40147, 39660}),
    [](const testing::TestParamInfo<Crossing> &info) { return std::string(info.param.name); });

} // namespace
