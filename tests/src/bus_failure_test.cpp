// Register writes that fail: start-up reports the first failure, and the
// control loop says one line on standard error when writes start failing
// and one when they work again, with the console as on a sound bus, and ends
// the program when the adapter is gone.
#include "chip_view.h"
#include "console_capture.h"
#include "control_loop.h"
#include "fake_layers.h"
#include "golden.h"
#include "pca9685.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t EVERY_WRITE_ON = std::numeric_limits<uint64_t>::max();

// Start-up makes writes 1 to 6; cycle n (from 1) makes writes 7 + 20 (n - 1)
// to 6 + 20 n.
constexpr uint64_t First_Write_Of_Cycle(uint64_t cycle) {
    return 7 + 20 * (cycle - 1);
}

// Every one of start-up's six writes is made, whichever fails; the result is
// the first failure's errno.
TEST(Pca9685_Init_Result, FirstFailedWritesErrnoOrZero) {
    for (uint64_t write = 0; write <= 6; ++write) {
        SCOPED_TRACE("write " + std::to_string(write) + " failing");
        fake_layers::Reset();
        if (write > 0) {
            fake_layers::failing_write = write;
            fake_layers::failing_writes = write == 3 ? 2 : 1;
            fake_layers::write_error = write == 6 ? ENXIO : EREMOTEIO;
        }
        int result = 0;
        {
            Console_Capture console;
            result = PCA9685_Init(100);
        }
        EXPECT_EQ(result, write == 0 ? 0 : write == 6 ? ENXIO : EREMOTEIO);
        EXPECT_EQ(fake_layers::counts.register_writes, 6u);
    }
    fake_layers::Reset();
}

// What the loop says, literally.
const std::string FAILING = "I2C writes to the PCA9685 failing: Remote I/O error\n";
const std::string AGAIN = "I2C writes to the PCA9685 work again\n";
const std::string GONE =
    "I2C adapter gone: No such device; exiting so that a restart opens the bus again\n";

class Control_Loop_Bus : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_layers::Reset();
        char dir[] = "/tmp/coolboard-zone-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/temp";
        std::ofstream(path_) << "52000\n";
    }
    void TearDown() override {
        fake_layers::Reset();
        fs::remove_all(dir_);
    }

    // The loop with the zone at 52 degrees; at each pause on_pause sees the
    // number of pauses so far.
    int Run(const std::function<void(size_t)> &on_pause) {
        size_t pauses = 0;
        fake_layers::on_pause = [&] { on_pause(++pauses); };
        int result = 0;
        {
            Console_Capture errors(STDERR_FILENO);
            {
                Console_Capture console;
                result = Run_Control_Loop(path_.c_str());
                console_ = console.Text();
            }
            errors_ = errors.Text();
        }
        fake_layers::on_pause = nullptr;
        return result;
    }

    // The zone disappears after that many cycles.
    int Run(size_t readings) {
        return Run([&](size_t pauses) {
            if (pauses == readings) {
                fs::remove(path_);
            }
        });
    }

    std::string dir_;
    std::string path_;
    std::string console_;
    std::string errors_;
};

struct Bus_Case {
    const char *name;
    uint64_t first_failing; // register write, 1 for the first
    uint64_t failing;       // how many from it on
    int error;
    size_t readings;    // cycles before the zone disappears
    std::string errors; // standard error, exactly
    int result;         // of Run_Control_Loop
    size_t cycles;      // that printed their lines and wrote the bus
    uint64_t renders;
};

void PrintTo(const Bus_Case &c, std::ostream *os) {
    *os << c.name;
}

class Control_Loop_Bus_Writes : public Control_Loop_Bus,
                                public ::testing::WithParamInterface<Bus_Case> {};

