// The emulated controller's MODE1 as the datasheet has it: SLEEP stops the
// oscillator, EXTCLK is sticky, RESTART shows a pending restart; and what
// the outputs do with each.
#include "pca9685_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint8_t MODE1 = 0x00;
constexpr uint8_t MODE2 = 0x01;
constexpr uint8_t PRE_SCALE = 0xFE;
constexpr uint8_t LED7_OFF_L = 36;

constexpr char EXTCLK[] = "EXTCLK latched with no external clock";
constexpr char SLEEP[] = "MODE1 SLEEP, the oscillator is off";
constexpr char RESTART[] = "RESTART pending, the outputs wait for a restart";

// One write and what MODE1 reads and why the outputs have no PWM after it.
struct Step {
    uint8_t reg;
    uint8_t value;
    uint8_t mode1;
    const char *no_pwm; // nullptr: the outputs run
};

struct Mode1_Case {
    const char *name;
    bool fan_running; // channel 7 at (0, 2252), MODE1 0x00; else as at power-on
    std::vector<Step> steps;
    double fan_share; // channel 7's output at the end
};

void PrintTo(const Mode1_Case &c, std::ostream *os) {
    *os << c.name;
}

class Mode1Writes : public testing::TestWithParam<Mode1_Case> {};

TEST_P(Mode1Writes, ReadBackAndOutputsAfterEachWrite) {
    const Mode1_Case &c = GetParam();
    PCA9685_Registers chip = PCA9685_Power_On();
    if (c.fan_running) {
        chip.bytes[MODE1] = 0x00;
        chip.bytes[34] = 0x00;
        chip.bytes[35] = 0x00;
        chip.bytes[36] = 0xCC;
        chip.bytes[37] = 0x08;
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        SCOPED_TRACE("write " + std::to_string(i + 1));
        PCA9685_Write(chip, step.reg, step.value);
        EXPECT_EQ(chip.bytes[MODE1], step.mode1);
        const char *no_pwm = PCA9685_No_PWM(chip);
        EXPECT_EQ(no_pwm == nullptr ? "" : std::string(no_pwm),
                  step.no_pwm == nullptr ? "" : std::string(step.no_pwm));
    }
    EXPECT_DOUBLE_EQ(PCA9685_Output_Share(chip, 7), c.fan_share);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Mode1Writes,
    testing::Values(
        // The program's start-up when MODE1 reads back 0x00: every channel is
        // held off at power-on, so the sleep makes no restart pending and the
        // RESTART write finds nothing to restart.
        Mode1_Case{"StartUpFromPowerOn",
                   false,
                   {{MODE1, 0x00, 0x00, nullptr},
                    {MODE1, 0x10, 0x10, SLEEP},
                    {PRE_SCALE, 60, 0x10, SLEEP},
                    {MODE1, 0x00, 0x00, nullptr},
                    {MODE1, 0x80, 0x00, nullptr},
                    {MODE2, 0x04, 0x00, nullptr}},
                   0.0},
        // The same on a chip whose fan runs, as at a restart of the program:
        // the sleep makes a restart pending, which holds the outputs off once
        // awake until RESTART is written.
        Mode1_Case{"StartUpOnARunningChip",
                   true,
                   {{MODE1, 0x00, 0x00, nullptr},
                    {MODE1, 0x10, 0x90, SLEEP},
                    {PRE_SCALE, 60, 0x90, SLEEP},
                    {MODE1, 0x00, 0x80, RESTART},
                    {MODE1, 0x80, 0x00, nullptr},
                    {MODE2, 0x04, 0x00, nullptr}},
                   2252 / 4096.0},
        // A failed MODE1 read taken as 0xFF: 0x7F puts the chip to sleep and
        // latches EXTCLK; the RESTART writes find it asleep. A board with no
        // clock on EXTCLK has no PWM from then on, awake or not.
        Mode1_Case{"FailedReadTakenAs0xFF",
                   true,
                   {{MODE1, 0x00, 0x00, nullptr},
                    {MODE1, 0x7F, 0xFF, EXTCLK},
                    {PRE_SCALE, 60, 0xFF, EXTCLK},
                    {MODE1, 0xFF, 0xFF, EXTCLK},
                    {MODE1, 0xFF, 0xFF, EXTCLK},
                    {MODE2, 0x04, 0xFF, EXTCLK},
                    {MODE1, 0x00, 0xC0, EXTCLK},
                    {LED7_OFF_L, 0xCC, 0x40, EXTCLK}},
                   0.0},
        // EXTCLK set the datasheet's way, SLEEP first, then both: it stays.
        Mode1_Case{"ExtclkIsSticky",
                   false,
                   {{MODE1, 0x10, 0x10, SLEEP},
                    {MODE1, 0x50, 0x50, EXTCLK},
                    {MODE1, 0x10, 0x50, EXTCLK},
                    {MODE1, 0x00, 0x40, EXTCLK}},
                   0.0},
        // RESTART in the same write that clears SLEEP restarts nothing: the
        // oscillator has to run first.
        Mode1_Case{"RestartNeedsSleepClearBefore",
                   true,
                   {{MODE1, 0x10, 0x90, SLEEP},
                    {MODE1, 0x80, 0x80, RESTART},
                    {MODE1, 0x80, 0x00, nullptr}},
                   2252 / 4096.0},
        // Writing a channel register ends a pending restart as well.
        Mode1_Case{"ChannelWriteEndsAPendingRestart",
                   true,
                   {{MODE1, 0x10, 0x90, SLEEP},
                    {MODE1, 0x00, 0x80, RESTART},
                    {LED7_OFF_L, 0xCC, 0x00, nullptr}},
                   2252 / 4096.0},
        // Asleep the outputs are off whatever the channels hold.
        Mode1_Case{"AsleepEveryOutputIsOff",
                   true,
                   {{MODE1, 0x11, 0x91, SLEEP}, {LED7_OFF_L, 0xCC, 0x11, SLEEP}},
                   0.0}),
    [](const testing::TestParamInfo<Mode1_Case> &info) { return std::string(info.param.name); });

TEST(Controller, PowerCycleClearsALatchedExtclk) {
    PCA9685_Registers chip = PCA9685_Power_On();
    PCA9685_Write(chip, MODE1, 0x50);
    PCA9685_Write(chip, MODE1, 0x00);
    EXPECT_STREQ(PCA9685_No_PWM(chip), EXTCLK);
    chip = PCA9685_Power_On();
    PCA9685_Write(chip, MODE1, 0x00);
    EXPECT_EQ(PCA9685_No_PWM(chip), nullptr);
    EXPECT_EQ(chip.bytes[MODE1], 0x00);
}

} // namespace
