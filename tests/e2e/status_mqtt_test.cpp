// coolboard-status --mqtt on the emulated board, against Debian's mosquitto
// broker on 127.0.0.1: what Home Assistant's MQTT integration makes of the
// discovery configs and the state at each level and each fault, their values
// against the chip's registers; a login with a password, refused with a
// wrong or too long one; TLS with a CA of the test's own, refused with
// another; configuration lines refused by number, never their text; a broker
// that never answers, a name server that never answers, a host that is not
// there, a peer of another protocol; the offline and clearing runs; the
// timer's period against expire_after.
#include "board_log.h"
#include "emulated_board.h"
#include "golden.h"
#include "local_server.h"
#include "not_looked_cases.h"
#include "pca9685_model.h"
#include "status_golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr char STATE_TOPIC[] = "coolboard/00000000c0ffee00/state";
constexpr char AVAILABILITY_TOPIC[] = "coolboard/00000000c0ffee00/availability";
// The configs, the state and the availability.
constexpr int MESSAGES = 8 + 2;

// What the test makes for a broker: its folder, and in it the files below.
struct Broker_Files {
    std::string folder;
    std::string password; // else anonymous: a password file with the user coolboard
    bool tls = false;     // ca.crt, and server.crt for 127.0.0.1 signed by it
};

bool Ok(const std::string &command) {
    const View_Run run = Run_Command(command);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
    return run.status == 0;
}

bool Make_Certificates(const std::string &folder) {
    const std::string key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    return Ok(key + "-x509 -days 1 -subj /CN=coolboard-test-ca -keyout " + folder +
              "/ca.key -out " + folder + "/ca.crt") &&
           Ok(key + "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + folder +
              "/server.key -out " + folder + "/server.csr") &&
           Ok("openssl x509 -req -days 1 -copy_extensions copy -in " + folder + "/server.csr -CA " +
              folder + "/ca.crt -CAkey " + folder + "/ca.key -out " + folder + "/server.crt") &&
           // A CA that signed nothing of the broker's.
           Ok(key + "-x509 -days 1 -subj /CN=other-ca -keyout " + folder + "/other.key -out " +
              folder + "/other.crt");
}

// Debian's mosquitto on 127.0.0.1, on a free port, with a configuration of
// the test's own; stopped when the test is done.
struct Mosquitto {
    Broker_Files files;
    Local_Server server;

