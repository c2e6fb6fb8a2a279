/*
 * Defines wiringPi's functions under their own names, so the linker binds callers to these; no
 * hardware is touched and delay() itself does not wait.
 */
#include "counting_wiringpi.h"

#include <wiringPi.h>
#include <wiringPiI2C.h>

namespace counting_wiringpi {

Counts counts;
void (*on_pause)(uint64_t pauses) = nullptr;

} // namespace counting_wiringpi

using counting_wiringpi::counts;

extern "C" {

int wiringPiSetup(void) {
    return 0;
}

int wiringPiI2CSetup(const int) {
    // Must not be negative, since wiringPi reports a failed setup as -1.
    return counting_wiringpi::HANDLE;
}

int wiringPiI2CReadReg8(int, int) {
    ++counts.register_reads;
    return 0;
}

int wiringPiI2CWriteReg8(int, int, int) {
    ++counts.register_writes;
    return 0;
}

void delay(unsigned int) {
    ++counts.pauses;
    if (counting_wiringpi::on_pause) {
        counting_wiringpi::on_pause(counts.pauses);
    }
}

void delayMicroseconds(unsigned int) {}

} // extern "C"
