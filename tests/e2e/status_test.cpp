// coolboard-status on the emulated board: beside the running program at each
// level; after a stop, with the fail-safe's full speed; with the chip reset
// asleep, EXTCLK latched, not answering, a channel changing between two
// readings; without the bus or the thermal zone. Its Prometheus text passes
// promtool's lint, and the real node exporter serves it as the service's
// commands write it.
#include "board_log.h"
#include "emulated_board.h"
#include "golden.h"
#include "local_server.h"
#include "not_looked_cases.h"
#include "status_golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int32_t AT_52 = 52000;
constexpr uint8_t LED7_OFF_L = golden::LED7_ON_L + 2;
constexpr uint8_t LED7_OFF_H = golden::LED7_ON_L + 3;

Board_Options At_52() {
    return Options(Board::Pi_5, {Zone_Millidegrees(AT_52)});
}

class StatusBesideTheProgram : public testing::TestWithParam<size_t> {};

// The program at each level, the tool run beside it while it writes the
// chip every cycle: exit status 0 and the level's lines.
TEST_P(StatusBesideTheProgram, ShowsTheLevelTheTemperatureAsks) {
    const size_t level = GetParam();
    auto board = Start_Board(
        Options(Board::Pi_5, {Zone_Millidegrees(status_golden::LEVEL_MILLIDEGREES[level])}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    const Program_Run run = Run_Beside(*board, COOLBOARD_STATUS);
    EXPECT_EQ(run.console, status_golden::AT_LEVEL[level]);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, 0);
    Stop_Board(*board);
    EXPECT_EQ(Snapshot(*board).errors, "");
}

INSTANTIATE_TEST_SUITE_P(Status, StatusBesideTheProgram, testing::Range<size_t>(0, 5),
                         [](const testing::TestParamInfo<size_t> &info) {
                             return "Level" + std::to_string(info.param + 1);
                         });

struct Beside_Case {
    const char *name;
    std::function<void(Board_Options &)> set_up;
    std::function<void(Emulated_Board &)> while_running; // after its second cycle
    std::string console;
    int exit_status;
};

void PrintTo(const Beside_Case &c, std::ostream *os) {
    *os << c.name;
}

class StatusBesideAFault : public testing::TestWithParam<Beside_Case> {};

// The program runs on while another master has changed the chip, on a
// zone that is no SoC temperature, or on a Pi the firmware throttles: the
// tool's lines and exit status beside it, and promtool's lint of its
// metrics.
TEST_P(StatusBesideAFault, IsSaid) {
    const Beside_Case &c = GetParam();
    Board_Options options = At_52();
    c.set_up(options);
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 2));
    if (c.while_running) {
        c.while_running(*board);
    }
    const Program_Run run = Run_Beside(*board, COOLBOARD_STATUS);
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, c.exit_status);

    const Program_Run metrics = Run_Beside(*board, COOLBOARD_STATUS, {"--prometheus"});
    const std::string text = Test_File("metrics");
    std::ofstream(text) << metrics.console;
    const View_Run lint = Run_Command(std::string(PROMTOOL) + " check metrics <" + text);
    EXPECT_EQ(lint.out + lint.err, "");
    Stop_Board(*board);
}

void Zone_Of(Board_Options &options, Zone_Reading reading) {
    options.profile = {std::move(reading)};
}

