// coolboard-failsafe on a fake of the I2C layer of its own, which records every
// register write and can fail one of them as a chip that does not answer does.
#include "console_capture.h"
#include "failsafe.h"
#include "pca9685.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <wiringPi.h>
#include <wiringPiI2C.h>

namespace {

constexpr int HANDLE = 3;

struct Write {
    int fd;
    int reg;
    int value;
    size_t console_bytes; // printed before the write
    bool operator==(const Write &) const = default;
};

struct Fake_Bus {
    int setup_calls = 0;
    int opened_address = -1;
    int open_result = HANDLE;
    size_t failing_write = 0; // 1 for the first write; 0: none fails
    std::vector<Write> writes;
    int other_calls = 0; // reads and pauses: failsafe makes none
};

Fake_Bus bus;

} // namespace

extern "C" {

int wiringPiSetup(void) {
    ++bus.setup_calls;
    return 0;
}

int wiringPiI2CSetup(const int devId) {
    bus.opened_address = devId;
    if (bus.open_result < 0) {
        errno = ENOENT;
    }
    return bus.open_result;
}

int wiringPiI2CReadReg8(int, int) {
    ++bus.other_calls;
    return 0;
}

int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    bus.writes.push_back({fd, reg, data, Console_Capture::Bytes_So_Far()});
    if (bus.writes.size() == bus.failing_write) {
        errno = EREMOTEIO; // the chip did not acknowledge
        return -1;
    }
    return 0;
}

void delayMicroseconds(unsigned int) {
    ++bus.other_calls;
}

} // extern "C"

namespace {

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

// Channel 7 at speed 100, (0, 4095), then channels 3 to 6 held off by the
// full-off flag, as the bar shows 100 %; the line comes after the writes.
const std::vector<Write> FULL_COOLING{
    {HANDLE, 34, 0x00, 0}, {HANDLE, 35, 0x00, 0}, {HANDLE, 36, 0xFF, 0}, {HANDLE, 37, 0x0F, 0},
    {HANDLE, 18, 0x00, 0}, {HANDLE, 19, 0x00, 0}, {HANDLE, 20, 0x00, 0}, {HANDLE, 21, 0x10, 0},
    {HANDLE, 22, 0x00, 0}, {HANDLE, 23, 0x00, 0}, {HANDLE, 24, 0x00, 0}, {HANDLE, 25, 0x10, 0},
    {HANDLE, 26, 0x00, 0}, {HANDLE, 27, 0x00, 0}, {HANDLE, 28, 0x00, 0}, {HANDLE, 29, 0x10, 0},
    {HANDLE, 30, 0x00, 0}, {HANDLE, 31, 0x00, 0}, {HANDLE, 32, 0x00, 0}, {HANDLE, 33, 0x10, 0},
};

class Failsafe : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = Fake_Bus{};
        i2c_fd = 0;
    }
};

// The 20 channel writes of level 5 and nothing else: no MODE1, PRE_SCALE or
// MODE2, no read, no pause, no dev_addr line.
TEST_F(Failsafe, WritesFullCoolingThenSaysSo) {
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(bus.setup_calls, 1);
    EXPECT_EQ(bus.opened_address, 0x7F);
    EXPECT_EQ(bus.writes, FULL_COOLING);
    EXPECT_EQ(bus.other_calls, 0);
    EXPECT_EQ(outcome.out, "coolboard-failsafe: fan at full speed, bar at 100 %\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

class Failsafe_Failing_Write : public Failsafe, public ::testing::WithParamInterface<size_t> {};

// Every write is still made; the failure is said on standard error, not as success.
TEST_P(Failsafe_Failing_Write, WritesAllSaysWhyAndExits1) {
    bus.failing_write = GetParam();
    const Outcome outcome = Run_With_Capture();
    EXPECT_EQ(bus.writes, FULL_COOLING);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "coolboard-failsafe: register write failed, the fan may not be at "
                           "full speed: Remote I/O error\n");
    EXPECT_EQ(outcome.status, 1);
}

// The fan's first and last write, the bar's first and last.
INSTANTIATE_TEST_SUITE_P(Writes, Failsafe_Failing_Write, ::testing::Values(1, 4, 5, 20),
                         [](const auto &info) { return "write" + std::to_string(info.param); });

// wiringPi's own library returns -1 where the project's layer exits itself.
TEST_F(Failsafe, DeviceThatDoesNotOpenExits1) {
    bus.open_result = -1;
    const Outcome outcome = Run_With_Capture();
    EXPECT_TRUE(bus.writes.empty());
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "coolboard-failsafe: Unable to open I2C device: No such file or directory\n");
    EXPECT_EQ(outcome.status, 1);
}

} // namespace
