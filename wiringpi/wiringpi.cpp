/*
 * Gives C programs wiringPi's I2C and delay calls on top of the kernel's i2c-dev interface.
 * wiringPiI2CSetup picks the bus from the board revision, opens it and binds it to one device
 * address; the register calls take the descriptor it returns. The caller owns that descriptor,
 * since nothing here closes it. A failed set-up ends the process, while a failed register access
 * returns -1.
 */
#include "wiringPi.h"
#include "i2c_dev.h"
#include "journal_line.h"
#include "monotonic_sleep.h"
#include "pi_board.h"
#include "wiringPiI2C.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int Smbus_Access(int fd, __u8 read_write, int command, i2c_smbus_data *data) {
    i2c_smbus_ioctl_data args{};
    args.read_write = read_write;
    args.command = static_cast<__u8>(command);
    args.size = I2C_SMBUS_BYTE_DATA;
    args.data = data;
    return ioctl(fd, I2C_SMBUS, &args);
}

} // namespace

const char *I2C_Bus_Device(const char *cpuinfo_path) {
    const auto revision = Pi_Read_Revision(cpuinfo_path);
    // Without a readable revision the board counts as one with bus 1.
    return revision && Pi_Header_I2C_On_Bus_0(*revision) ? "/dev/i2c-0" : "/dev/i2c-1";
}

int I2C_Open_Device(const char *bus_device, int address) {
    const int fd = open(bus_device, O_RDWR);
    if (fd < 0) {
        Say_Line(LOG_ERR, "Unable to open I2C device: %s", std::strerror(errno));
        std::exit(EXIT_FAILURE);
    }
    if (ioctl(fd, I2C_SLAVE, address) < 0) {
        Say_Line(LOG_ERR, "Unable to select I2C device: %s", std::strerror(errno));
        std::exit(EXIT_FAILURE);
    }
    return fd;
}

extern "C" {

// The I2C calls need no set-up of their own.
int wiringPiSetup(void) {
    return 0;
}

int wiringPiI2CSetup(const int devId) {
    return I2C_Open_Device(I2C_Bus_Device(PI_CPUINFO_PATH), devId);
}

int wiringPiI2CReadReg8(int fd, int reg) {
    i2c_smbus_data data{};
    if (Smbus_Access(fd, I2C_SMBUS_READ, reg, &data) < 0) {
        // Outside the 0 to 255 a register can hold, so failure stays distinct.
        return -1;
    }
    return data.byte;
}

int wiringPiI2CWriteReg8(int fd, int reg, int value) {
    i2c_smbus_data data{};
    data.byte = static_cast<__u8>(value);
    return Smbus_Access(fd, I2C_SMBUS_WRITE, reg, &data);
}

void delay(unsigned int howLong) {
    // The nanoseconds must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
    Sleep_For({static_cast<time_t>(howLong / 1000), static_cast<long>(howLong % 1000) * 1000000L});
}

void delayMicroseconds(unsigned int howLong) {
    Sleep_For(
        {static_cast<time_t>(howLong / 1000000), static_cast<long>(howLong % 1000000) * 1000L});
}

} // extern "C"
