// Register writes that fail, and a controller that loses its set-up: start-up
// reports what failed and is run again until it goes through; the control
// loop says one line on standard error when writes start failing and one
// when they have worked for ten cycles, with the console as on a sound bus,
// ends the program when the adapter is gone, and sets a chip found reset up
// again within the cycle.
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
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t EVERY_WRITE_ON = std::numeric_limits<uint64_t>::max();

// Start-up makes writes 1 to 6; on a sound bus cycle n (from 1) makes writes
// 7 + 20 (n - 1) to 6 + 20 n.
constexpr uint64_t First_Write_Of_Cycle(uint64_t cycle) {
    return 7 + 20 * (cycle - 1);
}

// Every one of start-up's six writes is made, whichever fail; the result is
// the first failure's errno and how many failed.
TEST(Pca9685InitResult, FirstFailedWritesErrnoAndHowManyFailed) {
    for (uint64_t write = 0; write <= 6; ++write) {
        SCOPED_TRACE("write " + std::to_string(write) + " failing");
        fake_layers::Reset();
        if (write > 0) {
            fake_layers::failing_write = write;
            fake_layers::failing_writes = write == 3 ? 2 : 1;
            fake_layers::write_error = write == 6 ? ENXIO : EREMOTEIO;
        }
        Bus_Writes result{};
        {
            Console_Capture console;
            result = PCA9685_Init(100);
        }
        EXPECT_EQ(result.first_error, write == 0 ? 0 : write == 6 ? ENXIO : EREMOTEIO);
        EXPECT_EQ(result.failed, write == 0 ? 0u : write == 3 ? 2u : 1u);
        EXPECT_EQ(fake_layers::counts.register_writes, 6u);
    }
    fake_layers::Reset();
}

// What the loop says, literally.
const std::string FAILING = "I2C writes to the PCA9685 failing: Remote I/O error\n";
std::string Again(uint64_t failed) {
    return "I2C writes to the PCA9685 work again, after " + std::to_string(failed) +
           " failed write" + (failed == 1 ? "" : "s") + "\n";
}
const std::string RESET = "PCA9685 was reset (MODE1 0x11): setting it up again\n";
const std::string GONE =
    "I2C adapter gone: No such device; exiting so that a restart opens the bus again\n";

class ControlLoopBus : public ::testing::Test {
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
    size_t set_ups;     // made again, at the start of a cycle
    uint64_t renders;
};

void PrintTo(const Bus_Case &c, std::ostream *os) {
    *os << c.name;
}

class ControlLoopBusWrites : public ControlLoopBus,
                             public ::testing::WithParamInterface<Bus_Case> {};

