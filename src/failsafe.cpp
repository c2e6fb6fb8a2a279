#include "failsafe.h"
#include "pca9685.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wiringPi.h>
#include <wiringPiI2C.h>

namespace {

constexpr int32_t FULL_SPEED = 100;

} // namespace

int Run_Failsafe() {
    wiringPiSetup();
    // The project's layer reports a device it cannot open and exits with
    // status 1 itself; a layer that returns -1 instead is reported here.
    i2c_fd = wiringPiI2CSetup(PCA9685_ADDRESS);
    if (i2c_fd < 0) {
        std::fprintf(stderr, "coolboard-failsafe: Unable to open I2C device: %s\n",
                     std::strerror(errno));
        return EXIT_FAILURE;
    }
    // Every write is made, also after one has failed: each one that reaches
    // the chip brings the board nearer to full cooling.
    const int fan_error = Set_Fan_Speed(FULL_SPEED);
    const int bar_error = Show_Fan_Speed(FULL_SPEED);
    const int error = fan_error != 0 ? fan_error : bar_error;
    if (error != 0) {
        std::fprintf(stderr,
                     "coolboard-failsafe: register write failed, the fan may not be at full "
                     "speed: %s\n",
                     std::strerror(error));
        return EXIT_FAILURE;
    }
    std::puts("coolboard-failsafe: fan at full speed, bar at 100 %");
    return EXIT_SUCCESS;
}
