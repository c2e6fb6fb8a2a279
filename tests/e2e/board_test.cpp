// The unmodified program on the emulated board: what it does on the bus, on
// the strip and on the console, cycle by cycle.
#include "board_log.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// LEVELS is indexed from 0 while levels count from 1, so level n is LEVELS[n - 1]: the constant
// named 2 is entry 1.
const Level &LEVEL_2 = golden::LEVELS[1];
const Level &LEVEL_3 = golden::LEVELS[2];
const Level &LEVEL_4 = golden::LEVELS[3];

// Checks the whole start-up by position in the event log: event 0 sets the address, events 1 to 8
// are the set-up transfers, event 9 is the strip's byte and event 10 opens the first cycle. One
// extra transfer anywhere shifts the indices and fails the test.
TEST(StartUp, ProgramsTheControllerFor100HzThenRunsTheFirstCycle) {
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 1.0));
    ASSERT_TRUE(Has_Cycles(*board, 1));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    // Events 0 to 9 are indexed below without further checks, so a shorter log has to end the test
    // here.
    ASSERT_GE(state.events.size(), 10u);
    EXPECT_EQ(state.events[0].kind, Kind::Set_Address);
    EXPECT_EQ(state.events[0].address, golden::PCA9685_ADDRESS);
    // A read of MODE1 as the first write left it, after that write, and one of
    // PRE_SCALE at the end, which checks the set-up.
    const auto &w = golden::START_UP_WRITES;
    // Widens the byte fields to int so that a golden write compares directly with the tuple built
    // from a logged event.
    const auto write = [](const Register_Write &rw) {
        return std::tuple(Kind::Write, int{rw.reg}, int{rw.value});
    };
    // Six writes and two reads in the order the bus must show them. The values of the reads are
    // part of the expectation: MODE1 reads 0x00 and PRE_SCALE reads 60.
    const std::vector<std::tuple<Kind, int, int>> start_up{
        write(w[0]), {Kind::Read, golden::MODE1, 0x00},
        write(w[1]), write(w[2]),
        write(w[3]), write(w[4]),
        write(w[5]), {Kind::Read, golden::PRE_SCALE, 60},
    };
    // The offset of 1 skips the address call at event 0, so entry i of the list is event 1 + i and
    // the last entry, 7, is event 8.
    for (size_t i = 0; i < start_up.size(); ++i) {
        const Bus_Event &event = state.events[1 + i];
        EXPECT_EQ(std::tuple(event.kind, int{event.reg}, int{event.value}), start_up[i])
            << "transaction " << 1 + i;
        EXPECT_EQ(event.error, 0);
        EXPECT_EQ(event.address, golden::PCA9685_ADDRESS);
    }

    ASSERT_FALSE(state.cycles.empty());
    EXPECT_EQ(state.cycles[0].first_event, 10u) << "strip start-up byte, then the first read";
    EXPECT_EQ(state.events[9].kind, Kind::Strip_Write);
    EXPECT_EQ(state.events[9].bytes, std::vector<uint8_t>{255});
    // The one check of a cycle's order on the bus; the others judge the chip.
    EXPECT_EQ(Cycle_Writes(state, 0), Cycle_Writes_In_Order(LEVEL_3));
    // Then the cycle's one read, MODE1: the chip runs.
    ASSERT_GE(state.cycles.size(), 2u);
    // The start of the second cycle bounds the first one, which is why two cycles must be in the
    // log although the test waits for one.
    const auto transfers =
        Transfers(state, state.cycles[0].first_event, state.cycles[1].first_event);
    // 20 channel writes and one read. The set-up is not among them, so a cycle on a running chip
    // does not repeat it.
    ASSERT_EQ(transfers.size(), 21u);
    EXPECT_EQ(transfers.back().kind, Kind::Read);
    EXPECT_EQ(transfers.back().reg, golden::MODE1);
    EXPECT_EQ(transfers.back().value, 0x00);

    const auto lines = state.Console_Lines();
    ASSERT_GE(lines.size(), 3u);
    // The handle after the instance lock's descriptor, 3.
    EXPECT_EQ(lines[0], "dev_addr:4\r");
    EXPECT_EQ(lines[1], "temp:52.00");
    EXPECT_EQ(lines[2], "speed:75 %");
    EXPECT_EQ(state.errors, "");

    const PCA9685_Registers &chip = state.cycles[0].registers;
    // PRE_SCALE 60 divides the chip's 25 MHz clock by 4096 * 61, which gives about 100.06 Hz and
    // not a round 100. The tolerance of 0.005 is tight enough to tell the two apart.
    EXPECT_NEAR(PCA9685_Frequency_Hz(chip), golden::PWM_HZ, 0.005);
    EXPECT_FALSE(PCA9685_Asleep(chip));
    EXPECT_EQ(chip.bytes[golden::MODE2], 0x04);
    EXPECT_EQ(chip.bytes[golden::PRE_SCALE], 60);
    EXPECT_EQ(Fan_Board_Of(chip), LEVEL_3.board);
}

