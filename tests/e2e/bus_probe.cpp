// Talks to /dev/i2c-1 the way other programs might, to see the emulated bus
// answer what the real program never asks: one line per request, its result
// and errno.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

void Report(const char *what, int result) {
    std::printf("%s %d %d\n", what, result, result < 0 ? errno : 0);
}

int Smbus(int fd, char read_write, int size, i2c_smbus_data *data) {
    i2c_smbus_ioctl_data args{};
    args.read_write = read_write;
    args.command = 0x00;
    args.size = size;
    args.data = data;
    return ioctl(fd, I2C_SMBUS, &args);
}

} // namespace

int main() {
    const int fd = open("/dev/i2c-1", O_RDWR);
    i2c_smbus_data data{};
    unsigned long funcs = 0;
    Report("funcs", ioctl(fd, I2C_FUNCS, &funcs));
    std::printf("byte-data %d\n", (funcs & I2C_FUNC_SMBUS_BYTE_DATA) == I2C_FUNC_SMBUS_BYTE_DATA);
    Report("address-0x40", ioctl(fd, I2C_SLAVE, 0x40));
    Report("read-at-0x40", Smbus(fd, I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, &data));
    Report("address-0x80", ioctl(fd, I2C_SLAVE, 0x80));
    Report("address-0x7f", ioctl(fd, I2C_SLAVE, 0x7F));
    Report("word-read", Smbus(fd, I2C_SMBUS_READ, I2C_SMBUS_WORD_DATA, &data));
    Report("byte-read", Smbus(fd, I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, &data));
    std::printf("mode1 %d\n", data.byte);
    Report("other-request", ioctl(fd, I2C_TIMEOUT, 10));
    return 0;
}
