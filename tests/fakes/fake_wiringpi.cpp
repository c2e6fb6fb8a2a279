#include "fake_layers.h"

#include <wiringPi.h>
#include <wiringPiI2C.h>

using fake_layers::Record;

extern "C" {

int wiringPiSetup(void) {
    Record(Layer_Call::SETUP);
    return 0;
}

int wiringPiI2CSetup(const int devId) {
    Record(Layer_Call::I2C_SETUP, devId);
    return fake_layers::HANDLE;
}

int wiringPiI2CReadReg8(int fd, int reg) {
    Record(Layer_Call::READ_REG8, fd, reg);
    return reg == 0x00 ? fake_layers::mode1_read_value : 0;
}

int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    Record(Layer_Call::WRITE_REG8, fd, reg, data);
    return 0;
}

void delay(unsigned int howLong) {
    Record(Layer_Call::DELAY_MS, 0, static_cast<int>(howLong));
    if (fake_layers::on_delay) {
        fake_layers::on_delay(howLong);
    }
}

void delayMicroseconds(unsigned int howLong) {
    Record(Layer_Call::DELAY_US, 0, static_cast<int>(howLong));
}

} // extern "C"