// One cycle of the profile: what the zone gives, the line that must be printed for it, and the
// level that must follow.
struct Profile_Step {
    Zone_Reading reading;
    const char *temp_line;
    // Counted from 1 to 5; the test subtracts 1 to index golden::LEVELS.
    int level;
};

TEST(Levels, EachCyclePrintsDrivesTheFanTheBarAndTheStripForItsReading) {
    // Levels begin at exactly 40, 50, 55 and 60 degrees. The level comes from the unrounded
    // reading: 39999 prints as 40.00 and is still level 1, while 40000 is level 2. 30015 prints as
    // 30.01, since 30.015 has no exact binary form and the value printed lies just below it. Falls
    // such as 65000 to 40000 take effect at once, so the level does not depend on the cycle
    // before.
    const std::vector<Profile_Step> steps{
        {Zone_Millidegrees(35000), "temp:35.00", 1}, {Zone_Millidegrees(45000), "temp:45.00", 2},
        {Zone_Millidegrees(52000), "temp:52.00", 3}, {Zone_Millidegrees(57000), "temp:57.00", 4},
        {Zone_Millidegrees(65000), "temp:65.00", 5}, {Zone_Millidegrees(40000), "temp:40.00", 2},
        {Zone_Millidegrees(50000), "temp:50.00", 3}, {Zone_Millidegrees(55000), "temp:55.00", 4},
        {Zone_Millidegrees(60000), "temp:60.00", 5}, {Zone_Millidegrees(39999), "temp:40.00", 1},
        {Zone_Millidegrees(49999), "temp:50.00", 2}, {Zone_Millidegrees(54999), "temp:55.00", 3},
        {Zone_Millidegrees(59999), "temp:60.00", 4}, {Zone_Millidegrees(30015), "temp:30.01", 1},
        {Zone_Millidegrees(-5000), "temp:-5.00", 1}, {Zone_Millidegrees(52000), "temp:52.00", 3},
    };
    // The emulated zone hands out one reading per cycle, so step i of the table is judged against
    // cycle i.
    std::vector<Zone_Reading> profile;
    for (const auto &step : steps) {
        profile.push_back(step.reading);
    }
    auto board = Start_Board(Options(Board::Pi_5, profile));
    ASSERT_TRUE(Has_Cycles(*board, steps.size()));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    // Counts the level 1 cycles alone, because the program draws random colours in no other level.
    // Steps 0, 9, 13 and 14 are level 1 and must show random frames 0, 1, 2 and 3; a draw made in
    // any other cycle would put the later frames out of step.
    size_t random_frames = 0;
    const auto lines = Cycle_Lines(state);
    // Each cycle prints two lines, temp and speed, so the 16 steps need at least 32.
    ASSERT_GE(lines.size(), 2 * steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        const Level &level = golden::LEVELS[steps[i].level - 1];
        const Cycle &cycle = state.cycles[i];
        SCOPED_TRACE("cycle " + std::to_string(i) + ", zone " + Zone_Describe(steps[i].reading));
        EXPECT_EQ(cycle.reading, steps[i].reading);
        Expect_Cycle(state, lines, i, steps[i].temp_line, level);
        const auto pin = Pin_Of(cycle);
        // A cycle that sent nothing to the strip has no value here; ending the test keeps the
        // dereferences below valid.
        ASSERT_TRUE(pin.has_value());
        // Level 1 has no fixed colour, so its pin is empty and the frame is compared with the
        // expected random one. The other levels light all LEDs in one colour.
        if (level.pin) {
            EXPECT_EQ(*pin, All_Leds(*level.pin));
        } else {
            EXPECT_TRUE(Within_1(*pin, Random_Frame(random_frames++)));
        }
    }
}