    // Waits until it takes a subscription.
    explicit Mosquitto(Broker_Files broker) : files(std::move(broker)) {
        fs::remove_all(files.folder);
        fs::create_directories(files.folder);
        // The broker, started as root, runs as the mosquitto user.
        fs::permissions(files.folder, fs::perms::all);
        if ((!files.password.empty() && !Ok("mosquitto_passwd -c -b " + files.folder +
                                            "/passwords coolboard " + files.password)) ||
            (files.tls && !Make_Certificates(files.folder))) {
            return;
        }
        // Readable by the user the broker runs as.
        for (const fs::directory_entry &file : fs::directory_iterator(files.folder)) {
            fs::permissions(file.path(), fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
        }
        server = Start_Local_Server([this](uint16_t port) { return Start(port); },
                                    [this](uint16_t port) {
                                        return Run_Command("mosquitto_sub" + Client_Options(port) +
                                                           " -t probe -E -W 1")
                                                   .status == 0;
                                    });
    }
    ~Mosquitto() {
        Stop_Local_Server(server);
    }
    Mosquitto(const Mosquitto &) = delete;
    Mosquitto &operator=(const Mosquitto &) = delete;

    std::string Log() const {
        std::ifstream file(files.folder + "/broker.log");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // mosquitto_sub's options for this broker, as the user coolboard.
    std::string Client_Options() const {
        return Client_Options(server.port);
    }

  private:
    std::string Client_Options(uint16_t port) const {
        std::string options = " -h 127.0.0.1 -p " + std::to_string(port);
        if (!files.password.empty()) {
            options += " -u coolboard -P " + files.password;
        }
        if (files.tls) {
            options += " --cafile " + files.folder + "/ca.crt";
        }
        return options;
    }

    pid_t Start(uint16_t port) const {
        const std::string config = files.folder + "/mosquitto.conf";
        std::ofstream file(config);
        file << "listener " << port << " 127.0.0.1\npersistence false\n"
             << "log_dest stderr\nlog_type error\nlog_type warning\n";
        if (!files.password.empty()) {
            file << "allow_anonymous false\npassword_file " << files.folder << "/passwords\n";
        } else {
            file << "allow_anonymous true\n";
        }
        if (files.tls) {
            file << "cafile " << files.folder << "/ca.crt\ncertfile " << files.folder
                 << "/server.crt\nkeyfile " << files.folder << "/server.key\n";
        }
        file.close();
        const std::string log = files.folder + "/broker.log";
        const pid_t child = fork();
        if (child == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        return child;
    }
};

std::string Read_File(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The value of the unit file's first NAME= line.
std::optional<std::string> Unit_Value(const std::string &unit, const std::string &name) {
    std::istringstream lines(Read_File(unit));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + "=")) {
            return line.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The publisher's settings for this broker: a configuration file in place
// of /etc's and the password as the service gets it, a credential under the
// unit's LoadCredential= name; without a password the empty line of its
// SetCredential=.
struct Publisher {
    std::string config;
    std::string password;
    std::string broker; // the argument; empty: none
};

std::string Publisher_Command(const Publisher &publisher, const std::string &option) {
    const std::string credentials = Test_File("credentials");
    fs::remove_all(credentials);
    fs::create_directories(credentials);
    const std::string load = Unit_Value(COOLBOARD_MQTT_SERVICE, "LoadCredential").value_or("");
    std::ofstream(credentials + "/" + load.substr(0, load.find(':'))) << publisher.password << "\n";
    const std::string config = Test_File("mqtt.conf");
    std::ofstream(config) << publisher.config;
    std::string command = "CREDENTIALS_DIRECTORY=" + credentials +
                          " COOLBOARD_MQTT_CONFIG=" + config + " exec " + COOLBOARD_STATUS + " " +
                          option;
    if (!publisher.broker.empty()) {
        command += " " + publisher.broker;
    }
    return command;
}

Publisher Anonymous(const Mosquitto &broker) {
    return {"", "", "127.0.0.1:" + std::to_string(broker.server.port)};
}

Program_Run Publish_Beside(Emulated_Board &board, const Publisher &publisher,
                           const std::string &option = "--mqtt") {
    return Run_Beside(board, "/bin/sh", {"-c", Publisher_Command(publisher, option)});
}

Program_Run Publish_After(Emulated_Board &board, const Publisher &publisher,
                          std::optional<I2C_Fault> fault = std::nullopt,
                          const std::string &option = "--mqtt") {
    return Run_After(board, "/bin/sh", fault, {"-c", Publisher_Command(publisher, option)});
}

// Every retained message on the board's topics as mosquitto_sub prints them,
// "RETAINED TOPIC PAYLOAD", as many as expected; 10 s at the most.
std::string Retained(const Mosquitto &broker, int messages) {
    const View_Run run =
        Run_Command("mosquitto_sub" + broker.Client_Options() +
                    " -t 'homeassistant/#' -t 'coolboard/#' -F '%r %t %p' -W 10 -C " +
                    std::to_string(messages));
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The board's retained messages: the broker sends what it holds at the
// subscription, and 2 s bound the wait for them. mosquitto_sub ends by that
// bound (status 27, MOSQ_ERR_TIMEOUT) only with a broker that took the
// subscription: any other end is no answer that nothing is retained.
std::string Retained_Left(const Mosquitto &broker) {
    const View_Run run =
        Run_Command("mosquitto_sub" + broker.Client_Options() +
                    " -t 'homeassistant/#' -t 'coolboard/#' -F '%r %t %p' --retained-only -W 2");
    EXPECT_EQ(run.status, 27);
    EXPECT_EQ(run.err, "Timed out\n");
    return run.out;
}

// The entities' states as Home Assistant's integration takes them, and the
// problems it would have with the configs.
std::vector<std::string> Home_Assistant_View(const std::string &retained) {
    const std::string input = Test_File("retained");
    std::ofstream(input) << retained;
    const View_Run view = Run_Command("python3 " HOME_ASSISTANT_VIEW " <" + input);
    EXPECT_EQ(view.status, 0) << view.err;
    std::vector<std::string> lines;
    std::istringstream text(view.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Host_Name() {
    std::array<char, 256> name{};
    gethostname(name.data(), name.size() - 1);
    return name.data();
}

std::string Device_Line(const std::string &model) {
    return "device {\"identifiers\": [\"coolboard_00000000c0ffee00\"], \"model\": \"" + model +
           "\", \"name\": \"" + Host_Name() + "\", \"sw_version\": \"" COOLBOARD_VERSION "\"}";
}

std::string One_Decimal(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", value);
    return text.data();
}

// The fan's share and the PWM frequency as the chip's registers give them.
std::string Fan_Duty_Of(const PCA9685_Registers &chip) {
    return One_Decimal(PCA9685_Decode_Channel(chip, 7).share_on * 100);
}

std::string Frequency_Of(const PCA9685_Registers &chip) {
    return One_Decimal(25e6 / (4096.0 * (chip.bytes[golden::PRE_SCALE] + 1)));
}

struct Look_Case {
    const char *name;
    Board board;
    int32_t millidegrees;
    std::optional<std::string> get_throttled;
    bool beside; // published while the program runs; else after its stop and then
    std::function<void(Emulated_Board &)> after_the_stop;
    std::optional<I2C_Fault> fault;
    std::string level;
    bool chip_answers;
    std::string chip_problem;  // "on": the chip not running
    std::string as_asked;      // "on": fan and bar not as the temperature asks
    std::string under_voltage; // from get_throttled's bit 0
    std::string throttled;     // bit 2
    int exit_status;
};

void PrintTo(const Look_Case &c, std::ostream *os) {
    *os << c.name;
}

class MqttLook : public testing::TestWithParam<Look_Case> {};

// Each state of the board as Home Assistant shows it: every config valid for
// its component, retained, one device; every entity's state against the
// chip's registers; availability online; the tool's exit status.
TEST_P(MqttLook, IsWhatHomeAssistantShows) {
    const Look_Case &c = GetParam();
    Mosquitto broker({Test_File("broker"), "", false});
    ASSERT_GT(broker.server.pid, 0) << broker.Log();
    Board_Options options = Options(c.board, {Zone_Millidegrees(c.millidegrees)});
    options.get_throttled = c.get_throttled;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 2));
    if (!c.beside) {
        Stop_Board(*board);
        if (c.after_the_stop) {
            c.after_the_stop(*board);
        }
    }
    const Program_Run run = c.beside ? Publish_Beside(*board, Anonymous(broker))
                                     : Publish_After(*board, Anonymous(broker), c.fault);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.exit_status, c.exit_status);
    const PCA9685_Registers chip = Snapshot(*board).registers;
    Stop_Board(*board);

    const std::string model = c.board == Board::Pi_5 ? "Raspberry Pi 5 Model B Rev 1.0"
                                                     : "Raspberry Pi 4 Model B Rev 1.4";
    EXPECT_EQ(Home_Assistant_View(Retained(broker, MESSAGES)),
              (std::vector<std::string>{
                  // value_json has the number as Python reads it.
                  "sensor.temperature " + One_Decimal(c.millidegrees / 1000.0),
                  "sensor.level " + c.level,
                  "sensor.fan_duty " + (c.chip_answers ? Fan_Duty_Of(chip) : "unknown"),
                  "sensor.pwm_frequency " + (c.chip_answers ? Frequency_Of(chip) : "unknown"),
                  "binary_sensor.chip_running " + c.chip_problem,
                  "binary_sensor.as_asked " + c.as_asked,
                  "binary_sensor.under_voltage " + c.under_voltage,
                  "binary_sensor.throttled " + c.throttled,
                  "availability online",
                  Device_Line(model),
              }));
}

void Failsafe(Emulated_Board &board) {
    ASSERT_EQ(Run_After(board, COOLBOARD_FAILSAFE).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Mqtt, MqttLook,
    testing::Values(
        Look_Case{"Level1", Board::Pi_5, status_golden::LEVEL_MILLIDEGREES[0], std::nullopt, true,
                  nullptr, std::nullopt, "1", true, "off", "off", "unknown", "unknown", 0},
        Look_Case{"Level2", Board::Pi_5, status_golden::LEVEL_MILLIDEGREES[1], "0\n", true, nullptr,
                  std::nullopt, "2", true, "off", "off", "off", "off", 0},
        // Under-voltage and throttling now, the board itself as asked.
        Look_Case{"Level3", Board::Pi_5, status_golden::LEVEL_MILLIDEGREES[2], "50005\n", true,
                  nullptr, std::nullopt, "3", true, "off", "off", "on", "on", 0},
        Look_Case{"Level4", Board::Pi_4, status_golden::LEVEL_MILLIDEGREES[3], "50000\n", true,
                  nullptr, std::nullopt, "4", true, "off", "off", "off", "off", 0},
        Look_Case{"Level5", Board::Pi_5, status_golden::LEVEL_MILLIDEGREES[4], "4\n", true, nullptr,
                  std::nullopt, "5", true, "off", "off", "off", "on", 0},
        Look_Case{"Failsafe", Board::Pi_5, 52000, std::nullopt, false, Failsafe, std::nullopt, "5",
                  true, "off", "on", "unknown", "unknown", 1},
        // A power-on reset: asleep, every channel held off, the reset's
        // PRE_SCALE.
        Look_Case{"Asleep", Board::Pi_5, 52000, std::nullopt, false,
                  [](Emulated_Board &board) { Reset_Chip(board); }, std::nullopt, "unknown", true,
                  "on", "on", "unknown", "unknown", 1},
        Look_Case{"Extclk", Board::Pi_5, 52000, std::nullopt, false,
                  [](Emulated_Board &board) { Write_Chip(board, golden::MODE1, 0x40); },
                  std::nullopt, "3", true, "on", "on", "unknown", "unknown", 1},
        Look_Case{"NotAnswering", Board::Pi_5, 52000, std::nullopt, false, nullptr,
                  I2C_Fault{1, EVERY_TRANSFER_ON, false, EREMOTEIO}, "unknown", false, "on", "on",
                  "unknown", "unknown", 1}),
    [](const testing::TestParamInfo<Look_Case> &info) { return std::string(info.param.name); });

std::vector<std::string> Lines_Of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// At level 3 the messages as they are on the wire: the topics, the state
// message and the temperature's config byte for byte.
TEST(Mqtt, PublishesTheseMessages) {
    Mosquitto broker({Test_File("broker"), "", false});
    ASSERT_GT(broker.server.pid, 0) << broker.Log();
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    ASSERT_EQ(Publish_Beside(*board, Anonymous(broker)).exit_status, 0);
    Stop_Board(*board);
    std::vector<std::string> lines = Lines_Of(Retained(broker, MESSAGES));
    std::sort(lines.begin(), lines.end());
    const std::string device = "\"device\":{\"identifiers\":[\"coolboard_00000000c0ffee00\"],"
                               "\"name\":\"" +
                               Host_Name() +
                               "\",\"model\":\"Raspberry Pi 5 Model B Rev 1.0\","
                               "\"sw_version\":\"" COOLBOARD_VERSION "\"}";
    const std::string node = "/coolboard_00000000c0ffee00/";
    std::vector<std::string> topics;
    for (const std::string &line : lines) {
        topics.push_back(line.substr(0, line.find(' ', 2)));
    }
    EXPECT_EQ(topics, (std::vector<std::string>{
                          std::string("1 ") + AVAILABILITY_TOPIC,
                          std::string("1 ") + STATE_TOPIC,
                          "1 homeassistant/binary_sensor" + node + "as_asked/config",
                          "1 homeassistant/binary_sensor" + node + "chip_running/config",
                          "1 homeassistant/binary_sensor" + node + "throttled/config",
                          "1 homeassistant/binary_sensor" + node + "under_voltage/config",
                          "1 homeassistant/sensor" + node + "fan_duty/config",
                          "1 homeassistant/sensor" + node + "level/config",
                          "1 homeassistant/sensor" + node + "pwm_frequency/config",
                          "1 homeassistant/sensor" + node + "temperature/config",
                      }));
    EXPECT_EQ(lines[0], std::string("1 ") + AVAILABILITY_TOPIC + " online");
    EXPECT_EQ(lines[1], std::string("1 ") + STATE_TOPIC +
                            " {\"temperature\":52.000,\"level\":3,\"fan_duty\":81.2,"
                            "\"pwm_frequency\":100.1,\"chip_running\":true,\"as_asked\":true,"
                            "\"under_voltage\":null,\"throttled\":null,\"state\":\"matches\"}");
    EXPECT_EQ(lines[9], "1 homeassistant/sensor" + node +
                            "temperature/config {\"name\":\"SoC temperature\","
                            "\"unique_id\":\"coolboard_00000000c0ffee00_temperature\","
                            "\"state_topic\":\"" +
                            STATE_TOPIC +
                            "\",\"value_template\":\"{{ value_json.temperature }}\","
                            "\"device_class\":\"temperature\",\"unit_of_measurement\":\"°C\","
                            "\"state_class\":\"measurement\",\"expire_after\":90,"
                            "\"availability_topic\":\"" +
                            AVAILABILITY_TOPIC + "\"," + device + "}");
}

struct Broker_Case {
    const char *name;
    Broker_Files files;
    Publisher publisher;
    std::string errors; // with PORT for the broker's port; empty: published
    int exit_status;
};

void PrintTo(const Broker_Case &c, std::ostream *os) {
    *os << c.name;
}

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class MqttBroker : public testing::TestWithParam<Broker_Case> {};

// The login and TLS from the configuration file and the credential: a
// broker that takes them has every message; one that refuses them has one
// line and exit status 2.
TEST_P(MqttBroker, TakesOrRefusesTheLogin) {
    const Broker_Case &c = GetParam();
    Broker_Files files = c.files;
    files.folder = Test_File("broker");
    Mosquitto broker(files);
    ASSERT_GT(broker.server.pid, 0) << broker.Log();
    const std::string port = std::to_string(broker.server.port);
    Publisher publisher = c.publisher;
    publisher.config = Replaced(Replaced(publisher.config, "PORT", port), "FOLDER", files.folder);
    publisher.broker = Replaced(publisher.broker, "PORT", port);
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    const Program_Run run = Publish_Beside(*board, publisher);
    Stop_Board(*board);
    EXPECT_EQ(run.errors, Replaced(Replaced(Replaced(Replaced(c.errors, "PORT", port), "CONFIG",
                                                     Test_File("mqtt.conf")),
                                            "FOLDER", files.folder),
                                   "CREDENTIALS", Test_File("credentials")));
    EXPECT_EQ(run.exit_status, c.exit_status);
    if (c.exit_status == 0) {
        const std::vector<std::string> view = Home_Assistant_View(Retained(broker, MESSAGES));
        EXPECT_EQ(
            std::count_if(view.begin(), view.end(),
                          [](const std::string &line) { return line.starts_with("problem"); }),
            0);
        EXPECT_NE(std::find(view.begin(), view.end(), "sensor.level 3"), view.end());
    }
    // The password reaches the broker only: never the tool's lines.
    for (const std::string &secret : {std::string("s3cret"), std::string(150, 'p')}) {
        EXPECT_EQ(run.errors.find(secret), std::string::npos);
        EXPECT_EQ(run.console.find(secret), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mqtt, MqttBroker,
    testing::Values(
        Broker_Case{"Password",
                    {"", "s3cret", false},
                    {"user coolboard\n", "s3cret", "127.0.0.1:PORT"},
                    "",
                    0},
        // Host and port from the file alone.
        Broker_Case{"PasswordFromTheFile",
                    {"", "s3cret", false},
                    {"# the broker\nhost 127.0.0.1\nport PORT\nuser coolboard\n", "s3cret", ""},
                    "",
                    0},
        // Beyond the 127 bytes of a line the tool reads from a file.
        Broker_Case{"LongPassword",
                    {"", std::string(150, 'p'), false},
                    {"user coolboard\n", std::string(150, 'p'), "127.0.0.1:PORT"},
                    "",
                    0},
        Broker_Case{"PasswordWithCrLf",
                    {"", "s3cret", false},
                    {"user coolboard\n", "s3cret\r", "127.0.0.1:PORT"},
                    "",
                    0},
        Broker_Case{"PasswordTooLong",
                    {"", "s3cret", false},
                    {"user coolboard\n", std::string(256, 'p'), "127.0.0.1:PORT"},
                    "coolboard-status: the MQTT password in CREDENTIALS/mqtt-password is longer "
                    "than 255 bytes\n",
                    2},
        Broker_Case{"WrongPassword",
                    {"", "s3cret", false},
                    {"user coolboard\n", "guess", "127.0.0.1:PORT"},
                    "coolboard-status: the MQTT broker at 127.0.0.1:PORT refused the login as "
                    "coolboard: Connection Refused: not authorised.\n",
                    2},
        Broker_Case{"NoPassword",
                    {"", "s3cret", false},
                    {"", "", "127.0.0.1:PORT"},
                    "coolboard-status: the MQTT broker at 127.0.0.1:PORT refused the login: "
                    "Connection Refused: not authorised.\n",
                    2},
        Broker_Case{
            "Tls", {"", "", true}, {"ca_file FOLDER/ca.crt\n", "", "127.0.0.1:PORT"}, "", 0},
        Broker_Case{"TlsOtherCa",
                    {"", "", true},
                    {"ca_file FOLDER/other.crt\n", "", "127.0.0.1:PORT"},
                    "coolboard-status: TLS with the MQTT broker at 127.0.0.1:PORT failed: its "
                    "certificate is not signed by FOLDER/other.crt, or not for 127.0.0.1\n",
                    2},
        // The certificate names 127.0.0.1 alone.
        Broker_Case{"TlsOtherHost",
                    {"", "", true},
                    {"ca_file FOLDER/ca.crt\n", "", "localhost:PORT"},
                    "coolboard-status: TLS with the MQTT broker at localhost:PORT failed: its "
                    "certificate is not signed by FOLDER/ca.crt, or not for localhost\n",
                    2},
        Broker_Case{"PortNotANumber",
                    {"", "", false},
                    {"port 18x3\n", "", "127.0.0.1"},
                    "coolboard-status: '18x3' is no TCP port\n",
                    2},
        Broker_Case{"TlsAndPassword",
                    {"", "s3cret", true},
                    {"user coolboard\nca_file FOLDER/ca.crt\n", "s3cret", "127.0.0.1:PORT"},
                    "",
                    0},
        // A password typed into the file: its line by number alone.
        Broker_Case{"UnknownSetting",
                    {"", "", false},
                    {"password s3cret\n", "", "127.0.0.1:PORT"},
                    "coolboard-status: CONFIG line 1 is no setting: host, port, user or ca_file\n",
                    2},
        Broker_Case{"PasswordWithEquals",
                    {"", "", false},
                    {"# the broker\nhost 127.0.0.1\npassword=s3cret\n", "", "127.0.0.1:PORT"},
                    "coolboard-status: CONFIG line 3 is no setting: host, port, user or ca_file\n",
                    2},
        Broker_Case{"PasswordAlone",
                    {"", "", false},
                    {"user coolboard\ns3cret\n", "", "127.0.0.1:PORT"},
                    "coolboard-status: CONFIG line 2 is no setting: host, port, user or ca_file\n",
                    2},
        Broker_Case{"UserWithPassword",
                    {"", "s3cret", false},
                    {"user coolboard s3cret\n", "", "127.0.0.1:PORT"},
                    "coolboard-status: CONFIG line 1: user takes one word\n",
                    2},
        // The tail of a line longer than the tool reads at once is no line of
        // its own.
        Broker_Case{
            "LongLine",
            {"", "", false},
            {"host 127.0.0.1\nport PORT\n# " + std::string(509, 'x') + "host broker.invalid\n", "",
             ""},
            "coolboard-status: CONFIG line 3 is too long\n",
            2},
        Broker_Case{"LastLineWithoutNewline",
                    {"", "", false},
                    {"host 127.0.0.1\nport PORT", "", ""},
                    "",
                    0},
        Broker_Case{"HostWithoutValue",
                    {"", "", false},
                    {"host\n", "", "127.0.0.1:PORT"},
                    "coolboard-status: CONFIG line 1: host needs a value\n",
                    2},
        Broker_Case{"PortWithBlanksOnly",
                    {"", "", false},
                    {"port \t\r\n", "", "127.0.0.1:PORT"},
                    "coolboard-status: CONFIG line 1: port needs a value\n",
                    2},
        // Cut, it would name another host.
        Broker_Case{"HostTooLong",
                    {"", "", false},
                    {"host " + std::string(256, 'h') + "\n", "", ":PORT"},
                    "coolboard-status: CONFIG line 1: host is longer than 255 bytes\n",
                    2},
        // Blanks after a value are not part of it.
        Broker_Case{"UserWithBlanksAfter",
                    {"", "s3cret", false},
                    {"user coolboard \t\n", "s3cret", "127.0.0.1:PORT"},
                    "",
                    0}),
    [](const testing::TestParamInfo<Broker_Case> &info) { return std::string(info.param.name); });

// A listening socket of 127.0.0.1's on a free port; -1 when none.
int Listen(uint16_t &port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// Takes one connection on listener and carries it to the broker until the
// broker's first packet, the CONNACK, has reached the client; then drops
// both ends, as a network that fails would, 30 s at the most.
void Cut_After_The_Login(int listener, uint16_t broker_port) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 30000) != 1) {
        return;
    }
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(broker_port);
    bool answered = connect(broker, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0;
    std::array<char, 4096> bytes{};
    while (!answered) {
        std::array<pollfd, 2> ends{{{client, POLLIN, 0}, {broker, POLLIN, 0}}};
        if (poll(ends.data(), ends.size(), 30000) < 1) {
            break;
        }
        for (size_t from = 0; from < ends.size(); ++from) {
            if ((ends[from].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            const ssize_t length = read(ends[from].fd, bytes.data(), bytes.size());
            answered =
                length <= 0 ||
                write(ends[1 - from].fd, bytes.data(), static_cast<size_t>(length)) != length ||
                from == 1;
        }
    }
    close(broker);
    close(client);
}

// A connection lost after the login: the broker publishes the connection's
// will, "offline", retained; the tool says so in one line, exit status 2.
TEST(Mqtt, LostConnectionLeavesTheWill) {
    Mosquitto broker({Test_File("broker"), "", false});
    ASSERT_GT(broker.server.pid, 0) << broker.Log();
    uint16_t port = 0;
    const int listener = Listen(port);
    ASSERT_GE(listener, 0);
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    std::thread cut(Cut_After_The_Login, listener, broker.server.port);
    const Program_Run run = Publish_Beside(*board, {"", "", "127.0.0.1:" + std::to_string(port)});
    cut.join();
    close(listener);
    Stop_Board(*board);
    // Lost while it publishes, or while it waits for the acknowledgements:
    // one line either way.
    const std::string broker_at = " the MQTT broker at 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_TRUE((run.errors.starts_with("coolboard-status: lost" + broker_at) ||
                 run.errors.starts_with("coolboard-status: Unable to publish to" + broker_at)) &&
                run.errors.find('\n') == run.errors.size() - 1)
        << run.errors;
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(Retained(broker, 1), std::string("1 ") + AVAILABILITY_TOPIC + " offline\n");
}

// A broker that takes the connection and never answers: one line once the
// tool's bound has passed, exit status 2; and a host no one can find.
TEST(Mqtt, BrokerThatNeverAnswers) {
    uint16_t listening = 0;
    const int listener = Listen(listening);
    ASSERT_GE(listener, 0);
    const std::string port = std::to_string(listening);
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    const Program_Run silent = Publish_Beside(*board, {"", "", "127.0.0.1:" + port});
    EXPECT_EQ(silent.errors, "coolboard-status: the MQTT broker at 127.0.0.1:" + port +
                                 " did not answer within 10 s\n");
    EXPECT_EQ(silent.exit_status, 2);
    close(listener);

    const Program_Run unknown = Publish_Beside(*board, {"", "", "broker.invalid"});
    EXPECT_EQ(unknown.errors,
              "coolboard-status: Unable to find the MQTT broker's host broker.invalid\n");
    EXPECT_EQ(unknown.exit_status, 2);
    Stop_Board(*board);
}

// A name server that takes the queries and never answers, the resolver's
// own bound (5 s for each of 3 attempts) past the tool's: one line once the
// tool's bound has passed, exit status 2. The run has a resolv.conf of its
// own, in a mount namespace of its own.
TEST(Mqtt, NameServerThatNeverAnswers) {
    const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.77", &address.sin_addr), 1);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
        << std::strerror(errno);
    const std::string resolv_conf = Test_File("resolv.conf");
    std::ofstream(resolv_conf) << "nameserver 127.0.0.77\noptions timeout:5 attempts:3\n";
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    const std::string publish = Publisher_Command({"", "", "broker.coolboard.test"}, "--mqtt");
    // Ended by the harness after 30 s at the most.
    const Program_Run run =
        Run_Beside(*board, "/usr/bin/unshare",
                   {"--mount", "/bin/sh", "-c",
                    "mount --bind " + resolv_conf + " /etc/resolv.conf && " + publish});
    close(server);
    Stop_Board(*board);
    EXPECT_EQ(run.errors, "coolboard-status: the lookup of the MQTT broker's host "
                          "broker.coolboard.test did not end within 10 s\n");
    EXPECT_EQ(run.exit_status, 2);
}

// Takes one connection on listener and answers what it is sent as an HTTP
// server does to a request it cannot read; 30 s at the most.
void Answer_Http(int listener) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 30000) != 1) {
        return;
    }
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    pollfd asked{client, POLLIN, 0};
    std::array<char, 4096> bytes{};
    if (poll(&asked, 1, 30000) == 1 && read(client, bytes.data(), bytes.size()) > 0) {
        const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                   "Connection: close\r\n\r\n";
        EXPECT_EQ(write(client, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    }
    close(client);
}

// A server of another protocol on the broker's port: one line that says so,
// exit status 2.
TEST(Mqtt, PeerThatDoesNotSpeakMqtt) {
    uint16_t port = 0;
    const int listener = Listen(port);
    ASSERT_GE(listener, 0);
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    std::thread server(Answer_Http, listener);
    const Program_Run run = Publish_Beside(*board, {"", "", "127.0.0.1:" + std::to_string(port)});
    server.join();
    close(listener);
    Stop_Board(*board);
    EXPECT_EQ(run.errors, "coolboard-status: Unable to connect to the MQTT broker at 127.0.0.1:" +
                              std::to_string(port) + ": the peer does not speak MQTT\n");
    EXPECT_EQ(run.exit_status, 2);
}

// The unit's stop: "offline", retained, on the availability topic, which
// Home Assistant then shows every entity unavailable by. The clearing run
// empties every topic, which removes the entities.
TEST(Mqtt, OfflineAndClear) {
    Mosquitto broker({Test_File("broker"), "", false});
    ASSERT_GT(broker.server.pid, 0) << broker.Log();
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    ASSERT_EQ(Publish_Beside(*board, Anonymous(broker)).exit_status, 0);
    Stop_Board(*board);
    const size_t events = Snapshot(*board).events.size();
    const Program_Run offline =
        Publish_After(*board, Anonymous(broker), std::nullopt, "--mqtt-offline");
    EXPECT_EQ(offline.errors, "");
    EXPECT_EQ(offline.exit_status, 0);
    std::vector<std::string> view = Home_Assistant_View(Retained(broker, MESSAGES));
    EXPECT_NE(std::find(view.begin(), view.end(), "availability offline"), view.end());

    const Program_Run clear =
        Publish_After(*board, Anonymous(broker), std::nullopt, "--mqtt-clear");
    EXPECT_EQ(clear.errors, "");
    EXPECT_EQ(clear.exit_status, 0);
    // Neither looks at the chip.
    EXPECT_EQ(Snapshot(*board).events.size(), events);
    EXPECT_EQ(Retained_Left(broker), "");
}

class MqttNotLooked : public testing::TestWithParam<Not_Looked_Case> {};

// A look not taken publishes nothing, so that the entities expire: exit
// status 2 and the status tool's line.
TEST_P(MqttNotLooked, PublishesNothing) {
    const Not_Looked_Case &c = GetParam();
    Mosquitto broker({Test_File("broker"), "", false});
    ASSERT_GT(broker.server.pid, 0) << broker.Log();
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 1.0);
    c.set_up(options);
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Ended(*board));
    const Program_Run run = Publish_After(*board, Anonymous(broker));
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(Retained_Left(broker), "");
}

INSTANTIATE_TEST_SUITE_P(Mqtt, MqttNotLooked, testing::ValuesIn(NOT_LOOKED_CASES), Not_Looked_Name);

// The timer runs the publisher every period; each config's expire_after
// outlasts one late or missed run and has passed by the third period
// without one: then Home Assistant shows the entities unavailable.
TEST(Mqtt, ExpiresWithinThreePeriods) {
    const std::optional<std::string> period = Unit_Value(COOLBOARD_MQTT_TIMER, "OnUnitActiveSec");
    ASSERT_TRUE(period);
    ASSERT_TRUE(period->ends_with("s"));
    const int seconds = std::stoi(*period);
    Mosquitto broker({Test_File("broker"), "", false});
    ASSERT_GT(broker.server.pid, 0) << broker.Log();
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    ASSERT_EQ(Publish_Beside(*board, Anonymous(broker)).exit_status, 0);
    Stop_Board(*board);
    const std::string retained = Retained(broker, MESSAGES);
    size_t configs = 0;
    for (size_t at = retained.find("\"expire_after\":"); at != std::string::npos;
         at = retained.find("\"expire_after\":", at + 1)) {
        const int expire_after = std::stoi(retained.substr(at + 15));
        EXPECT_GT(expire_after, 2 * seconds);
        EXPECT_LE(expire_after, 3 * seconds);
        ++configs;
    }
    EXPECT_EQ(configs, 8u);
}

} // namespace
