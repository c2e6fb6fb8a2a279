/*
 * Holds the state through which tests steer the faked libraries and see what the program did. A
 * test sets results, faults and hooks here; the faked calls consult them and update the counts,
 * the chip and the log. All of it is global and outlives a test, so Reset has to run before the
 * next one.
 */
#include "fake_layers.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace fake_layers {

PCA9685_Registers chip = PCA9685_Power_On();
bool chip_on_bus = true;
std::optional<int> read_result;
std::optional<int> mode1_result;
std::optional<Corrupt_Read> corrupt_read;
std::optional<uint64_t> failing_read;
std::optional<uint64_t> failing_write;
uint64_t failing_writes = 1;
int write_error = EREMOTEIO;
int i2c_setup_result = HANDLE;
Counts counts;
std::function<void()> on_pause;
std::function<void(int reg)> after_read;
bool record_calls = false;
std::vector<Layer_Call> calls;

ws2811_return_t strip_init_result = WS2811_SUCCESS;
ws2811_return_t render_result = WS2811_SUCCESS;
ws2811_t strip_at_init;
Frame last_frame;

// Repeats the initial values above, so a changed default has to change in both places.
void Reset() {
    chip = PCA9685_Power_On();
    chip_on_bus = true;
    read_result.reset();
    mode1_result.reset();
    corrupt_read.reset();
    failing_read.reset();
    failing_write.reset();
    failing_writes = 1;
    write_error = EREMOTEIO;
    i2c_setup_result = HANDLE;
    counts = {};
    on_pause = nullptr;
    after_read = nullptr;
    record_calls = false;
    calls.clear();
    strip_init_result = WS2811_SUCCESS;
    render_result = WS2811_SUCCESS;
    strip_at_init = {};
    last_frame = {};
}

namespace {

// Standard output's length so far, when it goes to a file (as under a test's
// console capture); 0 otherwise.
size_t Console_Bytes() {
    // Text still in stdio's buffer is not yet in the file's size, so it is flushed out first.
    std::fflush(stdout);
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<size_t>(st.st_size);
}

} // namespace

void Record(Layer_Call::Kind kind, int fd, int reg, int value) {
    calls.push_back({kind, fd, reg, value, Console_Bytes()});
}

} // namespace fake_layers