// One reading serves all four cycles, since the last one of a profile holds. The frames must
// follow the random sequence from its start, one per cycle.
TEST(Levels, Below40DegreesEveryCycleShowsNewRandomColours) {
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Millidegrees(30000)}));
    ASSERT_TRUE(Has_Cycles(*board, 4));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        const auto pin = Pin_Of(state.cycles[i]);
        ASSERT_TRUE(pin.has_value());
        EXPECT_TRUE(Within_1(*pin, Random_Frame(i)));
        // Cycle 0 has nothing before it. For the later ones the previous pin is known to hold a
        // value, because the ASSERT above passed in the round before.
        if (i > 0) {
            EXPECT_NE(*pin, *Pin_Of(state.cycles[i - 1]));
        }
    }
}

// The parameter is a board on which the strip cannot be set up.
class StripFails : public testing::TestWithParam<Board> {};

TEST_P(StripFails, ReportedOnceWhileTheFanRunsEveryCycle) {
    auto board = Start_Board(Options(GetParam(), {Zone_Millidegrees(45000)}));
    ASSERT_TRUE(Has_Cycles(*board, 3));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    const auto lines = state.Console_Lines();
    // Two lines come before the cycles, dev_addr and the failure, then two for each of three
    // cycles: 2 + 3 * 2 = 8.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_TRUE(lines[0].starts_with("dev_addr:"));
    EXPECT_EQ(lines[1], "Failed to initialize WS281X LEDs ");
    // Skips both lines that precede the cycles. The rest must be temp and speed lines in strict
    // turn, so a second failure message would shift them and fail the comparison.
    const auto cycle_lines = Cycle_Lines(state, 2);
    for (size_t i = 0; i < 3; ++i) {
        Expect_Cycle(state, cycle_lines, i, "temp:45.00", LEVEL_2);
    }
    // Not even the start-up brightness byte is sent.
    EXPECT_EQ(state.Count(Kind::Strip_Write), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, StripFails, testing::Values(Board::Model_B, Board::Not_Pi),
                         [](const testing::TestParamInfo<Board> &info) {
                             // Names every board but Model_B "NotAPi". A third board in the list
                             // needs a name of its own here, since GoogleTest refuses two tests of
                             // the same name.
                             return info.param == Board::Model_B ? "ModelBWith26Pins" : "NotAPi";
                         });

// A fault of the strip's device together with all that may be seen of it: whether start-up reports
// it, the text on standard error and the errno in the bus log.
struct Leds_Case {
    const char *name;
    Leds_Fault fault;
    // Also decides how many lines precede the cycles, 2 or 1, and whether the start-up byte counts
    // as taken.
    bool start_up_fails;
    const char *errors; // the strip layer's lines on standard error
    int refusal;        // the errno of every write the device refuses
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would show the parameter as raw bytes.
void PrintTo(const Leds_Case &c, std::ostream *os) {
    *os << c.name;
}

class LedsFaults : public testing::TestWithParam<Leds_Case> {};

TEST_P(LedsFaults, LeaveTheFanAndTheConsoleRunningEveryCycle) {
    const Leds_Case &c = GetParam();
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)});
    options.leds = c.fault;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 3));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    const auto lines = state.Console_Lines();
    // The dev_addr line and two lines for each of three cycles make 7; a failed start-up adds one
    // more.
    ASSERT_GE(lines.size(), 7u);
    if (c.start_up_fails) {
        EXPECT_EQ(lines[1], "Failed to initialize WS281X LEDs ");
    }
    const auto cycle_lines = Cycle_Lines(state, c.start_up_fails ? 2 : 1);
    for (size_t i = 0; i < 3; ++i) {
        Expect_Cycle(state, cycle_lines, i, "temp:52.00", LEVEL_3);
        // The refused frame must leave no trace in the cycle, while the fan and the console are
        // judged as usual just above.
        EXPECT_FALSE(state.cycles[i].frame.has_value()) << "cycle " << i;
    }
    // An exact match over three cycles, so a message repeated in each cycle fails here.
    EXPECT_EQ(state.errors, c.errors);
    // Only the start-up byte goes in, when the device takes it.
    size_t taken = 0;
    for (const Bus_Event &event : state.events) {
        if (event.kind == Kind::Strip_Write) {
            // The condition reads as (taken == 0 && !start_up_fails) ? 0 : refusal. With
            // FramesRefusedAfterStartUp the first write must succeed, taken becomes 1, and each
            // later one must give EPERM. With EveryWriteFails taken stays 0 and each write must
            // give ENOSPC.
            EXPECT_EQ(event.error, taken == 0 && !c.start_up_fails ? 0 : c.refusal);
            taken += event.error == 0 ? 1 : 0;
        }
    }
    // For the missing device, whose refusal is 0, this is the check that catches a write: one that
    // went through would raise taken to 1.
    EXPECT_EQ(taken, c.start_up_fails ? 0u : 1u);
    EXPECT_EQ(state.Count(Kind::Leds0_Frame), 0u);
}

