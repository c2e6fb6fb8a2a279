/*
 * Opens the bus, then repeats one attempt until the chip itself reads back as running with the fan
 * at full speed. Each attempt sets the chip up if needed, writes fan and bar, and reads the
 * registers into a Try; success needs both clean writes and a matching read-back. The last attempt
 * alone is kept, so the failure line describes that one. Register access goes through the global
 * i2c_fd, which must be open before the first try.
 */
#include "failsafe.h"
#include "journal_line.h"
#include "pca9685.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wiringPi.h>
#include <wiringPiI2C.h>

namespace {

constexpr int32_t FULL_SPEED = 100;
constexpr int TRIES = 5;
constexpr unsigned TRY_PAUSE_MS = 200;

// MODE1 and the fan channel's four registers, or the errno of the first read
// that failed.
struct Read_Back {
    // While this is not 0, mode1 and fan keep their zeros and say nothing about the chip.
    int error = 0;
    uint8_t mode1 = 0;
    std::array<uint8_t, 4> fan{};
};

struct Try {
    Bus_Writes writes;
    Read_Back chip;
};

// The fan channel's four registers as Set_Fan_Speed writes them at full speed.
std::array<uint8_t, 4> Fan_Full() {
    // At 100 % the pair is on 0, off 4095 (0x0FFF), so the bytes are 0x00, 0x00, 0xFF, 0x0F.
    const Tick_Pair full = Fan_Tick_Pair(FULL_SPEED);
    return {static_cast<uint8_t>(full.on & 0xFF), static_cast<uint8_t>(full.on >> 8),
            static_cast<uint8_t>(full.off & 0xFF), static_cast<uint8_t>(full.off >> 8)};
}

Read_Back Read_Chip() {
    Read_Back chip{};
    // MODE1 stays first and the fan registers keep this order: bytes 1 to 4 are compared with
    // Fan_Full as they come.
    std::array<int, 5> registers{PCA9685_MODE1, LEDn_ON_L(FAN_CHANNEL), LEDn_ON_H(FAN_CHANNEL),
                                 LEDn_OFF_L(FAN_CHANNEL), LEDn_OFF_H(FAN_CHANNEL)};
    std::array<uint8_t, 5> bytes{};
    for (size_t i = 0; i < registers.size(); ++i) {
        const int value = PCA9685_Read(registers[i]);
        if (value < 0) {
            chip.error = errno;
            return chip;
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
    chip.mode1 = bytes[0];
    std::copy(bytes.begin() + 1, bytes.end(), chip.fan.begin());
    return chip;
}

// The outputs have PWM with no restart pending, and the fan is at full speed.
bool Shows_Full_Speed(const Read_Back &chip) {
    return chip.error == 0 && PCA9685_Running(chip.mode1) && (chip.mode1 & MODE1_RESTART) == 0 &&
           chip.fan == Fan_Full();
}

Try Try_Full_Cooling() {
    Try attempt{};
    const int mode1 = PCA9685_Read(PCA9685_MODE1);
    // A running chip is not set up again, since that would put its oscillator to sleep for a
    // moment.
    if (mode1 < 0 || !PCA9685_Running(static_cast<uint8_t>(mode1))) {
        attempt.writes = PCA9685_Configure(FAN_BOARD_PWM_HZ);
    }
    attempt.writes += Set_Fan_And_Bar(FULL_SPEED);
    attempt.chip = Read_Chip();
    return attempt;
}

const char *Mode1_Meaning(uint8_t mode1) {
    // Tested before SLEEP: with both bits set, the line names the one that a new set-up cannot
    // clear.
    if ((mode1 & MODE1_EXTCLK) != 0) {
        return "EXTCLK latched: no clock until the board is powered off";
    }
    if ((mode1 & MODE1_SLEEP) != 0) {
        return "SLEEP: the oscillator is off";
    }
    return (mode1 & MODE1_RESTART) != 0 ? "RESTART pending" : "running";
}

// What the last try met, as one line on standard error.
void Say_Failure(const Try &attempt) {
    const Read_Back &chip = attempt.chip;
    if (chip.error != 0) {
        Say_Line(LOG_ERR,
                 "coolboard-failsafe: the PCA9685 cannot be read back, the fan may not be at "
                 "full speed: %s",
                 std::strerror(chip.error));
    } else if (!Shows_Full_Speed(chip)) {
        Say_Line(LOG_ERR,
                 "coolboard-failsafe: the fan is not at full speed: MODE1 0x%02X (%s), fan "
                 "channel %d 0x%02X 0x%02X 0x%02X 0x%02X",
                 chip.mode1, Mode1_Meaning(chip.mode1), FAN_CHANNEL, chip.fan[0], chip.fan[1],
                 chip.fan[2], chip.fan[3]);
    } else {
        // The caller comes here only after a failed try, so a good read-back means that a write
        // failed and first_error is set.
        Say_Line(LOG_ERR,
                 "coolboard-failsafe: register write failed, the bar may not be at 100 %%: %s",
                 std::strerror(attempt.writes.first_error));
    }
}

} // namespace

int Run_Failsafe() {
    wiringPiSetup();
    // This repo's wiringPi layer exits 1 itself on failure; stock wiringPi
    // returns -1.
    i2c_fd = wiringPiI2CSetup(PCA9685_ADDRESS);
    if (i2c_fd < 0) {
        Say_Line(LOG_ERR, "coolboard-failsafe: Unable to open I2C device: %s",
                 std::strerror(errno));
        return EXIT_FAILURE;
    }
    Try attempt{};
    for (int i = 0; i < TRIES; ++i) {
        if (i > 0) {
            delay(TRY_PAUSE_MS);
        }
        attempt = Try_Full_Cooling();
        if (attempt.writes.failed == 0 && Shows_Full_Speed(attempt.chip)) {
            std::puts("coolboard-failsafe: fan at full speed, bar at 100 %");
            return EXIT_SUCCESS;
        }
    }
    Say_Failure(attempt);
    return EXIT_FAILURE;
}
