#include "control_loop.h"
#include "cooling_levels.h"
#include "journal_line.h"
#include "pca9685.h"
#include "service_notify.h"
#include "strip_settings.h"
#include "thermal_zone.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include <wiringPi.h>
#include <ws2811.h>

namespace {

constexpr unsigned int CYCLE_PAUSE_MS = 1000;

// The generator is never seeded: the colours follow rand's default sequence.
ws2811_led_t Random_Colour() {
    const ws2811_led_t red = static_cast<ws2811_led_t>(std::rand() % 256);
    const ws2811_led_t green = static_cast<ws2811_led_t>(std::rand() % 256);
    const ws2811_led_t blue = static_cast<ws2811_led_t>(std::rand() % 256);
    return red * 65536 + green * 256 + blue;
}

// LED 0 first: the order in which the random colours are drawn.
void Write_Colours(ws2811_channel_t &strip, const Cooling_Level &level) {
    for (ws2811_led_t &led : std::span(strip.leds, STRIP_LED_COUNT)) {
        led = level.colour ? *level.colour : Random_Colour();
    }
}

// A flaky bus counts as recovered only after this many clean cycles, so it is
// not reported on and off every cycle.
constexpr unsigned CLEAN_CYCLES_TO_RECOVER = 10;

// I2C write failures as reported so far.
struct Bus_Report {
    uint64_t failed = 0; // writes that failed since they started failing; 0: working
    unsigned clean_cycles = 0;
};

// Logs when writes start failing and, with the count, when they have worked for
// CLEAN_CYCLES_TO_RECOVER cycles; never per write. False on ENODEV: a removed
// adapter never comes back on this fd, so exit and let a restart reopen the bus.
bool Follow_Bus_Writes(Bus_Report &report, const Bus_Writes &writes) {
    if (writes.failed != 0 && writes.first_error == ENODEV) {
        Say_Line(LOG_ERR, "I2C adapter gone: %s; exiting so that a restart opens the bus again",
                 std::strerror(ENODEV));
        return false;
    }
    if (writes.failed != 0) {
        if (report.failed == 0) {
            Say_Line(LOG_WARNING, "I2C writes to the PCA9685 failing: %s",
                     std::strerror(writes.first_error));
        }
        report.failed += writes.failed;
        report.clean_cycles = 0;
    } else if (report.failed != 0 && ++report.clean_cycles == CLEAN_CYCLES_TO_RECOVER) {
        Say_Line(LOG_NOTICE,
                 "I2C writes to the PCA9685 work again, after %" PRIu64 " failed write%s",
                 report.failed, report.failed == 1 ? "" : "s");
        report = {};
    }
    return true;
}

// What keeps the controller's outputs from running, as MODE1 shows it.
enum class Chip_Fault { None, Reset, Extclk };

// Reads of MODE1 that fail in a row before the check for a reset counts as
// blind, and the cycles between two set-ups made blind: their writes put a
// reset chip back to work, and change nothing on a running one.
constexpr unsigned READS_FAILED_BLIND = 3;
constexpr unsigned BLIND_SET_UP_CYCLES = 10;

struct Chip_Watch {
    bool configured = false;                  // the last set-up went through, PRE_SCALE right
    Chip_Fault fault_said = Chip_Fault::None; // until MODE1 shows the chip running again
    bool pre_scale_said = false;              // until a set-up leaves PRE_SCALE right
    uint64_t reads_failed = 0;                // MODE1 reads that failed in a row, writes working
    bool blind = false;                       // since reads_failed reached READS_FAILED_BLIND
};

Chip_Fault Chip_Fault_Of(uint8_t mode1) {
    if ((mode1 & MODE1_EXTCLK) != 0) {
        return Chip_Fault::Extclk;
    }
    return (mode1 & MODE1_SLEEP) != 0 ? Chip_Fault::Reset : Chip_Fault::None;
}

// True when MODE1 has SLEEP (power-on reset, e.g. a brown-out of the board's
// supply) or EXTCLK set. Each fault is logged once until the chip runs again; a
// failed read proves nothing.
bool Chip_Stopped(Chip_Watch &chip, int mode1) {
    if (mode1 < 0) {
        return false;
    }
    const Chip_Fault fault = Chip_Fault_Of(static_cast<uint8_t>(mode1));
    if (fault != Chip_Fault::None && fault != chip.fault_said) {
        if (fault == Chip_Fault::Extclk) {
            Say_Line(LOG_WARNING,
                     "PCA9685 has EXTCLK latched (MODE1 0x%02X): its outputs have no clock "
                     "until the board is powered off",
                     mode1);
        } else {
            Say_Line(LOG_WARNING, "PCA9685 was reset (MODE1 0x%02X): setting it up again", mode1);
        }
    }
    chip.fault_said = fault;
    return fault != Chip_Fault::None;
}

// A set-up's outcome: one whose PRE_SCALE still reads wrong is made again
// next cycle, and said once when its writes all went through (else the
// failed writes are what is said). A failed read of it proves nothing.
Bus_Writes Take_Set_Up(Chip_Watch &chip, const Chip_Set_Up &set_up) {
    const int prescale = PCA9685_Prescale(FAN_BOARD_PWM_HZ);
    const bool pre_scale_wrong = set_up.pre_scale >= 0 && set_up.pre_scale != prescale;
    if (pre_scale_wrong && set_up.writes.failed == 0 && !chip.pre_scale_said) {
        Say_Line(LOG_WARNING,
                 "PCA9685 PRE_SCALE reads %d after its set-up, not %d: its PWM runs at %.1f Hz, "
                 "not %" PRIu32 " Hz; setting it up again",
                 set_up.pre_scale, prescale, PCA9685_Pwm_Hz(set_up.pre_scale), FAN_BOARD_PWM_HZ);
    }
    chip.pre_scale_said = pre_scale_wrong && (chip.pre_scale_said || set_up.writes.failed == 0);
    chip.configured = set_up.writes.failed == 0 && !pre_scale_wrong;
    return set_up.writes;
}

Bus_Writes Configure(Chip_Watch &chip) {
    return Take_Set_Up(chip, PCA9685_Set_Up(FAN_BOARD_PWM_HZ));
}

// MODE1 as the cycle's check takes it: a byte with more than AI and ALLCALL,
// which a running chip of ours shows, is read again, and the second read is
// the one believed. -1 when the read that counts failed.
int Read_Mode1() {
    const int mode1 = PCA9685_Read(PCA9685_MODE1);
    if (mode1 < 0 || (mode1 & ~(MODE1_AI | MODE1_ALLCALL)) == 0) {
        return mode1;
    }
    return PCA9685_Read(PCA9685_MODE1);
}

// Reads that fail while writes go through leave a reset unseen: said once, and
// the chip set up again then and every BLIND_SET_UP_CYCLES cycles until they
// work. A bus that fails writes too is said as failing writes. True when this
// cycle's set-up is due.
bool Follow_Mode1_Reads(Chip_Watch &chip, int mode1, int error, bool writes_work) {
    if (mode1 >= 0) {
        if (chip.blind) {
            Say_Line(LOG_NOTICE, "PCA9685 MODE1 reads work again, after %" PRIu64 " that failed",
                     chip.reads_failed);
        }
        chip.reads_failed = 0;
        chip.blind = false;
        return false;
    }
    if (!writes_work) {
        return false;
    }
    if (++chip.reads_failed == READS_FAILED_BLIND) {
        Say_Line(LOG_WARNING,
                 "PCA9685 MODE1 cannot be read: %s; the check for a reset is blind, so the chip "
                 "is set up again every %u cycles",
                 std::strerror(error), BLIND_SET_UP_CYCLES);
        chip.blind = true;
    }
    return chip.blind && (chip.reads_failed - READS_FAILED_BLIND) % BLIND_SET_UP_CYCLES == 0;
}

// Redo a set-up that failed, write the 20 channel registers, then read MODE1. A
// chip found stopped after a good set-up is set up and written again at once, so
// the fan restarts within this cycle; so is one that cannot be read, now and
// then.
Bus_Writes Drive_Fan_Board(Chip_Watch &chip, int32_t speed) {
    Bus_Writes writes{};
    if (!chip.configured) {
        writes = Configure(chip);
    }
    writes += Set_Fan_And_Bar(speed);
    const int mode1 = Read_Mode1();
    const int error = errno;
    const bool blind_set_up_due = Follow_Mode1_Reads(chip, mode1, error, writes.failed == 0);
    if (blind_set_up_due || (chip.configured && Chip_Stopped(chip, mode1))) {
        writes += Configure(chip);
        writes += Set_Fan_And_Bar(speed);
    }
    return writes;
}

} // namespace