// The three faults strike at different moments: when the device is opened, at the start-up byte,
// and at the first frame. Only the first two make the program report that the strip could not be
// initialized.
INSTANTIATE_TEST_SUITE_P(
    Strip, LedsFaults,
    testing::Values(
        Leds_Case{"DeviceMissing", Leds_Fault::Missing, true,
                  "Unable to open /dev/leds0: No such file or directory; the strip needs "
                  "\"dtoverlay=ws2812-pio,gpio=12,num_leds=6\" in "
                  "/boot/firmware/config.txt\n",
                  0},
        Leds_Case{"EveryWriteFails", Leds_Fault::Writes_Fail, true,
                  "Unable to set the brightness of /dev/leds0: No space left on device\n", ENOSPC},
        // Told once, at the first frame refused.
        Leds_Case{"FramesRefusedAfterStartUp", Leds_Fault::Frames_Fail, false,
                  "Unable to send a frame to /dev/leds0: Operation not permitted\n", EPERM}),
    [](const testing::TestParamInfo<Leds_Case> &info) { return std::string(info.param.name); });

TEST(Bus, FirstModelBHasTheControllerOnI2C0) {
    // The testbed has /dev/i2c-0 alone: the program would fail on i2c-1.
    auto board = Start_Board(Options(Board::Model_B, {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 1));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);
    // This board cannot drive the strip from that pin, so the message is expected here and must be
    // the only one.
    EXPECT_EQ(state.errors, "Gpio 12 is illegal for LED channel 0\n");
    // The six set-up writes all come before the first cycle, as they do on the other bus.
    EXPECT_EQ(Writes(state, 0, state.cycles[0].first_event).size(), 6u);
    Expect_Cycle_Writes(state, 0, LEVEL_3);
}

// No set-up goes through: each cycle makes it again before its 20 writes.
TEST(Bus, EveryTransferFailingWithEioDoesNotStopTheCycle) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(57000)});
    // Refuses each read and write but leaves the device itself in place, so the program gets past
    // opening it and into its cycles.
    options.i2c_eio = true;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 3));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    const auto lines = Cycle_Lines(state);
    ASSERT_GE(lines.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        Expect_Cycle_Lines(lines, i, "temp:57.00", LEVEL_4);
        const auto writes = Cycle_Writes(state, i);
        // Refused writes are logged too, which makes the attempts countable: 6 for the set-up and
        // 20 for the channels.
        ASSERT_EQ(writes.size(), 6u + 20u);
        // The set-up is compared in order, because its sequence matters to the chip. The 20
        // channel writes that follow are sorted by register first, so their order is left free.
        EXPECT_EQ(std::vector(writes.begin(), writes.begin() + 6),
                  std::vector(golden::START_UP_WRITES.begin(), golden::START_UP_WRITES.end()));
        EXPECT_EQ(By_Register({writes.begin() + 6, writes.end()}), Level_Writes(LEVEL_4));
        // Since no write got through, the chip must still hold its power-on values after each
        // cycle.
        EXPECT_EQ(state.cycles[i].registers.bytes, PCA9685_Power_On().bytes);
        // The strip does not hang on the I2C bus, so its colours must be right all the same.
        EXPECT_EQ(Pin_Of(state.cycles[i]), All_Leds(*LEVEL_4.pin));
    }
    for (const Bus_Event &event : state.events) {
        // Leaves out the address call and the strip's events, which are not transfers on the bus.
        if (event.kind == Kind::Read || event.kind == Kind::Write) {
            EXPECT_EQ(event.error, EIO);
        }
    }
}

