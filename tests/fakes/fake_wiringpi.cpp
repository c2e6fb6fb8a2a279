#include "fake_wiringpi.h"
#include "console_capture.h"

#include <wiringPi.h>
#include <wiringPiI2C.h>

namespace fake_wiringpi {

std::vector<Layer_Call> calls;
int mode1_read_value = 0;
std::function<void(unsigned)> on_delay;

void Reset() {
    calls.clear();
    mode1_read_value = 0;
    on_delay = nullptr;
}

std::vector<Register_Write> Writes_From(size_t first_call) {
    std::vector<Register_Write> writes;
    for (size_t i = first_call; i < calls.size(); ++i) {
        if (calls[i].kind == Layer_Call::WRITE_REG8) {
            writes.push_back({calls[i].reg, calls[i].value});
        }
    }
    return writes;
}

} // namespace fake_wiringpi

namespace {

void Record(Layer_Call::Kind kind, int fd, int reg, int value) {
    fake_wiringpi::calls.push_back({kind, fd, reg, value, Console_Capture::Bytes_So_Far()});
}

} // namespace

extern "C" {

int wiringPiSetup(void) {
    Record(Layer_Call::SETUP, 0, 0, 0);
    return 0;
}

int wiringPiI2CSetup(const int devId) {
    Record(Layer_Call::I2C_SETUP, devId, 0, 0);
    return fake_wiringpi::HANDLE;
}

int wiringPiI2CReadReg8(int fd, int reg) {
    Record(Layer_Call::READ_REG8, fd, reg, 0);
    return reg == 0x00 ? fake_wiringpi::mode1_read_value : 0;
}

int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    Record(Layer_Call::WRITE_REG8, fd, reg, data);
    return 0;
}

void delay(unsigned int howLong) {
    Record(Layer_Call::DELAY_MS, 0, static_cast<int>(howLong), 0);
    if (fake_wiringpi::on_delay) {
        fake_wiringpi::on_delay(howLong);
    }
}

void delayMicroseconds(unsigned int howLong) {
    Record(Layer_Call::DELAY_US, 0, static_cast<int>(howLong), 0);
}

} // extern "C"
