// coolboard-failsafe on the emulated chip: full cooling and nothing else, or
// a failure said as one.
#include "chip_view.h"
#include "console_capture.h"
#include "failsafe.h"
#include "fake_layers.h"
#include "golden.h"
#include "pca9685.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Kind = Layer_Call::Kind;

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

// The chip as a cool cycle left it: the fan at 40 %, the bar off, dimmed, on, on.
class Failsafe : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
        const Level &cool = golden::LEVELS[0];
        for (size_t i = 0; i < cool.board.registers.size(); ++i) {
            fake_layers::chip.bytes[golden::LED3_ON_L + i] = cool.board.registers[i];
        }
        before_ = fake_layers::chip;
        fake_layers::record_calls = true;
        i2c_fd = 0;
    }

    std::vector<Layer_Call> Writes_Logged() const {
        std::vector<Layer_Call> writes;
        for (const Layer_Call &call : fake_layers::calls) {
            if (call.kind == Kind::WRITE_REG8) {
                writes.push_back(call);
            }
        }
        return writes;
    }

    PCA9685_Registers before_{};
};

// The hottest level's 20 channel writes in the loop's order and nothing else:
// no MODE1, PRE_SCALE or MODE2, no read, no pause, no dev_addr line; the
// line comes after the writes.
TEST_F(Failsafe, WritesFullCoolingThenSaysSo) {
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "coolboard-failsafe: fan at full speed, bar at 100 %\n");
    EXPECT_EQ(outcome.err, "");

    const Level &hottest = golden::LEVELS[4];
    EXPECT_EQ(Fan_Board_Of(fake_layers::chip), hottest.board);
    PCA9685_Registers expected = before_;
    for (size_t i = 0; i < hottest.board.registers.size(); ++i) {
        expected.bytes[golden::LED3_ON_L + i] = hottest.board.registers[i];
    }
    EXPECT_EQ(Changed_Registers(before_, fake_layers::chip), Changed_Registers(before_, expected));

    ASSERT_GE(fake_layers::calls.size(), 2u);
    EXPECT_EQ(fake_layers::calls[0].kind, Kind::SETUP);
    EXPECT_EQ(fake_layers::calls[1], (Layer_Call{Kind::I2C_SETUP, golden::PCA9685_ADDRESS}));
    const auto writes = Writes_Logged();
    EXPECT_EQ(writes.size() + 2, fake_layers::calls.size()) << "only writes after the set-up";
    std::vector<Register_Write> written;
    for (const Layer_Call &write : writes) {
        EXPECT_EQ(write.fd, fake_layers::HANDLE);
        EXPECT_EQ(write.console_bytes, 0u);
        written.push_back({static_cast<uint8_t>(write.reg), static_cast<uint8_t>(write.value)});
    }
    EXPECT_EQ(written, Cycle_Writes_In_Order(hottest));
}

class Failsafe_Failing_Write : public Failsafe, public ::testing::WithParamInterface<uint64_t> {};

// Every write is still made; the failure is said on standard error, not as success.
TEST_P(Failsafe_Failing_Write, WritesAllSaysWhyAndExits1) {
    fake_layers::failing_write = GetParam();
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "coolboard-failsafe: register write failed, the fan may not be at "
                           "full speed: Remote I/O error\n");
    EXPECT_EQ(fake_layers::counts.register_writes, 20u);
}

// The fan's first and last write, the bar's first and last.
INSTANTIATE_TEST_SUITE_P(Writes, Failsafe_Failing_Write, ::testing::Values(1, 4, 5, 20),
                         [](const auto &info) { return "write" + std::to_string(info.param); });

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