TEST(Bus, NoI2CDeviceIsAClearErrorAndExitStatus1) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 1.0);
    options.i2c_missing = true;
    auto board = Start_Board(options);
    // The program ends by itself here, so the test waits for its end instead of stopping it after
    // some cycles.
    ASSERT_TRUE(Has_Ended(*board));
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(state.exit_status, 1);
    EXPECT_EQ(state.errors, "Unable to open I2C device: No such file or directory\n");
    // Even the dev_addr line is absent: the program gives up before it prints anything.
    EXPECT_EQ(state.console, "");
    EXPECT_TRUE(state.cycles.empty());
}

// A way for the zone to fail, with the console line that must be the program's last.
struct Zone_Failure {
    const char *name;
    Zone_Reading failing;
    const char *line;
};

void PrintTo(const Zone_Failure &failure, std::ostream *os) {
    *os << failure.name;
}

class ZoneFails : public testing::TestWithParam<Zone_Failure> {};

// Two good cycles come first, at different levels, so that what remains on the chip can be told
// apart as the second one's, level 2, and not the first one's, level 3.
TEST_P(ZoneFails, EndsTheProgramWith255AndNoBusWriteAfterTheLastGoodCycle) {
    auto board = Start_Board(Options(
        Board::Pi_5, {Zone_Millidegrees(52000), Zone_Millidegrees(45000), GetParam().failing}));
    ASSERT_TRUE(Has_Ended(*board));
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.exit_status, 255);
    // The list is complete: after the failure line there is no speed line and no further cycle.
    EXPECT_EQ(Cycle_Lines(state),
              (std::vector<std::string>{"temp:52.00", "speed:75 %", "temp:45.00", "speed:50 %",
                                        GetParam().line}));
    ASSERT_GE(state.cycles.size(), 2u);
    // This judges what the second cycle sent; the check of the final registers that follows judges
    // what was left once the program had ended.
    EXPECT_EQ(By_Register(Cycle_Writes(state, 1)), Level_Writes(LEVEL_2));
    // What the chip keeps: the last good cycle's settings.
    EXPECT_EQ(Fan_Board_Of(state.registers), LEVEL_2.board);
    // Counts to the end of the log and not to the end of the cycle. Exactly 20 are the second
    // cycle's own writes, so any write made on the way out would show as a 21st.
    EXPECT_EQ(Writes(state, state.cycles[1].first_event, state.events.size()).size(), 20u);
    // Nor anything more to the strip than the last good cycle's frame.
    size_t strip_writes = 0;
    for (size_t i = state.cycles[1].first_event; i < state.events.size(); ++i) {
        strip_writes += state.events[i].kind == Kind::Strip_Write ? 1 : 0;
    }
    EXPECT_EQ(strip_writes, 1u);
    EXPECT_EQ(Pin_Of(state.cycles[1]), All_Leds(*LEVEL_2.pin));
}

INSTANTIATE_TEST_SUITE_P(
    Zone, ZoneFails,
    testing::Values(Zone_Failure{"Removed", Zone_Missing(), "Failed to open temp path!"},
                    Zone_Failure{"Unreadable", Zone_Unreadable(), "Failed to read temp"}),
    [](const testing::TestParamInfo<Zone_Failure> &info) { return std::string(info.param.name); });

// Raw contents of the zone file, which need not be a number, and the line and level they must lead
// to.
struct Zone_Text_Case {
    const char *name;
    std::string text;
    const char *temp_line;
    int level;
};

void PrintTo(const Zone_Text_Case &c, std::ostream *os) {
    *os << c.name;
}

