// The program reaches the emulated board's devices and no device of the
// machine the tests run on, also where the emulated board leaves one out.
#include "emulated_board.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(Isolation, ADeviceTheBoardLacksIsNotTheHosts) {
    Board_Options options;
    options.program = DEV_PROBE;
    options.i2c_missing = true;
    auto board = Start_Board(options);
    ASSERT_TRUE(Wait_For(*board, [](const Board_State &s) { return s.exit_status.has_value(); }));
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(state.exit_status, 0);
    const std::string missing = " " + std::to_string(ENOENT) + "\n";
    EXPECT_EQ(state.console, "/dev/null 0\n"
                             "/dev/leds0 0\n"
                             "/dev/i2c-1" +
                                 missing + "/dev/i2c-0" + missing + "/dev/mem" + missing +
                                 "/dev/vcio" + missing + "/dev/gpiomem 0\n/dev/tty0" + missing +
                                 "/dev/sda" + missing + "/dev/console" + missing);
}

} // namespace