// Every write is still made, and standard output stays as on a sound bus.
TEST_P(Control_Loop_Bus_Writes, SaysOnceWhenTheyFailAndOnceWhenTheyWorkAgain) {
    const Bus_Case &c = GetParam();
    if (c.failing > 0) {
        fake_layers::failing_write = c.first_failing;
        fake_layers::failing_writes = c.failing;
        fake_layers::write_error = c.error;
    }

    EXPECT_EQ(Run(c.readings), c.result);
    EXPECT_EQ(errors_, c.errors);
    std::string console = "dev_addr:3\r\n";
    for (size_t i = 0; i < c.cycles; ++i) {
        console += "temp:52.00\nspeed:75 %\n";
    }
    if (c.result == -1) {
        console += "Failed to open temp path!\n";
    }
    EXPECT_EQ(console_, console);
    EXPECT_EQ(fake_layers::counts.register_writes, 6 + 20 * c.cycles);
    EXPECT_EQ(fake_layers::counts.renders, c.renders);
    EXPECT_EQ(fake_layers::counts.strip_inits, c.cycles == 0 && c.result == 1 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Control_Loop_Bus_Writes,
    ::testing::Values(
        Bus_Case{"Sound_Bus", 0, 0, 0, 3, "", -1, 3, 3},
        Bus_Case{"One_Write_Of_Cycle_2", First_Write_Of_Cycle(2) + 3, 1, EREMOTEIO, 4,
                 FAILING + AGAIN, -1, 4, 4},
        // Forty failing writes, two lines.
        Bus_Case{"Cycles_2_And_3", First_Write_Of_Cycle(2), 40, EREMOTEIO, 5, FAILING + AGAIN, -1,
                 5, 5},
        // The first line before the first cycle, the next after it.
        Bus_Case{"Start_Up_Sleep_Write", 2, 1, EREMOTEIO, 2, FAILING + AGAIN, -1, 2, 2},
        Bus_Case{"Last_Write_Of_Cycle_1", First_Write_Of_Cycle(2) - 1, 1, EREMOTEIO, 3,
                 FAILING + AGAIN, -1, 3, 3},
        Bus_Case{"Every_Write_From_Cycle_2", First_Write_Of_Cycle(2), EVERY_WRITE_ON, EIO, 4,
                 "I2C writes to the PCA9685 failing: Input/output error\n", -1, 4, 4},
        Bus_Case{"Every_Write", 1, EVERY_WRITE_ON, EREMOTEIO, 3, FAILING, -1, 3, 3},
        // Cycle 2 makes all its writes and then ends the loop: no render.
        Bus_Case{"Adapter_Gone_In_Cycle_2", First_Write_Of_Cycle(2) + 5, EVERY_WRITE_ON, ENODEV, 4,
                 GONE, 1, 2, 1},
        // After start-up's writes, before the strip starts.
        Bus_Case{"Adapter_Gone_At_Start_Up", 1, EVERY_WRITE_ON, ENODEV, 2, GONE, 1, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A failure whose reason changes on the way is still one failure.
TEST_F(Control_Loop_Bus, ReasonChangingWhileFailingIsNoNewLine) {
    fake_layers::failing_write = First_Write_Of_Cycle(2);
    fake_layers::failing_writes = EVERY_WRITE_ON;
    EXPECT_EQ(Run([&](size_t pauses) {
                  fake_layers::write_error = pauses == 2 ? EIO : EREMOTEIO;
                  if (pauses == 4) {
                      fake_layers::failing_write.reset();
                  }
                  if (pauses == 5) {
                      fs::remove(path_);
                  }
              }),
              -1);
    EXPECT_EQ(errors_, FAILING + AGAIN);
    EXPECT_EQ(Fan_Board_Of(fake_layers::chip), golden::LEVELS[2].board);
}

// The adapter going while writes fail already still ends the loop.
TEST_F(Control_Loop_Bus, AdapterGoneWhileWritesFailEndsTheLoop) {
    fake_layers::failing_write = First_Write_Of_Cycle(1);
    fake_layers::failing_writes = EVERY_WRITE_ON;
    EXPECT_EQ(Run([&](size_t pauses) {
                  if (pauses == 2) {
                      fake_layers::write_error = ENODEV;
                  }
                  if (pauses == 5) {
                      fs::remove(path_); // a loop that went on ends here
                  }
              }),
              1);
    EXPECT_EQ(errors_, FAILING + GONE);
    EXPECT_EQ(fake_layers::counts.pauses, 2u);
}

} // namespace