class ZoneTexts : public testing::TestWithParam<Zone_Text_Case> {};

// Follows atoi: leading blanks and a sign are accepted, digits count up to the first other
// character, and text without digits gives 0. So "61000xyz" is 61.00 at level 5, and an empty file
// is 0.00 at level 1 and no failure.
TEST_P(ZoneTexts, ParseAsAtoiDoes) {
    const Zone_Text_Case &c = GetParam();
    auto board = Start_Board(Options(Board::Pi_5, {Zone_Text(c.text)}));
    ASSERT_TRUE(Has_Cycles(*board, 2));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);
    const Level &level = golden::LEVELS[c.level - 1];
    const auto lines = Cycle_Lines(state);
    ASSERT_GE(lines.size(), 4u);
    for (size_t i = 0; i < 2; ++i) {
        Expect_Cycle(state, lines, i, c.temp_line, level);
    }
}

// The 22 digits of the last case would make 4500000 if read whole. Cut after 20 bytes they are 15
// zeros and 45000, hence 45.00 and level 2.
INSTANTIATE_TEST_SUITE_P(
    Zone, ZoneTexts,
    testing::Values(Zone_Text_Case{"Garbage", "garbage\n", "temp:0.00", 1},
                    Zone_Text_Case{"Empty", "", "temp:0.00", 1},
                    Zone_Text_Case{"BlanksAndPlus", " \t+52000\n", "temp:52.00", 3},
                    Zone_Text_Case{"DigitsThenGarbage", "61000xyz", "temp:61.00", 5},
                    Zone_Text_Case{"OnlyTheFirst20Bytes", "0000000000000004500000", "temp:45.00",
                                   2}),
    [](const testing::TestParamInfo<Zone_Text_Case> &info) {
        return std::string(info.param.name);
    });

// Puts unusable text right after good readings, so that a value kept from the cycle before would
// show: "garbage" after 52000 must print 0.00 and not 52.00. The unreadable zone comes last
// because it ends the program.
TEST(Zone, FlippingBetweenTextGarbageEmptyAndUnreadableRunsEachCycleOnItsOwn) {
    const std::vector<Zone_Reading> profile{
        Zone_Millidegrees(52000), Zone_Text("garbage"), Zone_Text(""),
        Zone_Millidegrees(65000), Zone_Text("\n"),      Zone_Millidegrees(45000),
        Zone_Text("x1"),          Zone_Unreadable()};
    auto board = Start_Board(Options(Board::Pi_5, profile));
    ASSERT_TRUE(Has_Ended(*board));
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.exit_status, 255);
    EXPECT_EQ(Cycle_Lines(state),
              (std::vector<std::string>{"temp:52.00", "speed:75 %", "temp:0.00", "speed:40 %",
                                        "temp:0.00", "speed:40 %", "temp:65.00", "speed:100 %",
                                        "temp:0.00", "speed:40 %", "temp:45.00", "speed:50 %",
                                        "temp:0.00", "speed:40 %", "Failed to read temp"}));
    // One level, counted from 1, for each of the first seven readings. The eighth is the
    // unreadable one and has no level.
    const std::array<int, 7> levels{3, 1, 1, 5, 1, 2, 1};
    ASSERT_GE(state.cycles.size(), levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        Expect_Cycle_Writes(state, i, golden::LEVELS[levels[i] - 1]);
    }
}

TEST(EmulatedBus, AnswersOtherAddressesSizesAndRequestsAsTheKernelWould) {
    Board_Options options = Options(Board::Pi_5, {Zone_Millidegrees(52000)}, 1.0);
    // Runs the probe in place of the program, on the same emulated bus.
    options.program = BUS_PROBE;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Ended(*board));
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(state.exit_status, 0);
    // Each line is a request's name, its result and its errno, with 0 for errno when the call
    // succeeded. Choosing address 0x40 succeeds although nothing answers there; only the read
    // fails, with ENXIO. 0x80 does not fit in 7 bits and is refused at once. The later reads go to
    // 0x7f, the last address accepted.
    EXPECT_EQ(state.console, "funcs 0 0\n"
                             "byte-data 1\n"
                             "address-0x40 0 0\n"
                             "read-at-0x40 -1 " +
                                 std::to_string(ENXIO) +
                                 "\n"
                                 "address-0x80 -1 " +
                                 std::to_string(EINVAL) +
                                 "\n"
                                 "address-0x7f 0 0\n"
                                 "word-read -1 " +
                                 std::to_string(EOPNOTSUPP) +
                                 "\n"
                                 "byte-read 0 0\n"
                                 "mode1 17\n" // 0x11 from power-on
                                 "other-request -1 " +
                                 std::to_string(ENOTTY) + "\n");
}