int Run_Control_Loop(const char *temp_path) {
    Bus_Report bus{};
    Chip_Watch chip{};
    const Bus_Writes start_up = Take_Set_Up(chip, PCA9685_Init(FAN_BOARD_PWM_HZ));
    if (!Follow_Bus_Writes(bus, start_up)) {
        return EXIT_FAILURE;
    }

    ws2811_t led_strip = Strip_Record();
    // Without a running driver there is no colour array to write and nothing to render.
    const bool strip_running = ws2811_init(&led_strip) == WS2811_SUCCESS;
    if (!strip_running) {
        // Standard output and the trailing blank on purpose: console scripts match it.
        std::puts("Failed to initialize WS281X LEDs ");
    }

    const Service_Notify service = Open_Service_Notify();
    Notify_Service(service, "READY=1");
    for (;;) {
        const Zone_Look zone = Look_At_Zone(temp_path);
        // Standard output on purpose: users look for these next to the temp: lines.
        if (zone.failed == Zone_Look::Failed::Open) {
            std::puts("Failed to open temp path!");
            return -1;
        }
        if (zone.failed == Zone_Look::Failed::Read) {
            std::puts("Failed to read temp");
            return -1;
        }
        const float celsius = zone.celsius;
        std::printf("temp:%.2f\n", static_cast<double>(celsius));

        const Cooling_Level &level = Choose_Level(celsius);
        if (strip_running) {
            Write_Colours(led_strip.channel[0], level);
        }
        std::printf("speed:%d %%\n", level.speed);

        if (!Follow_Bus_Writes(bus, Drive_Fan_Board(chip, level.speed))) {
            return EXIT_FAILURE;
        }
        if (strip_running) {
            ws2811_render(&led_strip);
        }
        // A hang anywhere above stops the keep-alives: systemd kills the program
        // and the fail-safe runs.
        Notify_Service(service, "WATCHDOG=1");

        delay(CYCLE_PAUSE_MS);
    }
}
