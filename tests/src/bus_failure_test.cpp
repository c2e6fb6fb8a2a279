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
// the first failure's errno and how many failed. When the lost write is SLEEP
// or PRE_SCALE itself, PRE_SCALE reads back its power-on value.
TEST(Pca9685InitResult, FirstFailedWritesErrnoAndHowManyFailed) {
    for (uint64_t write = 0; write <= 6; ++write) {
        SCOPED_TRACE("write " + std::to_string(write) + " failing");
        fake_layers::Reset();
        if (write > 0) {
            fake_layers::failing_write = write;
            fake_layers::failing_writes = write == 3 ? 2 : 1;
            fake_layers::write_error = write == 6 ? ENXIO : EREMOTEIO;
        }
        Chip_Set_Up result{};
        {
            Console_Capture console;
            result = PCA9685_Init(100);
        }
        EXPECT_EQ(result.writes.first_error, write == 0 ? 0 : write == 6 ? ENXIO : EREMOTEIO);
        EXPECT_EQ(result.writes.failed, write == 0 ? 0u : write == 3 ? 2u : 1u);
        EXPECT_EQ(fake_layers::counts.register_writes, 6u);
        EXPECT_EQ(result.pre_scale, write == 2 || write == 3 ? 30 : 60);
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
    uint64_t writes;    // register writes made, failed ones among them
    uint64_t reads;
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
    EXPECT_EQ(fake_layers::counts.register_writes, c.writes);
    EXPECT_EQ(fake_layers::counts.register_reads, c.reads);
    EXPECT_EQ(fake_layers::counts.renders, c.renders);
    EXPECT_EQ(fake_layers::counts.strip_inits, c.cycles == 0 && c.result == 1 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ControlLoopBusWrites,
    ::testing::Values(
        // Start-up's six writes and its reads of MODE1 and PRE_SCALE, then
        // each cycle's 20 writes and its read of MODE1.
        Bus_Case{"SoundBus", 0, 0, 0, 3, "", -1, 3, 6 + 3 * 20, 2 + 3, 3},
        // Ten clean cycles after the failing one, then the line.
        Bus_Case{"OneWriteOfCycle2", First_Write_Of_Cycle(2) + 3, 1, EREMOTEIO, 12,
                 FAILING + Again(1), -1, 12, 6 + 12 * 20, 2 + 12, 12},
        // Nine clean cycles are not yet enough.
        Bus_Case{"OneWriteOfCycle2NineCleanAfter", First_Write_Of_Cycle(2) + 3, 1, EREMOTEIO, 11,
                 FAILING, -1, 11, 6 + 11 * 20, 2 + 11, 11},
        Bus_Case{"Cycles2And3", First_Write_Of_Cycle(2), 40, EREMOTEIO, 13, FAILING + Again(40), -1,
                 13, 6 + 13 * 20, 2 + 13, 13},
        // The first line before the first cycle; that cycle sets the chip up again.
        Bus_Case{"StartUpSleepWrite", 2, 1, EREMOTEIO, 10, FAILING + Again(1), -1, 10,
                 6 + 6 + 10 * 20, 2 + 2 + 10, 10},
        Bus_Case{"LastWriteOfCycle1", First_Write_Of_Cycle(2) - 1, 1, EREMOTEIO, 11,
                 FAILING + Again(1), -1, 11, 6 + 11 * 20, 2 + 11, 11},
        Bus_Case{"EveryWriteFromCycle2", First_Write_Of_Cycle(2), EVERY_WRITE_ON, EIO, 4,
                 "I2C writes to the PCA9685 failing: Input/output error\n", -1, 4, 6 + 4 * 20,
                 2 + 4, 4},
        // The chip never set up, at its power-on MODE1 0x11, each read of it
        // twice: every cycle tries again, and says nothing more.
        Bus_Case{"EveryWrite", 1, EVERY_WRITE_ON, EREMOTEIO, 3, FAILING, -1, 3, 6 + 3 * (6 + 20),
                 3 + 3 * (3 + 2), 3},
        // Cycle 2 makes all its writes and reads, and then ends the loop: no render.
        Bus_Case{"AdapterGoneInCycle2", First_Write_Of_Cycle(2) + 5, EVERY_WRITE_ON, ENODEV, 4,
                 GONE, 1, 2, 6 + 2 * 20, 2 + 2, 1},
        // After start-up's writes, before the strip starts.
        Bus_Case{"AdapterGoneAtStartUp", 1, EVERY_WRITE_ON, ENODEV, 2, GONE, 1, 0, 6, 3, 0}),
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
    uint64_t reads;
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
    EXPECT_EQ(fake_layers::counts.register_reads, c.reads);
    const PCA9685_Registers &chip = fake_layers::chip;
    EXPECT_EQ(fake_layers::chip.bytes[golden::MODE1] & 0x40, c.running_at_end ? 0 : 0x40);
    if (c.running_at_end) {
        EXPECT_EQ(PCA9685_No_PWM(chip), nullptr);
        EXPECT_NEAR(PCA9685_Frequency_Hz(chip), golden::PWM_HZ, 0.005);
        EXPECT_EQ(Fan_Board_Of(chip), golden::LEVELS[2].board);
    }
}

// Start-up's reads of MODE1 and PRE_SCALE, then one of MODE1 a cycle; a MODE1
// of a stopped chip is read twice, and each set-up again reads MODE1 (twice
// when it is not 0x00) and PRE_SCALE.
INSTANTIATE_TEST_SUITE_P(
    Chip, ControlLoopChip,
    ::testing::Values(
        Chip_Case{"ResetBetweenCycles2And3",
                  [](size_t pauses) {
                      if (pauses == 2) {
                          Power_On_Reset();
                      }
                  },
                  std::nullopt, 4, RESET, 6 + 4 * 20 + 26, 2 + 4 + (1 + 2), true},
        Chip_Case{"ResetTwice",
                  [](size_t pauses) {
                      if (pauses == 2 || pauses == 4) {
                          Power_On_Reset();
                      }
                  },
                  std::nullopt, 5, RESET + RESET, 6 + 5 * 20 + 2 * 26, 2 + 5 + 2 * (1 + 2), true},
        // Only a power cycle clears it: set up again every cycle, said once.
        Chip_Case{"ExtclkLatched",
                  [](size_t pauses) {
                      if (pauses == 1) {
                          Latch_Extclk();
                      }
                  },
                  std::nullopt, 4, EXTCLK, 6 + 4 * 20 + 3 * 26, 2 + 4 + 3 * (1 + 3), false},
        Chip_Case{"ExtclkLatchedThenPowerCycled",
                  [](size_t pauses) {
                      if (pauses == 1) {
                          Latch_Extclk();
                      }
                      if (pauses == 3) {
                          Power_On_Reset();
                      }
                  },
                  std::nullopt, 5, EXTCLK + RESET, 6 + 5 * 20 + 3 * 26,
                  2 + 5 + 2 * (1 + 3) + (1 + 2), true},
        // Reads that always lie: MODE1 0xFF never latches EXTCLK, and PRE_SCALE
        // 255 is said once and set up again every cycle; the fan runs.
        Chip_Case{"ReadsComeBack0xFF", nullptr, 0xFF, 3,
                  "PCA9685 PRE_SCALE reads 255 after its set-up, not 60: its PWM runs at 23.8 Hz, "
                  "not 100 Hz; setting it up again\n",
                  6 + 3 * (6 + 20), 3 + 3 * (3 + 2), true},
        // Failed reads tell nothing; three in a row are said once, and from then
        // the chip is set up again every ten cycles, at once the first time.
        Chip_Case{"ReadsFail", nullptr, -1, 3,
                  "PCA9685 MODE1 cannot be read: Remote I/O error; the check for a reset is "
                  "blind, so the chip is set up again every 10 cycles\n",
                  6 + 3 * 20 + 26, 2 + 3 + 2, true},
        // A reset that no read can show, after the fifth cycle: the set-up of
        // the thirteenth, ten after the first, brings the fan back.
        Chip_Case{"ReadsFailThenReset",
                  [](size_t pauses) {
                      if (pauses == 5) {
                          Power_On_Reset();
                      }
                  },
                  -1, 14,
                  "PCA9685 MODE1 cannot be read: Remote I/O error; the check for a reset is "
                  "blind, so the chip is set up again every 10 cycles\n",
                  6 + 14 * 20 + 2 * 26, 2 + 14 + 2 * 2, true}),
    [](const auto &info) { return std::string(info.param.name); });

// One read of MODE1 that comes back odd on a running chip is read again, and
// the second, right one believed: no line, no set-up, no SUB bit written.
TEST_F(ControlLoopBus, OneOddReadOfMode1IsReadAgainAndNotBelieved) {
    for (const uint8_t odd : {0x40, 0xFF, 0x91, 0x11, 0x0E}) {
        SCOPED_TRACE(odd);
        fake_layers::Reset();
        std::ofstream(path_) << "52000\n";
        // Start-up reads MODE1 and PRE_SCALE; the cycles' reads follow.
        fake_layers::corrupt_read = fake_layers::Corrupt_Read{2 + 2, odd};
        EXPECT_EQ(Run([&](size_t pauses) {
                      if (pauses == 3) {
                          fs::remove(path_);
                      }
                  }),
                  -1);
        EXPECT_EQ(errors_, "");
        EXPECT_EQ(fake_layers::counts.register_writes, 6u + 3 * 20);
        EXPECT_EQ(fake_layers::counts.register_reads, 2u + 3 + 1);
        EXPECT_EQ(PCA9685_No_PWM(fake_layers::chip), nullptr);
        EXPECT_EQ(fake_layers::chip.bytes[golden::MODE1], 0x00);
        EXPECT_EQ(Fan_Board_Of(fake_layers::chip), golden::LEVELS[2].board);
    }
}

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
