// Link-level fakes of the I2C/timing layer and of the strip driver, for the
// unit tests, the soak and the benchmark's cycle driver. Register transfers
// reach the emulated PCA9685's register file, so a test judges what the chip
// ends up holding; the strip keeps the frame of the last render. The counts
// cost next to nothing, so a million cycles run on them; the ordered log of
// every call, for the tests where order is the point, stays off until a test
// switches it on.
#pragma once

#include "pca9685_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <ws2811.h>

struct Layer_Call {
    enum Kind {
        SETUP,
        I2C_SETUP,
        READ_REG8,
        WRITE_REG8,
        DELAY_MS,
        DELAY_US,
        STRIP_INIT,
        STRIP_RENDER
    } kind;
    int fd = 0;               // handle passed in, or the address for I2C_SETUP
    int reg = 0;              // register, or the pause length for DELAY_*
    int value = 0;            // byte written
    size_t console_bytes = 0; // what standard output held by then

    bool operator==(const Layer_Call &) const = default;
};

namespace fake_layers {

inline constexpr int HANDLE = 3;

// The controller, from power-on. Transfers on HANDLE reach it; on any other
// handle they fail with -1 and change nothing.
extern PCA9685_Registers chip;
// Off, transfers are only counted and succeed (reads give 0): the benchmark's
// cycle driver measures the program, not the chip model.
extern bool chip_on_bus;
// When set, every register read returns this instead of the chip's byte;
// -1 is a failed transfer, with write_error in errno.
extern std::optional<int> read_result;
// The same for the reads of MODE1 alone.
extern std::optional<int> mode1_result;
// When set, the register read with this number (1 for the first) answers
// this byte, whatever the register holds: a glitch on the bus.
struct Corrupt_Read {
    uint64_t number;
    uint8_t byte;
};
extern std::optional<Corrupt_Read> corrupt_read;
// When set, the register read with this number (1 for the first) fails,
// with write_error in errno.
extern std::optional<uint64_t> failing_read;
// When set, the register write with this number (1 for the first) fails
// with write_error, and changes nothing; so do the failing_writes - 1
// writes after it (UINT64_MAX: every write from it on).
extern std::optional<uint64_t> failing_write;
extern uint64_t failing_writes;
// EREMOTEIO, as when the chip does not acknowledge; ENODEV, as when the
// adapter is removed. Failed reads take it too.
extern int write_error;
// What wiringPiI2CSetup returns; -1 comes with ENOENT, as from a library
// that reports a device it cannot open instead of exiting.
extern int i2c_setup_result;

struct Counts {
    uint64_t register_reads = 0;
    uint64_t register_writes = 0;
    uint64_t pauses = 0; // delay() calls: the last step of every cycle
    uint64_t strip_inits = 0;
    uint64_t renders = 0;
};
extern Counts counts;

// Runs inside every delay(), after the count.
extern std::function<void()> on_pause;
// Runs after every register read that the chip answered, with the register:
// another bus master's writes between two reads.
extern std::function<void(int reg)> after_read;

extern bool record_calls;
extern std::vector<Layer_Call> calls; // in order, while record_calls is on

using Frame = std::array<ws2811_led_t, 6>;
extern ws2811_return_t strip_init_result;
extern ws2811_return_t render_result;
extern ws2811_t strip_at_init; // the record as the program handed it to ws2811_init
extern Frame last_frame;       // channel 0's six colour words at the last render

// The chip at power-on and on the bus, counts at zero, no log, the strip
// starting and rendering.
void Reset();

void Record(Layer_Call::Kind kind, int fd, int reg, int value);

inline void Log(Layer_Call::Kind kind, int fd = 0, int reg = 0, int value = 0) {
    if (record_calls) {
        Record(kind, fd, reg, value);
    }
}

} // namespace fake_layers