INSTANTIATE_TEST_SUITE_P(
    Status, StatusBesideAFault,
    testing::Values(
        Beside_Case{"Mode2Inverted", [](Board_Options &) {},
                    [](Emulated_Board &board) { Write_Chip(board, golden::MODE2, 0x14); },
                    status_golden::INVERTED, 1},
        Beside_Case{"Mode2OpenDrain", [](Board_Options &) {},
                    [](Emulated_Board &board) { Write_Chip(board, golden::MODE2, 0x00); },
                    status_golden::OPEN_DRAIN, 1},
        // PRE_SCALE takes a write only while SLEEP is set; the outputs are
        // restarted after, all between two of the program's transfers.
        Beside_Case{"PreScale30", [](Board_Options &) {},
                    [](Emulated_Board &board) {
                        Write_Chip(board, {{golden::MODE1, 0x10},
                                           {golden::PRE_SCALE, 30},
                                           {golden::MODE1, 0x00},
                                           {golden::MODE1, 0x80}});
                    },
                    status_golden::PRE_SCALE_30, 1},
        Beside_Case{"PreScale3", [](Board_Options &) {},
                    [](Emulated_Board &board) {
                        Write_Chip(board, {{golden::MODE1, 0x10},
                                           {golden::PRE_SCALE, 3},
                                           {golden::MODE1, 0x00},
                                           {golden::MODE1, 0x80}});
                    },
                    status_golden::PRE_SCALE_3, 1},
        Beside_Case{"ZoneAbc", [](Board_Options &options) { Zone_Of(options, Zone_Text("abc\n")); },
                    nullptr, status_golden::ZONE_ABC, 1},
        Beside_Case{"ZoneEmpty", [](Board_Options &options) { Zone_Of(options, Zone_Text("")); },
                    nullptr, status_golden::ZONE_EMPTY, 1},
        Beside_Case{"Zone40Below",
                    [](Board_Options &options) { Zone_Of(options, Zone_Millidegrees(-40000)); },
                    nullptr, status_golden::ZONE_40_BELOW, 1},
        Beside_Case{"Zone200",
                    [](Board_Options &options) { Zone_Of(options, Zone_Millidegrees(200000)); },
                    nullptr, status_golden::ZONE_200, 1},
        // The firmware's word is the Pi's, not the board's: exit status 0.
        Beside_Case{"NeverThrottled", [](Board_Options &options) { options.get_throttled = "0\n"; },
                    nullptr,
                    status_golden::AT_52 + status_golden::RUNNING_100_HZ +
                        status_golden::LEVEL_3_FAN_AND_BAR +
                        "firmware     get_throttled 0x0: not throttled, now or since boot\n"
                        "state        fan and bar at level 3, as the temperature asks\n",
                    0},
        Beside_Case{"UnderVoltageNow",
                    [](Board_Options &options) { options.get_throttled = "50005\n"; }, nullptr,
                    status_golden::AT_52 + status_golden::RUNNING_100_HZ +
                        status_golden::LEVEL_3_FAN_AND_BAR + status_golden::UNDER_VOLTAGE_LINE +
                        "state        fan and bar at level 3, as the temperature asks\n",
                    0},
        Beside_Case{"SoftLimitSinceBoot",
                    [](Board_Options &options) { options.get_throttled = "80000\n"; }, nullptr,
                    status_golden::AT_52 + status_golden::RUNNING_100_HZ +
                        status_golden::LEVEL_3_FAN_AND_BAR +
                        "firmware     get_throttled 0x80000: none now; soft temperature limit "
                        "since boot\n"
                        "state        fan and bar at level 3, as the temperature asks\n",
                    0}),
    [](const testing::TestParamInfo<Beside_Case> &info) { return std::string(info.param.name); });

// The tool's look, after the program ended: every transfer a read.
Program_Run Look_After(Emulated_Board &board, std::optional<I2C_Fault> fault = std::nullopt,
                       const std::vector<std::string> &arguments = {}) {
    const size_t before = Snapshot(board).events.size();
    const Program_Run run = Run_After(board, COOLBOARD_STATUS, fault, arguments);
    const Board_State state = Snapshot(board);
    EXPECT_EQ(Writes(state, before, state.events.size()), std::vector<Register_Write>{});
    return run;
}

// The service stopped: coolboard-failsafe left full speed at 52 degrees.
TEST(Status, AfterAStopShowsTheFailsafesFullSpeed) {
    auto board = Start_Board(At_52());
    ASSERT_TRUE(Has_Cycles(*board, 2));
    Signal_Program(*board, SIGTERM);
    ASSERT_EQ(Run_After(*board, COOLBOARD_FAILSAFE).exit_status, 0);
    const Program_Run run = Look_After(*board);
    EXPECT_EQ(run.console, status_golden::FAILSAFE);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, 1);
}

struct Fault_Case {
    const char *name;
    std::function<void(Board_Options &)> set_up;
    std::function<void(Emulated_Board &)> after_the_stop;
    std::optional<I2C_Fault> fault;
    std::string console;
    int exit_status;
};

void PrintTo(const Fault_Case &c, std::ostream *os) {
    *os << c.name;
}

class StatusOfAFault : public testing::TestWithParam<Fault_Case> {};