// Every write is still made, and standard output stays as on a sound bus.
// A start-up that did not go through is made again at the next cycle.
TEST_P(ControlLoopBusWrites, SaysOnceWhenTheyFailAndOnceWhenTheyWorkAgain) {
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
    EXPECT_EQ(fake_layers::counts.register_writes, 6 + 20 * c.cycles + 6 * c.set_ups);
    // Start-up's, one a cycle, and one in each set-up again.
    EXPECT_EQ(fake_layers::counts.register_reads, 1 + c.cycles + c.set_ups);
    EXPECT_EQ(fake_layers::counts.renders, c.renders);
    EXPECT_EQ(fake_layers::counts.strip_inits, c.cycles == 0 && c.result == 1 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ControlLoopBusWrites,
    ::testing::Values(
        Bus_Case{"SoundBus", 0, 0, 0, 3, "", -1, 3, 0, 3},
        // Ten clean cycles after the failing one, then the line.
        Bus_Case{"OneWriteOfCycle2", First_Write_Of_Cycle(2) + 3, 1, EREMOTEIO, 12,
                 FAILING + Again(1), -1, 12, 0, 12},
        // Nine clean cycles are not yet enough.
        Bus_Case{"OneWriteOfCycle2NineCleanAfter", First_Write_Of_Cycle(2) + 3, 1, EREMOTEIO, 11,
                 FAILING, -1, 11, 0, 11},
        Bus_Case{"Cycles2And3", First_Write_Of_Cycle(2), 40, EREMOTEIO, 13, FAILING + Again(40), -1,
                 13, 0, 13},
        // The first line before the first cycle; that cycle sets the chip up again.
        Bus_Case{"StartUpSleepWrite", 2, 1, EREMOTEIO, 10, FAILING + Again(1), -1, 10, 1, 10},
        Bus_Case{"LastWriteOfCycle1", First_Write_Of_Cycle(2) - 1, 1, EREMOTEIO, 11,
                 FAILING + Again(1), -1, 11, 0, 11},
        Bus_Case{"EveryWriteFromCycle2", First_Write_Of_Cycle(2), EVERY_WRITE_ON, EIO, 4,
                 "I2C writes to the PCA9685 failing: Input/output error\n", -1, 4, 0, 4},
        // The chip never set up: every cycle tries again, and says nothing more.
        Bus_Case{"EveryWrite", 1, EVERY_WRITE_ON, EREMOTEIO, 3, FAILING, -1, 3, 3, 3},
        // Cycle 2 makes all its writes and then ends the loop: no render.
        Bus_Case{"AdapterGoneInCycle2", First_Write_Of_Cycle(2) + 5, EVERY_WRITE_ON, ENODEV, 4,
                 GONE, 1, 2, 0, 1},
        // After start-up's writes, before the strip starts.
        Bus_Case{"AdapterGoneAtStartUp", 1, EVERY_WRITE_ON, ENODEV, 2, GONE, 1, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A failure whose reason changes on the way is still one failure.
TEST_F(ControlLoopBus, ReasonChangingWhileFailingIsNoNewLine) {
    fake_layers::failing_write = First_Write_Of_Cycle(2);
    fake_layers::failing_writes = EVERY_WRITE_ON;
    EXPECT_EQ(Run([&](size_t pauses) {
                  fake_layers::write_error = pauses == 2 ? EIO : EREMOTEIO;
                  if (pauses == 4) {
                      fake_layers::failing_write.reset();
                  }
                  if (pauses == 14) {
                      fs::remove(path_);
                  }
              }),
              -1);
    EXPECT_EQ(errors_, FAILING + Again(3 * 20));
    EXPECT_EQ(Fan_Board_Of(fake_layers::chip), golden::LEVELS[2].board);
}

// A bus that loses one write in 40, one every other cycle, never works for
// ten cycles in a row: one line in a hundred cycles.
TEST_F(ControlLoopBus, IntermittentBusIsOneLine) {
    EXPECT_EQ(Run([&](size_t pauses) {
                  if (pauses % 2 == 0) {
                      fake_layers::failing_write = fake_layers::counts.register_writes + 5;
                  }
                  if (pauses == 100) {
                      fs::remove(path_);
                  }
              }),
              -1);
    EXPECT_EQ(errors_, FAILING);
}

const std::string EXTCLK = "PCA9685 has EXTCLK latched (MODE1 0x40): its outputs have no clock "
                           "until the board is powered off\n";

// What happens to the chip at a pause (the number of pauses so far).
struct Chip_Case {
    const char *name;
    std::function<void(size_t)> at_pause;
    std::optional<int> read_result;
    size_t readings;
    std::string errors;
    uint64_t writes;
    bool running_at_end; // the outputs have PWM at 100 Hz
};

void PrintTo(const Chip_Case &c, std::ostream *os) {
    *os << c.name;
}

void Power_On_Reset() {
    fake_layers::chip = PCA9685_Power_On();
}

void Latch_Extclk() {
    PCA9685_Write(fake_layers::chip, golden::MODE1, 0x40);
}

class ControlLoopChip : public ControlLoopBus, public ::testing::WithParamInterface<Chip_Case> {};

// The cycle's read of MODE1 finds a chip that lost its set-up: it is set up
// again and its 20 channel registers written again in the same cycle, so the
// fan runs on; each time is said once.
TEST_P(ControlLoopChip, FoundStoppedIsSetUpAgainWithinTheCycle) {
    const Chip_Case &c = GetParam();
    fake_layers::read_result = c.read_result;
    EXPECT_EQ(Run([&](size_t pauses) {
                  if (c.at_pause) {
                      c.at_pause(pauses);
                  }
                  if (pauses == c.readings) {
                      fs::remove(path_);
                  }
              }),
              -1);
    EXPECT_EQ(errors_, c.errors);
    EXPECT_EQ(fake_layers::counts.register_writes, c.writes);
    EXPECT_EQ(fake_layers::counts.register_reads,
              1 + c.readings + (c.writes - 6 - 20 * c.readings) / 26);
    const PCA9685_Registers &chip = fake_layers::chip;
    EXPECT_EQ(fake_layers::chip.bytes[golden::MODE1] & 0x40, c.running_at_end ? 0 : 0x40);
    if (c.running_at_end) {
        EXPECT_EQ(PCA9685_No_PWM(chip), nullptr);
        EXPECT_NEAR(PCA9685_Frequency_Hz(chip), golden::PWM_HZ, 0.005);
        EXPECT_EQ(Fan_Board_Of(chip), golden::LEVELS[2].board);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chip, ControlLoopChip,
    ::testing::Values(
        Chip_Case{"ResetBetweenCycles2And3",
                  [](size_t pauses) {
                      if (pauses == 2) {
                          Power_On_Reset();
                      }
                  },
                  std::nullopt, 4, RESET, 6 + 4 * 20 + 26, true},
        Chip_Case{"ResetTwice",
                  [](size_t pauses) {
                      if (pauses == 2 || pauses == 4) {
                          Power_On_Reset();
                      }
                  },
                  std::nullopt, 5, RESET + RESET, 6 + 5 * 20 + 2 * 26, true},
        // Only a power cycle clears it: set up again every cycle, said once.
        Chip_Case{"ExtclkLatched",
                  [](size_t pauses) {
                      if (pauses == 1) {
                          Latch_Extclk();
                      }
                  },
                  std::nullopt, 4, EXTCLK, 6 + 4 * 20 + 3 * 26, false},
        Chip_Case{"ExtclkLatchedThenPowerCycled",
                  [](size_t pauses) {
                      if (pauses == 1) {
                          Latch_Extclk();
                      }
                      if (pauses == 3) {
                          Power_On_Reset();
                      }
                  },
                  std::nullopt, 5, EXTCLK + RESET, 6 + 5 * 20 + 3 * 26, true},
        // A read that comes back wrong sets the chip up again; it never
        // latches EXTCLK.
        Chip_Case{"ReadsComeBack0xFF", nullptr, 0xFF, 3,
                  "PCA9685 has EXTCLK latched (MODE1 0xFF): its outputs have no clock until the "
                  "board is powered off\n",
                  6 + 3 * 20 + 3 * 26, true},
        // A failed read tells nothing: no line, nothing done again.
        Chip_Case{"ReadsFail", nullptr, -1, 3, "", 6 + 3 * 20, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The adapter going while writes fail already still ends the loop.
TEST_F(ControlLoopBus, AdapterGoneWhileWritesFailEndsTheLoop) {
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
