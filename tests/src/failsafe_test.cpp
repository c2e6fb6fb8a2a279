// coolboard-failsafe on the emulated chip: full cooling, a sleeping chip
// woken first, a single failure tried again, and success only where the chip
// read back shows it; otherwise a failure said as one.
#include "chip_view.h"
#include "console_capture.h"
#include "failsafe.h"
#include "fake_layers.h"
#include "golden.h"
#include "pca9685.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Kind = Layer_Call::Kind;

constexpr uint64_t EVERY_ONE_ON = std::numeric_limits<uint64_t>::max();
const std::string DONE = "coolboard-failsafe: fan at full speed, bar at 100 %\n";

struct Outcome { // of one Run_Failsafe
    int status;
    std::string out;
    std::string err;
};

Outcome Run_With_Capture() {
    std::FILE *err_file = std::tmpfile();
    const int saved_stderr = dup(STDERR_FILENO);
    dup2(fileno(err_file), STDERR_FILENO);
    Outcome outcome{};
    {
        Console_Capture console;
        outcome.status = Run_Failsafe();
        outcome.out = console.Text();
    }
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    std::rewind(err_file);
    char buffer[512];
    const size_t length = std::fread(buffer, 1, sizeof buffer, err_file);
    outcome.err.assign(buffer, length);
    std::fclose(err_file);
    return outcome;
}

void Write_Chip(const std::vector<Register_Write> &writes) {
    for (const Register_Write &write : writes) {
        PCA9685_Write(fake_layers::chip, write.reg, write.value);
    }
}

// The chip as a cool cycle left it: running at 100 Hz, the fan at 40 %, the
// bar off, dimmed, on, on.
void Cool_Cycle_Chip() {
    fake_layers::chip = PCA9685_Power_On();
    Write_Chip({golden::START_UP_WRITES.begin(), golden::START_UP_WRITES.end()});
    Write_Chip(Cycle_Writes_In_Order(golden::LEVELS[0]));
}

const Level &HOTTEST = golden::LEVELS[4];

class Failsafe : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
        Cool_Cycle_Chip();
        before_ = fake_layers::chip;
        fake_layers::record_calls = true;
        i2c_fd = 0;
    }

    static std::vector<Layer_Call> Calls_Of(Kind kind) {
        std::vector<Layer_Call> calls;
        for (const Layer_Call &call : fake_layers::calls) {
            if (call.kind == kind) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    static void Expect_Full_Cooling_On_A_Running_Chip() {
        const PCA9685_Registers &chip = fake_layers::chip;
        EXPECT_EQ(PCA9685_No_PWM(chip), nullptr);
        EXPECT_NEAR(PCA9685_Frequency_Hz(chip), golden::PWM_HZ, 0.005);
        EXPECT_EQ(Fan_Board_Of(chip), HOTTEST.board);
    }

    PCA9685_Registers before_{};
};

// On a running chip: MODE1 read, the hottest level's 20 channel writes in the
// loop's order, then MODE1 and the fan's four registers read back, and the
// line after them; the mode and the frequency are left as they are.
TEST_F(Failsafe, WritesFullCoolingReadsItBackThenSaysSo) {
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, DONE);
    EXPECT_EQ(outcome.err, "");
    Expect_Full_Cooling_On_A_Running_Chip();
    PCA9685_Registers expected = before_;
    for (size_t i = 0; i < HOTTEST.board.registers.size(); ++i) {
        expected.bytes[golden::LED3_ON_L + i] = HOTTEST.board.registers[i];
    }
    EXPECT_EQ(Changed_Registers(before_, fake_layers::chip), Changed_Registers(before_, expected));

    const auto &calls = fake_layers::calls;
    ASSERT_EQ(calls.size(), 2u + 1 + 20 + 5);
    EXPECT_EQ(calls[0].kind, Kind::SETUP);
    EXPECT_EQ(calls[1], (Layer_Call{Kind::I2C_SETUP, golden::PCA9685_ADDRESS}));
    EXPECT_EQ(calls[2], (Layer_Call{Kind::READ_REG8, fake_layers::HANDLE, golden::MODE1}));
    std::vector<Register_Write> written;
    for (size_t i = 3; i < 23; ++i) {
        EXPECT_EQ(calls[i].kind, Kind::WRITE_REG8);
        EXPECT_EQ(calls[i].fd, fake_layers::HANDLE);
        EXPECT_EQ(calls[i].console_bytes, 0u);
        written.push_back(
            {static_cast<uint8_t>(calls[i].reg), static_cast<uint8_t>(calls[i].value)});
    }
    EXPECT_EQ(written, Cycle_Writes_In_Order(HOTTEST));
    const std::vector<int> read_back{golden::MODE1, golden::LED7_ON_L, golden::LED7_ON_L + 1,
                                     golden::LED7_ON_L + 2, golden::LED7_ON_L + 3};
    for (size_t i = 0; i < read_back.size(); ++i) {
        EXPECT_EQ(calls[23 + i],
                  (Layer_Call{Kind::READ_REG8, fake_layers::HANDLE, read_back[i], 0, 0}));
    }
}

