// Link-level fakes of the I2C/timing layer and of the strip driver: every
// call is recorded in one ordered log, with how much the program had printed
// by then.
#pragma once

#include <array>
#include <functional>
#include <string>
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
    int fd = 0;    // handle passed in, or the address for I2C_SETUP
    int reg = 0;   // register, or the pause length for DELAY_*
    int value = 0; // byte written
    size_t console_bytes = 0;

    bool operator==(const Layer_Call &) const = default;
};

struct Register_Write {
    int reg;
    int value;
    bool operator==(const Register_Write &) const = default;
};

using Frame = std::array<ws2811_led_t, 6>;

namespace fake_layers {

inline constexpr int HANDLE = 3;

extern std::vector<Layer_Call> calls;
extern int mode1_read_value;                   // what reading MODE1 returns
extern std::function<void(unsigned)> on_delay; // run inside delay(), after recording

extern ws2811_return_t strip_init_result;
extern ws2811_t strip_at_init;    // the record as the program handed it to ws2811_init
extern std::vector<Frame> frames; // channel 0's first six colour words at each render

void Reset();

// The register writes recorded so far, from the n-th call on.
std::vector<Register_Write> Writes_From(size_t first_call = 0);

// Records a call with the console's current length.
void Record(Layer_Call::Kind kind, int fd = 0, int reg = 0, int value = 0);

} // namespace fake_layers