// The program killed at level 3, the chip then changed: the tool's lines and
// exit status 1 for each fault, and 0 for the chip as the program left it;
// its Prometheus text of each.
TEST_P(StatusOfAFault, IsSaidWithExitStatus1) {
    const Fault_Case &c = GetParam();
    Board_Options options = At_52();
    if (c.set_up) {
        c.set_up(options);
    }
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 2));
    Stop_Board(*board);
    if (c.after_the_stop) {
        c.after_the_stop(*board);
    }
    const Program_Run run = Look_After(*board, c.fault);
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, c.exit_status);

    // promtool's lint finds nothing in the Prometheus text of that state.
    const Program_Run metrics = Look_After(*board, c.fault, {"--prometheus"});
    ASSERT_NE(metrics.console, "");
    const std::string text = Test_File("metrics");
    std::ofstream(text) << metrics.console;
    const View_Run lint = Run_Command(std::string(PROMTOOL) + " check metrics <" + text);
    EXPECT_EQ(lint.out + lint.err, "");
    EXPECT_EQ(lint.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Status, StatusOfAFault,
    testing::Values(
        Fault_Case{"AsTheProgramLeftIt", nullptr, nullptr, std::nullopt, status_golden::AT_LEVEL[2],
                   0},
        Fault_Case{"ChipReset", nullptr, [](Emulated_Board &board) { Reset_Chip(board); },
                   std::nullopt, status_golden::AFTER_RESET, 1},
        Fault_Case{"ExtclkLatched", nullptr,
                   [](Emulated_Board &board) { Write_Chip(board, golden::MODE1, 0x40); },
                   std::nullopt, status_golden::EXTCLK, 1},
        Fault_Case{"NotAnswering", nullptr, nullptr,
                   I2C_Fault{1, EVERY_TRANSFER_ON, false, EREMOTEIO}, status_golden::NO_ANSWER, 1},
        // Another master moves the fan from level 3 (0x0CFF) to level 4
        // (0x0ECC) while the tool reads it: its second reading is a torn
        // 0x0CCC, taken neither as it is nor as level 3.
        Fault_Case{"TornRead",
                   [](Board_Options &options) {
                       options.writes_after_reads = {{LED7_OFF_H, 1, LED7_OFF_L, 0xCC},
                                                     {LED7_OFF_H, 2, LED7_OFF_H, 0x0E}};
                   },
                   nullptr, std::nullopt, status_golden::FAN_AT_LEVEL_4, 1}),
    [](const testing::TestParamInfo<Fault_Case> &info) { return std::string(info.param.name); });

// The torn reading makes two more readings of the fan's channel: four. Fan
// and bar then stand at two levels, and two more looks read the fan twice
// each.
TEST(Status, ReadsATornChannelUntilTwoReadingsAgree) {
    Board_Options options = At_52();
    options.writes_after_reads = {{LED7_OFF_H, 1, LED7_OFF_L, 0xCC},
                                  {LED7_OFF_H, 2, LED7_OFF_H, 0x0E}};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 2));
    Stop_Board(*board);
    const size_t before = Snapshot(*board).events.size();
    ASSERT_EQ(Look_After(*board).exit_status, 1);
    const Board_State state = Snapshot(*board);
    std::vector<uint8_t> fan_reads;
    for (const Bus_Event &transfer : Transfers(state, before, state.events.size())) {
        if (transfer.reg >= golden::LED7_ON_L && transfer.reg <= LED7_OFF_H) {
            fan_reads.push_back(transfer.value);
        }
    }
    const std::vector<uint8_t> level_4{0x00, 0x00, 0xCC, 0x0E};
    std::vector<uint8_t> expected{0x00, 0x00, 0xFF, 0x0C, 0x00, 0x00, 0xCC, 0x0C};
    for (int reading = 0; reading < 2 + 2 + 2; ++reading) {
        expected.insert(expected.end(), level_4.begin(), level_4.end());
    }
    EXPECT_EQ(fan_reads, expected);
}

class StatusNotLooked : public testing::TestWithParam<Not_Looked_Case> {};

// What the tool cannot look at: exit status 2, one line, nothing on
// standard output. The I2C layer's own line and exit become the tool's 2.
TEST_P(StatusNotLooked, Exits2WithALine) {
    const Not_Looked_Case &c = GetParam();
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(AT_52)}, 1.0);
    c.set_up(options);
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Ended(*board));
    const Program_Run run = Run_After(*board, COOLBOARD_STATUS);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.exit_status, 2);
}

INSTANTIATE_TEST_SUITE_P(Status, StatusNotLooked, testing::ValuesIn(NOT_LOOKED_CASES),
                         Not_Looked_Name);

