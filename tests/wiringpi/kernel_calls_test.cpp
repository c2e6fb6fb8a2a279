// The layer's requests to the kernel, caught at link time (-Wl,--wrap): what
// each register access asks of i2c-dev, and how a pause sleeps.
#include "wiringPi.h"
#include "wiringPiI2C.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <vector>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

// The linker sends the layer's calls of ioctl to __wrap_ioctl at the end, and this name reaches
// the C library's own.
extern "C" int __real_ioctl(int fd, unsigned long request, ...);
extern "C" int __real_clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                                      timespec *remain);

namespace {

// A copy by value: the kernel's request holds only a pointer to its data, which need not outlive
// the call.
struct Smbus_Request {
    int fd;
    int read_write;
    int command;
    unsigned size;
    int byte; // the byte written, or 0 on a read
    bool operator==(const Smbus_Request &) const = default;
};

struct Sleep_Request {
    clockid_t clock;
    int flags;
    time_t seconds;
    long nanoseconds;
    bool operator==(const Sleep_Request &) const = default;
};

void PrintTo(const Sleep_Request &r, std::ostream *os) {
    *os << "clock " << r.clock << " flags " << r.flags << " " << r.seconds << " s " << r.nanoseconds
        << " ns";
}

void PrintTo(const Smbus_Request &r, std::ostream *os) {
    *os << "fd " << r.fd << (r.read_write == I2C_SMBUS_WRITE ? " write " : " read ") << r.command
        << " size " << r.size << " byte " << r.byte;
}

// While this is false both wrappers pass every call on to the real functions, so only what runs
// between SetUp and TearDown is recorded.
bool catching = false;
std::vector<Smbus_Request> smbus_requests;
int smbus_result = 0;
__u8 smbus_reply = 0;
std::vector<Sleep_Request> sleeps;
int sleep_error = 0; // what every sleep returns; 0: every other one is interrupted

class KernelCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        smbus_requests.clear();
        sleeps.clear();
        smbus_result = 0;
        smbus_reply = 0;
        sleep_error = 0;
        catching = true;
    }
    void TearDown() override {
        catching = false;
    }
};

TEST_F(KernelCalls, EachRegisterAccessIsOneSmbusByteDataTransfer) {
    smbus_reply = 0x91;
    EXPECT_EQ(wiringPiI2CReadReg8(5, 0x00), 0x91);
    EXPECT_EQ(wiringPiI2CWriteReg8(5, 0x25, 0x1CC), 0); // only the low 8 bits go out
    EXPECT_EQ(wiringPiI2CWriteReg8(5, 0xFE, 60), 0);
    // The read is expected with byte 0 although it returned 0x91: the reply is the call's output,
    // not part of the request.
    const std::vector<Smbus_Request> expected{
        {5, I2C_SMBUS_READ, 0x00, I2C_SMBUS_BYTE_DATA, 0},
        {5, I2C_SMBUS_WRITE, 0x25, I2C_SMBUS_BYTE_DATA, 0xCC},
        {5, I2C_SMBUS_WRITE, 0xFE, I2C_SMBUS_BYTE_DATA, 60},
    };
    EXPECT_EQ(smbus_requests, expected);
}

TEST_F(KernelCalls, FailedTransferGivesMinusOne) {
    // The reply byte stays 0, so a read that ignored the failed ioctl would return 0 here and not
    // -1.
    smbus_result = -1;
    EXPECT_EQ(wiringPiI2CReadReg8(5, 0x00), -1);
    EXPECT_EQ(wiringPiI2CWriteReg8(5, 0x00, 0x10), -1);
}

// The first sleep is cut short by a signal; the second asks for what remained.
TEST_F(KernelCalls, PauseSleepsOnWithTheRemainingTimeAfterASignal) {
    delay(1500);
    delayMicroseconds(200);
    // Flags 0 asks for a relative sleep, so a repeat must ask for the rest only. 1500 ms goes out
    // as 1 s and 500000000 ns, is cut at half, and 750000000 ns follow. The 200 us pause is the
    // third sleep, so it is cut as well and 100000 ns follow.
    const std::vector<Sleep_Request> expected{
        {CLOCK_MONOTONIC, 0, 1, 500000000},
        {CLOCK_MONOTONIC, 0, 0, 750000000},
        {CLOCK_MONOTONIC, 0, 0, 200000},
        {CLOCK_MONOTONIC, 0, 0, 100000},
    };
    EXPECT_EQ(sleeps, expected);
}

// A refused pause must not return as if it had slept: the loop would spin.
TEST_F(KernelCalls, RefusedPauseEndsTheProgramWithStatus1) {
    sleep_error = EPERM;
    // EXPECT_EXIT runs the pause in a child process, so the exit does not end the test program,
    // and the sleep recorded there does not reach this process's list.
    EXPECT_EXIT(delay(1000), ::testing::ExitedWithCode(1),
                "^Unable to pause: clock_nanosleep: Operation not permitted\n$");
    EXPECT_EXIT(delayMicroseconds(200), ::testing::ExitedWithCode(1),
                "^Unable to pause: clock_nanosleep: Operation not permitted\n$");
}

} // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    // Other requests go to the kernel even during a test; only SMBus transfers are faked.
    if (!catching || request != I2C_SMBUS) {
        return __real_ioctl(fd, request, argument);
    }
    auto *transfer = static_cast<i2c_smbus_ioctl_data *>(argument);
    const bool write = transfer->read_write == I2C_SMBUS_WRITE;
    smbus_requests.push_back({fd, transfer->read_write, transfer->command, transfer->size,
                              write ? transfer->data->byte : 0});
    // The reply is stored even when smbus_result reports a failure, so the result alone tells the
    // caller whether the byte counts.
    if (!write) {
        transfer->data->byte = smbus_reply;
    }
    return smbus_result;
}

// Every other sleep is interrupted half-way.
extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                                      timespec *remain) {
    if (!catching) {
        return __real_clock_nanosleep(clock, flags, request, remain);
    }
    sleeps.push_back({clock, flags, request->tv_sec, request->tv_nsec});
    // clock_nanosleep returns its error number directly and does not set errno, so the fake does
    // the same here and for EINTR below.
    if (sleep_error != 0) {
        return sleep_error;
    }
    // The list already includes this call, so its size is 1 at the first sleep: odd calls are
    // interrupted and even ones finish.
    if (sleeps.size() % 2 == 0) {
        return 0;
    }
    // Worked out in nanoseconds as a long long, as the product could overflow a 32-bit type. 1 s
    // and 500000000 ns make 1500000000, and half of it is split again into 0 s and 750000000 ns.
    const long long half = (request->tv_sec * 1000000000LL + request->tv_nsec) / 2;
    *remain = {static_cast<time_t>(half / 1000000000), static_cast<long>(half % 1000000000)};
    return EINTR;
}
