#include "failsafe.h"
#include "journal_line.h"
#include "pca9685.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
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
    int pre_scale = -1; // as read after a set-up; -1 with none, or a failed read
    Read_Back chip;
};

// The fan channel's four registers as Set_Fan_Speed writes them at full speed.
std::array<uint8_t, 4> Fan_Full() {
    // At 100 % the pair is on 0, off 4095 (0x0FFF), so the bytes are 0x00, 0x00, 0xFF, 0x0F.
    const Tick_Pair full = Fan_Tick_Pair(FULL_SPEED);
    return {static_cast<uint8_t>(full.on & 0xFF), static_cast<uint8_t>(full.on >> 8),
            static_cast<uint8_t>(full.off & 0xFF), static_cast<uint8_t>(full.off >> 8)};
}

// A MODE1 that says the outputs have no PWM, or a restart pending, is read
// again before it is believed: one corrupt read is not the chip.
int Read_Mode1() {
    const int mode1 = PCA9685_Read(PCA9685_MODE1);
    if (mode1 < 0 || PCA9685_Has_PWM(static_cast<uint8_t>(mode1))) {
        return mode1;
    }
    return PCA9685_Read(PCA9685_MODE1);
}

Read_Back Read_Chip() {
    Read_Back chip{};
    std::array<int, 5> registers{PCA9685_MODE1, LEDn_ON_L(FAN_CHANNEL), LEDn_ON_H(FAN_CHANNEL),
                                 LEDn_OFF_L(FAN_CHANNEL), LEDn_OFF_H(FAN_CHANNEL)};
    std::array<uint8_t, 5> bytes{};
    for (size_t i = 0; i < registers.size(); ++i) {
        const int value = i == 0 ? Read_Mode1() : PCA9685_Read(registers[i]);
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
    return chip.error == 0 && PCA9685_Has_PWM(chip.mode1) && chip.fan == Fan_Full();
}

// PRE_SCALE as a set-up should leave it, or -1 where none was read.
bool Pre_Scale_Right(int pre_scale) {
    return pre_scale < 0 || pre_scale == PCA9685_Prescale(FAN_BOARD_PWM_HZ);
}

// The chip set up first when MODE1 shows it without PWM, and on every try
// after the first: a read-back or a PRE_SCALE that went wrong may have come
// from a reset inside the last set-up, or from reads that lie, such as a chip
// asleep that answers 0x00 to every read.
Try Try_Full_Cooling(bool set_up_first) {
    Try attempt{};
    const int mode1 = PCA9685_Read(PCA9685_MODE1);
    if (set_up_first || mode1 < 0 || !PCA9685_Running(static_cast<uint8_t>(mode1))) {
        const Chip_Set_Up set_up = PCA9685_Set_Up(FAN_BOARD_PWM_HZ);
        attempt.writes = set_up.writes;
        attempt.pre_scale = set_up.pre_scale;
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
    } else if (!Pre_Scale_Right(attempt.pre_scale)) {
        Say_Line(LOG_ERR,
                 "coolboard-failsafe: PRE_SCALE reads %d after the set-up, not %d: the fan is at "
                 "full speed at %.1f Hz, not %" PRIu32 " Hz",
                 attempt.pre_scale, PCA9685_Prescale(FAN_BOARD_PWM_HZ),
                 PCA9685_Pwm_Hz(attempt.pre_scale), FAN_BOARD_PWM_HZ);
    } else {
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
        attempt = Try_Full_Cooling(i > 0);
        if (attempt.writes.failed == 0 && Pre_Scale_Right(attempt.pre_scale) &&
            Shows_Full_Speed(attempt.chip)) {
            std::puts("coolboard-failsafe: fan at full speed, bar at 100 %");
            return EXIT_SUCCESS;
        }
    }
    Say_Failure(attempt);
    return EXIT_FAILURE;
}
