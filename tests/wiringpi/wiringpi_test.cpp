#include "i2c_dev.h"
#include "wiringPi.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace {

TEST(I2C_Bus_Device, OnlyTheFirstModelBUsesBus0) {
    const Temp_File rev1("Hardware\t: BCM2708\nRevision\t: 0003\n");
    const Temp_File rev1_voided("Revision\t: 1000002\n");
    const Temp_File rev2("Revision\t: 000e\n");
    const Temp_File pi4("Revision\t: c03114\n");
    const Temp_File pc("model name\t: x86\n");
    EXPECT_STREQ(I2C_Bus_Device(rev1.Path()), "/dev/i2c-0");
    EXPECT_STREQ(I2C_Bus_Device(rev1_voided.Path()), "/dev/i2c-0");
    EXPECT_STREQ(I2C_Bus_Device(rev2.Path()), "/dev/i2c-1");
    EXPECT_STREQ(I2C_Bus_Device(pi4.Path()), "/dev/i2c-1");
    EXPECT_STREQ(I2C_Bus_Device(pc.Path()), "/dev/i2c-1");
    EXPECT_STREQ(I2C_Bus_Device("/nonexistent/cpuinfo"), "/dev/i2c-1");
}

TEST(I2C_Open_Device, MissingBusExitsWithStatus1) {
    EXPECT_EXIT(I2C_Open_Device("/nonexistent/i2c-1", 0x7F), ::testing::ExitedWithCode(1),
                "^Unable to open I2C device: No such file or directory\n$");
}

TEST(I2C_Open_Device, DeviceThatCannotBeAddressedExitsWithStatus1) {
    // A plain file opens but takes no I2C_SLAVE request.
    const Temp_File file("");
    EXPECT_EXIT(I2C_Open_Device(file.Path(), 0x7F), ::testing::ExitedWithCode(1),
                "^Unable to open I2C device: Inappropriate ioctl for device\n$");
}

std::atomic<int> alarms{0};

void Count_Alarm(int) {
    ++alarms;
}

// Runs the pause with an alarm 10 ms into it; returns how long it lasted.
template <typename Pause> std::chrono::steady_clock::duration Interrupted(Pause pause) {
    const itimerval in_10_ms{{0, 0}, {0, 10000}};
    setitimer(ITIMER_REAL, &in_10_ms, nullptr);
    const auto start = std::chrono::steady_clock::now();
    pause();
    return std::chrono::steady_clock::now() - start;
}

// The alarm interrupts the sleep; the pause still lasts at least as long as
// asked (how much longer is up to the kernel, so only the lower bound counts).
TEST(Delay, SleepsOnAfterASignal) {
    using namespace std::chrono_literals;
    struct sigaction action {};
    action.sa_handler = Count_Alarm; // no SA_RESTART: the sleep returns EINTR
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    alarms = 0;

    EXPECT_GE(Interrupted([] { delay(40); }), 40ms);
    EXPECT_GE(Interrupted([] { delayMicroseconds(30000); }), 30ms);
    EXPECT_EQ(alarms, 2);
    sigaction(SIGALRM, &previous, nullptr);
}

} // namespace