std::string Read_File(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The service's settings of this name, in their order.
std::vector<std::string> Unit_Values(const std::string &name) {
    std::istringstream unit(Read_File(COOLBOARD_STATUS_SERVICE));
    std::vector<std::string> values;
    for (std::string line; std::getline(unit, line);) {
        if (line.starts_with(name + "=")) {
            values.push_back(line.substr(name.size() + 1));
        }
    }
    return values;
}

struct Folders {
    std::string state;    // the service's state directory
    std::string textfile; // the node exporter's textfile folder
};

// The unit's paths as the test has them: the tool built here, and folders
// of the test's own.
std::string Test_Paths(std::string command, const Folders &folders) {
    const std::vector<std::pair<std::string, std::string>> paths{
        {"/usr/bin/coolboard-status", COOLBOARD_STATUS},
        {"/var/lib/coolboard-status", folders.state},
        {"/var/lib/prometheus/node-exporter", folders.textfile},
    };
    for (const auto &[from, to] : paths) {
        for (size_t at = command.find(from); at != std::string::npos;
             at = command.find(from, at + to.size())) {
            command.replace(at, from.size(), to);
        }
    }
    return command;
}

// What a run of the service does: its ExecStart= on the board, then, when
// systemd counts its exit status as success, each ExecStartPost= on the
// machine, with full privileges, as its "+" asks. Returns ExecStart's
// exit status; its standard error is the line of errors.
int Run_Service(Emulated_Board &board, const Folders &folders, const std::string &errors = "") {
    const std::vector<std::string> start = Unit_Values("ExecStart");
    EXPECT_EQ(start.size(), 1u);
    const std::string shell = "/bin/sh -c '";
    if (start.size() != 1 || !start[0].starts_with(shell) || !start[0].ends_with("'")) {
        ADD_FAILURE() << "ExecStart is not /bin/sh -c '...'";
        return -1;
    }
    const std::string command = start[0].substr(shell.size(), start[0].size() - shell.size() - 1);
    const Program_Run run = Run_Beside(board, "/bin/sh", {"-c", Test_Paths(command, folders)});
    EXPECT_EQ(run.errors, errors);
    std::vector<std::string> successes;
    for (const std::string &value : Unit_Values("SuccessExitStatus")) {
        std::istringstream statuses(value);
        for (std::string status; statuses >> status;) {
            successes.push_back(status);
        }
    }
    const bool success =
        run.exit_status == 0 || std::find(successes.begin(), successes.end(),
                                          std::to_string(run.exit_status)) != successes.end();
    for (const std::string &post :
         success ? Unit_Values("ExecStartPost") : std::vector<std::string>{}) {
        EXPECT_TRUE(post.starts_with("+")) << post;
        const View_Run moved = Run_Command(Test_Paths(post.substr(1), folders));
        EXPECT_EQ(moved.status, 0) << moved.err;
    }
    return run.exit_status;
}

// The body of GET /metrics on 127.0.0.1, or nothing while nobody listens.
std::optional<std::string> Scrape(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string response;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t length; (length = read(fd, buffer, sizeof buffer)) > 0;) {
            response.append(buffer, static_cast<size_t>(length));
        }
    }
    close(fd);
    const size_t body = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/1.0 200") || body == std::string::npos) {
        return std::nullopt;
    }
    return response.substr(body + 4);
}

// prometheus-node-exporter on 127.0.0.1, on a free port, with its textfile
// collector alone, reading folder; stopped when the test is done.
struct Node_Exporter {
    Local_Server server;

    // Waits for its first answer.
    explicit Node_Exporter(const std::string &folder)
        : server(Start_Local_Server([&folder](uint16_t port) { return Start(folder, port); },
                                    [](uint16_t port) { return Scrape(port).has_value(); })) {}
    ~Node_Exporter() {
        Stop_Local_Server(server);
    }
    Node_Exporter(const Node_Exporter &) = delete;
    Node_Exporter &operator=(const Node_Exporter &) = delete;

  private:
    static pid_t Start(const std::string &folder, uint16_t port) {
        const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
        const std::string textfile = "--collector.textfile.directory=" + folder;
        const std::string log = Test_File("node-exporter.log");
        const pid_t child = fork();
        if (child == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execl(NODE_EXPORTER, NODE_EXPORTER, listen.c_str(), textfile.c_str(),
                  "--collector.disable-defaults", "--collector.textfile",
                  "--web.disable-exporter-metrics", static_cast<char *>(nullptr));
            _exit(127);
        }
        return child;
    }
};

// The scrape's lines of these metrics, in its order.
std::vector<std::string> Series(const std::string &scrape, const std::vector<std::string> &names) {
    std::istringstream lines(scrape);
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        for (const std::string &name : names) {
            if (line.starts_with(name + " ") || line.starts_with(name + "{")) {
                found.push_back(line);
            }
        }
    }
    return found;
}

