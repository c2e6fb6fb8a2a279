// A link-level fake of the I2C and timing layer: every call is recorded in
// order, with how much the program had printed by then.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Layer_Call {
    enum Kind { SETUP, I2C_SETUP, READ_REG8, WRITE_REG8, DELAY_MS, DELAY_US } kind;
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

namespace fake_wiringpi {

inline constexpr int HANDLE = 3;

extern std::vector<Layer_Call> calls;
extern int mode1_read_value;                   // what reading MODE1 returns
extern std::function<void(unsigned)> on_delay; // run inside delay(), after recording

void Reset();

// The register writes recorded so far, from the n-th call on.
std::vector<Register_Write> Writes_From(size_t first_call = 0);

} // namespace fake_wiringpi
