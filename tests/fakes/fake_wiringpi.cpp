/*
 * Stands in for wiringPi at link time, turning its calls into reads and writes of the emulated
 * chip's registers. Each transfer is counted before its outcome is decided, so fault numbers
 * starting at 1 compare directly with the counters. Pauses return at once, after running the
 * test's hook.
 */
#include "fake_layers.h"

#include <cerrno>

#include <wiringPi.h>
#include <wiringPiI2C.h>

using fake_layers::counts;
using fake_layers::Log;
using Kind = Layer_Call::Kind;

namespace {

int Chip_Write(int fd, int reg, int data) {
    if (!fake_layers::chip_on_bus) {
        return 0;
    }
    const std::optional<uint64_t> &failing = fake_layers::failing_write;
    // With failing_write 12 and failing_writes 2, writes 12 and 13 fail (differences 0 and 1) and
    // 14 goes through. The first test keeps the unsigned subtraction from wrapping; a sum could
    // overflow when failing_writes is UINT64_MAX.
    if (failing && counts.register_writes >= *failing &&
        counts.register_writes - *failing < fake_layers::failing_writes) {
        errno = fake_layers::write_error;
        return -1;
    }
    if (fd != fake_layers::HANDLE) {
        return -1;
    }
    // One byte goes on the bus, the value's low 8 bits.
    PCA9685_Write(fake_layers::chip, static_cast<uint8_t>(reg), static_cast<uint8_t>(data));
    return 0;
}

// Out of line, so that a write with the log off costs next to nothing: the
// benchmark's cycle driver counts these instructions with the program's.
[[gnu::noinline]] int Logged_Write(int fd, int reg, int data) {
    fake_layers::Record(Kind::WRITE_REG8, fd, reg, data);
    return Chip_Write(fd, reg, data);
}

} // namespace

extern "C" {

int wiringPiSetup(void) {
    Log(Kind::SETUP);
    return 0;
}

int wiringPiI2CSetup(const int devId) {
    Log(Kind::I2C_SETUP, devId);
    if (fake_layers::i2c_setup_result < 0) {
        errno = ENOENT;
    }
    return fake_layers::i2c_setup_result;
}

int wiringPiI2CReadReg8(int fd, int reg) {
    ++counts.register_reads;
    Log(Kind::READ_REG8, fd, reg);
    if (!fake_layers::chip_on_bus) {
        return 0;
    }
    if (fd != fake_layers::HANDLE) {
        return -1;
    }
    // An empty optional equals no number, so no separate check is needed. This fault wins over
    // corrupt_read, which wins over the fixed results below.
    if (fake_layers::failing_read == counts.register_reads) {
        errno = fake_layers::write_error;
        return -1;
    }
    if (fake_layers::corrupt_read && fake_layers::corrupt_read->number == counts.register_reads) {
        return fake_layers::corrupt_read->byte;
    }
    const std::optional<int> &result = reg == PCA9685_MODE1 && fake_layers::mode1_result
                                           ? fake_layers::mode1_result
                                           : fake_layers::read_result;
    if (result) {
        if (*result < 0) {
            errno = fake_layers::write_error;
        }
        return *result;
    }
    // Copied before the hook runs, so a register the hook changes shows only from the next read.
    const uint8_t byte = fake_layers::chip.bytes[static_cast<uint8_t>(reg)];
    if (fake_layers::after_read) {
        fake_layers::after_read(reg);
    }
    return byte;
}

int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    ++counts.register_writes;
    if (fake_layers::record_calls) {
        return Logged_Write(fd, reg, data);
    }
    return Chip_Write(fd, reg, data);
}

void delay(unsigned int howLong) {
    // Counted first, so the hook sees the number of the cycle just ended.
    ++counts.pauses;
    Log(Kind::DELAY_MS, 0, static_cast<int>(howLong));
    if (fake_layers::on_pause) {
        fake_layers::on_pause();
    }
}

void delayMicroseconds(unsigned int howLong) {
    Log(Kind::DELAY_US, 0, static_cast<int>(howLong));
}

} // extern "C"