// The service's command writes the file on the board; the real node
// exporter serves the coolboard series from it, at level 3, after the chip
// was reset, when the tool's exit status 1 still has the file replaced, and
// without the thermal zone, when its exit status 2 has it replaced by one
// that says why.
TEST(Status, NodeExporterServesWhatTheTimersCommandWrote) {
    const Folders folders{Test_File("state"), Test_File("textfile")};
    for (const std::string &folder : {folders.state, folders.textfile}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    auto board = Start_Board(At_52());
    ASSERT_TRUE(Has_Cycles(*board, 2));
    ASSERT_EQ(Run_Service(*board, folders), 0);
    // Copied into the collector's folder and renamed there, where the
    // rename is atomic whatever the file systems.
    EXPECT_EQ(Read_File(folders.textfile + "/coolboard.prom"),
              Read_File(folders.state + "/coolboard.prom"));
    EXPECT_FALSE(fs::exists(folders.textfile + "/.coolboard.prom.next"));

    Node_Exporter exporter(folders.textfile);
    ASSERT_GT(exporter.server.pid, 0) << Read_File(Test_File("node-exporter.log"));
    const std::vector<std::string> names{
        "coolboard_level", "coolboard_fan_duty_ratio", "coolboard_chip_running",
        "coolboard_state_matches_temperature", "node_textfile_scrape_error"};
    const std::optional<std::string> running = Scrape(exporter.server.port);
    ASSERT_TRUE(running);
    EXPECT_EQ(Series(*running, names),
              (std::vector<std::string>{
                  "coolboard_chip_running 1", "coolboard_fan_duty_ratio 0.812255859375",
                  "coolboard_level 3", "coolboard_state_matches_temperature 1",
                  "node_textfile_scrape_error 0"}))
        << *running;
    EXPECT_EQ(Series(*running, {"coolboard_bar_segment"}),
              (std::vector<std::string>{
                  "coolboard_bar_segment{segment=\"1\",state=\"dimmed\"} 0",
                  "coolboard_bar_segment{segment=\"1\",state=\"off\"} 1",
                  "coolboard_bar_segment{segment=\"1\",state=\"on\"} 0",
                  "coolboard_bar_segment{segment=\"2\",state=\"dimmed\"} 0",
                  "coolboard_bar_segment{segment=\"2\",state=\"off\"} 1",
                  "coolboard_bar_segment{segment=\"2\",state=\"on\"} 0",
                  "coolboard_bar_segment{segment=\"3\",state=\"dimmed\"} 0",
                  "coolboard_bar_segment{segment=\"3\",state=\"off\"} 1",
                  "coolboard_bar_segment{segment=\"3\",state=\"on\"} 0",
                  "coolboard_bar_segment{segment=\"4\",state=\"dimmed\"} 0",
                  "coolboard_bar_segment{segment=\"4\",state=\"off\"} 0",
                  "coolboard_bar_segment{segment=\"4\",state=\"on\"} 1",
              }));
    EXPECT_EQ(Series(*running, {"node_textfile_mtime_seconds"}).size(), 1u) << *running;

    Stop_Board(*board);
    Reset_Chip(*board);
    ASSERT_EQ(Run_Service(*board, folders), 1);
    const std::optional<std::string> reset = Scrape(exporter.server.port);
    ASSERT_TRUE(reset);
    EXPECT_EQ(Series(*reset, names),
              (std::vector<std::string>{
                  "coolboard_chip_running 0", "coolboard_fan_duty_ratio 0", "coolboard_level 3",
                  "coolboard_state_matches_temperature 0", "node_textfile_scrape_error 0"}))
        << *reset;

    // The zone gone: the tool's exit status 2 has the file replaced too, with
    // what says it could not look, and none of the last good values.
    fs::remove(Testbed_Root(*board) + "/sys/class/thermal/thermal_zone0/temp");
    ASSERT_EQ(Run_Service(*board, folders,
                          "coolboard-status: Unable to read /sys/class/thermal/thermal_zone0/temp: "
                          "No such file or directory\n"),
              2);
    const std::optional<std::string> not_looked = Scrape(exporter.server.port);
    ASSERT_TRUE(not_looked);
    EXPECT_EQ(Series(*not_looked, {"coolboard_status_looked", "coolboard_status_not_looked_info",
                                   "coolboard_state_matches_temperature", "coolboard_level",
                                   "node_textfile_scrape_error"}),
              (std::vector<std::string>{
                  "coolboard_status_looked 0",
                  "coolboard_status_not_looked_info{reason=\"Unable to read "
                  "/sys/class/thermal/thermal_zone0/temp: No such file or directory\"} 1",
                  "node_textfile_scrape_error 0"}))
        << *not_looked;
    EXPECT_FALSE(fs::exists(folders.textfile + "/.coolboard.prom.next"));
    for (const std::string &folder : {folders.state, folders.textfile}) {
        fs::remove_all(folder);
    }
}

} // namespace