TEST(LiveView, OffATerminalPrintsEachCycleAfterItsConsoleLines) {
    // One line for each cycle's reading; "<missing>" takes the zone away, which ends the program
    // after three cycles.
    const std::string profile = Profile_File("52000\ngarbage\n65000\n<missing>\n");

    std::string text = Run_Live_View("--speed 10 --profile " + profile);
    // libfaketime holds descriptors of its own before the program opens the bus.
    ASSERT_TRUE(text.starts_with("coolboard | dev_addr:")) << text;
    // Drops the first line, whose descriptor number is not fixed here, so that the rest can be
    // compared whole.
    text.erase(0, text.find('\n') + 1);
    // The fan's share is the off tick over 4096: 3327 / 4096 is 81.23 %, while the console's 75 %
    // is the program's own figure for that level. The colours of cycle 2 can be written out
    // because the random sequence is the same in every run.
    EXPECT_EQ(text, "coolboard | temp:52.00\n"
                    "coolboard | speed:75 %\n"
                    "cycle 1: zone \"52000\\n\", fan  81.23 % of the period at 100.06 Hz "
                    "(ticks 0-3327), bar off off off on, strip #00C800 #00C800 #00C800 #00C800 "
                    "#00C800 #00C800\n"
                    "coolboard | temp:0.00\n"
                    "coolboard | speed:40 %\n"
                    "cycle 2: zone \"garbage\\n\", fan  54.98 % of the period at 100.06 Hz "
                    "(ticks 0-2252), bar off dimmed on on, strip #509B51 #5A3FC8 #3AB920 #A09286 "
                    "#BDC4B2 #366097\n"
                    "coolboard | temp:65.00\n"
                    "coolboard | speed:100 %\n"
                    "cycle 3: zone \"65000\\n\", fan  99.98 % of the period at 100.06 Hz "
                    "(ticks 0-4095), bar off off off off, strip #0000C8 #0000C8 #0000C8 #0000C8 "
                    "#0000C8 #0000C8\n"
                    "coolboard | Failed to open temp path!\n"
                    "\n"
                    "coolboard-emulator: the program ended with exit status 255\n"
                    "exit 255\n");
}

// A power-on reset of the chip asked for on the command line: the view says
// when it came, the program's line follows, and the fan runs again.
TEST(LiveView, ShowsAChipResetAndItsRepair) {
    // A single reading that holds for all six cycles, so any change in the fan's state comes from
    // the reset alone.
    const std::string profile = Profile_File("52000\n");
    const std::string text =
        Run_Live_View("--speed 10 --cycles 6 --reset-chip-at 3 --profile " + profile);
    const size_t reset = text.find("PCA9685 power-on reset\n");
    ASSERT_NE(reset, std::string::npos) << text;
    const size_t said =
        text.find("coolboard ! PCA9685 was reset (MODE1 0x11): setting it up again\n");
    ASSERT_NE(said, std::string::npos) << text;
    // Both positions are in the same text, so comparing them proves the order: first the reset,
    // then the program's message about it.
    EXPECT_LT(reset, said);
    // Searching from one past the message finds only a later one. The "!" marks the program's
    // error lines, where "|" marks its console lines, so this allows no further error after the
    // repair.
    EXPECT_EQ(text.find("coolboard ! ", said + 1), std::string::npos) << text;
    // Three cycles after the reset was asked for, the fan is back at level 3's share and
    // frequency.
    EXPECT_NE(text.find("cycle 6: zone \"52000\\n\", fan  81.23 % of the period at 100.06 Hz"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("coolboard-emulator: stopped the program after 6 cycles\nexit 0\n"))
        << text;
}

} // namespace