// A chip whose outputs do not run, as the program or a power-on reset left
// it.
struct Stopped_Chip {
    const char *name;
    std::vector<Register_Write> writes; // on the cool cycle's chip
};

void PrintTo(const Stopped_Chip &c, std::ostream *os) {
    *os << c.name;
}

class FailsafeWakes : public Failsafe, public ::testing::WithParamInterface<Stopped_Chip> {};

// It sets the chip up as the program's start-up does, then writes full
// cooling: 6 + 20 writes, and the chip runs at 100 Hz with the fan full.
TEST_P(FailsafeWakes, SetsTheChipUpFirst) {
    if (GetParam().writes.empty()) {
        fake_layers::chip = PCA9685_Power_On();
    }
    Write_Chip(GetParam().writes);
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, DONE);
    EXPECT_EQ(outcome.err, "");
    Expect_Full_Cooling_On_A_Running_Chip();
    EXPECT_EQ(fake_layers::counts.register_writes, 6u + 20u);
    EXPECT_EQ(Calls_Of(Kind::DELAY_US).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Chips, FailsafeWakes,
                         ::testing::Values(
                             // Back from a power-on reset: asleep, every channel held off.
                             Stopped_Chip{"PowerOnReset", {}},
                             // The program ended between start-up's sleep and PRE_SCALE.
                             Stopped_Chip{"StartUpCutShort",
                                          {{golden::MODE1, 0x00}, {golden::MODE1, 0x10}}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct Retry_Case {
    const char *name;
    std::optional<uint64_t> failing_write;
    std::optional<uint64_t> failing_read;
    uint64_t writes;
};

void PrintTo(const Retry_Case &c, std::ostream *os) {
    *os << c.name;
}

class FailsafeRetries : public Failsafe, public ::testing::WithParamInterface<Retry_Case> {};

// A single failed transfer is tried again after a pause of 200 ms, with the
// chip set up first, and the line comes only once the chip shows full
// cooling.
TEST_P(FailsafeRetries, ASingleFailureAndSucceeds) {
    const Retry_Case &c = GetParam();
    fake_layers::failing_write = c.failing_write;
    fake_layers::failing_read = c.failing_read;
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, DONE);
    EXPECT_EQ(outcome.err, "");
    Expect_Full_Cooling_On_A_Running_Chip();
    EXPECT_EQ(fake_layers::counts.register_writes, c.writes);
    const auto pauses = Calls_Of(Kind::DELAY_MS);
    EXPECT_EQ(pauses.size(), c.writes > 26 ? 1u : 0u);
    for (const Layer_Call &pause : pauses) {
        EXPECT_EQ(pause.reg, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailsafeRetries,
    ::testing::Values(
        // The fan's first and last write, the bar's first and last: a second try.
        Retry_Case{"Write1", 1, std::nullopt, 20 + 26},
        Retry_Case{"Write4", 4, std::nullopt, 20 + 26},
        Retry_Case{"Write5", 5, std::nullopt, 20 + 26},
        Retry_Case{"Write20", 20, std::nullopt, 20 + 26},
        // MODE1 unread: the chip is set up first, and the one try does it.
        Retry_Case{"FirstRead", std::nullopt, 1, 26},
        // A read-back that fails: a second try.
        Retry_Case{"ReadBackOfMode1", std::nullopt, 2, 20 + 26},
        Retry_Case{"ReadBackOfTheFan", std::nullopt, 6, 20 + 26}),
    [](const auto &info) { return std::string(info.param.name); });

struct Unconfirmed_Case {
    const char *name;
    std::function<void()> set_up;
    std::string err;
    uint64_t writes;              // in five tries
    bool at_full_cooling = false; // the chip, whatever its reads said
};

void PrintTo(const Unconfirmed_Case &c, std::ostream *os) {
    *os << c.name;
}

class FailsafeUnconfirmed : public Failsafe,
                            public ::testing::WithParamInterface<Unconfirmed_Case> {};

// Five tries within about a second, then the failure says what the chip
// showed, and the exit status is 1; EXTCLK is never written.
TEST_P(FailsafeUnconfirmed, SaysWhatTheChipShowedAndExits1) {
    const Unconfirmed_Case &c = GetParam();
    c.set_up();
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(fake_layers::counts.register_writes, c.writes);
    EXPECT_EQ(Calls_Of(Kind::DELAY_MS).size(), 4u);
    for (const Layer_Call &write : Calls_Of(Kind::WRITE_REG8)) {
        if (write.reg == golden::MODE1) {
            EXPECT_EQ(write.value & 0x4E, 0); // neither EXTCLK nor SUB1 to SUB3
        }
    }
    if (c.at_full_cooling) {
        Expect_Full_Cooling_On_A_Running_Chip();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FailsafeUnconfirmed,
    ::testing::Values(
        Unconfirmed_Case{"EveryWriteFails",
                         [] {
                             fake_layers::failing_write = 1;
                             fake_layers::failing_writes = EVERY_ONE_ON;
                         },
                         "coolboard-failsafe: the fan is not at full speed: MODE1 0x00 (running), "
                         "fan channel 7 0x00 0x00 0xCC 0x08\n",
                         20 + 4 * 26},
        Unconfirmed_Case{"EveryReadFails", [] { fake_layers::read_result = -1; },
                         "coolboard-failsafe: the PCA9685 cannot be read back, the fan may not be "
                         "at full speed: Remote I/O error\n",
                         5 * 26},
        // Only a power cycle clears it.
        Unconfirmed_Case{"ExtclkLatched",
                         [] { PCA9685_Write(fake_layers::chip, golden::MODE1, 0x40); },
                         "coolboard-failsafe: the fan is not at full speed: MODE1 0x40 (EXTCLK "
                         "latched: no clock until the board is powered off), fan channel 7 0x00 "
                         "0x00 0xFF 0x0F\n",
                         5 * 26},
        // Reads that come back wrong show no success, and latch nothing.
        Unconfirmed_Case{"ReadsComeBack0xFF", [] { fake_layers::read_result = 0xFF; },
                         "coolboard-failsafe: the fan is not at full speed: MODE1 0xFF (EXTCLK "
                         "latched: no clock until the board is powered off), fan channel 7 0xFF "
                         "0xFF 0xFF 0xFF\n",
                         5 * 26},
        // A chip asleep whose every read answers 0x00 seems to run, so the
        // first try skips the set-up; the next set it up, and the fan runs at
        // full, though no read-back can show it.
        Unconfirmed_Case{"AsleepAndEveryRead0x00",
                         [] {
                             fake_layers::chip = PCA9685_Power_On();
                             fake_layers::read_result = 0x00;
                         },
                         "coolboard-failsafe: the fan is not at full speed: MODE1 0x00 (running), "
                         "fan channel 7 0x00 0x00 0x00 0x00\n",
                         20 + 4 * 26, true},
        // The fan is at full speed from the first try, the bar never.
        Unconfirmed_Case{"BarWritesFail",
                         [] {
                             fake_layers::failing_write = 5;
                             fake_layers::failing_writes = EVERY_ONE_ON;
                         },
                         "coolboard-failsafe: register write failed, the bar may not be at 100 %: "
                         "Remote I/O error\n",
                         20 + 4 * 26}),
    [](const auto &info) { return std::string(info.param.name); });

// One read-back of MODE1 that shows the chip asleep or restarting, on a chip
// that runs, is read again and not believed: the first try succeeds.
TEST_F(Failsafe, OneOddReadBackOfMode1IsReadAgain) {
    for (const uint8_t odd : {0x11, 0x91, 0x40, 0xFF}) {
        SCOPED_TRACE(odd);
        fake_layers::Reset();
        Cool_Cycle_Chip();
        fake_layers::corrupt_read = fake_layers::Corrupt_Read{2, odd};
        const Outcome outcome = Run_With_Capture();
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, DONE);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(fake_layers::counts.register_writes, 20u);
        EXPECT_EQ(fake_layers::counts.register_reads, 1u + 1 + 1 + 4);
        Expect_Full_Cooling_On_A_Running_Chip();
    }
}

// wiringPi's own library returns -1 where the project's layer exits itself.
TEST_F(Failsafe, DeviceThatDoesNotOpenExits1) {
    fake_layers::i2c_setup_result = -1;
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "coolboard-failsafe: Unable to open I2C device: No such file or directory\n");
    EXPECT_EQ(fake_layers::counts.register_writes, 0u);
    EXPECT_EQ(fake_layers::chip.bytes, before_.bytes);
}

} // namespace
