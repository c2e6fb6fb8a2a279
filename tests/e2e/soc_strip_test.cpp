// The unmodified program on a Pi 4 and a Pi 3, whose strip the SoC's PWM
// drives, fed by DMA from the firmware's memory: the frames the emulated SoC
// decodes, its faults, the memory the firmware keeps across restarts, a DMA
// late to the FIFO, and another user of the PWM, its clock, GPIO 12 or DMA
// channel 10.
#include "board_log.h"

#include <string>
#include <tuple>
#include <vector>

// Stands outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, which does not look into an unnamed namespace nested in the type's own. An event with
// ends set and cycle 5 prints as its name followed by " over at cycle 5".
void PrintTo(const Soc_Upset_Event &upset, std::ostream *os) {
    *os << Soc_Upset_Name(upset.upset) << (upset.ends ? " over" : "") << " at cycle "
        << upset.cycle;
}

namespace {

// Shared by the suites that run on both boards. Board_Name, Board_Prefix and Data_Rate_Hz take
// whatever is not Pi_4 for a Pi 3, so a board added here needs its own branch in all three;
// otherwise two tests would get the same name, which GoogleTest refuses.
const std::vector<Board> SOC_BOARDS{Board::Pi_4, Board::Pi_3};

// GoogleTest allows only letters, digits and underscores in these names, hence "19Point2" for
// 19.2.
std::string Board_Name(const testing::TestParamInfo<Board> &info) {
    return info.param == Board::Pi_4 ? "Pi4At54MHz" : "Pi3At19Point2MHz";
}

// The serializer's clock from the oscillator by the whole divisor nearest
// below 3 x 800 kHz: 54 MHz / 22 and 19.2 MHz / 8, a third of that the data rate.
double Data_Rate_Hz(Board board) {
    // 54 / 2.4 is 22.5, cut to 22: 54 MHz / 22 / 3 = 818181.8 Hz. 19.2 / 2.4 is exactly 8, which
    // gives 800000 Hz. The rounding to a tenth is far inside the 1 Hz that the tests allow.
    return board == Board::Pi_4 ? 818181.8 : 800000;
}

// The DMA frames of a cycle, from its read of the zone to the next.
std::vector<size_t> Frames_In_Cycle(const Board_State &state, size_t cycle) {
    // The last cycle has no successor to bound it, so it reaches to the end of the recorded
    // events. The cycle must exist: cycles[cycle] is read without a check.
    const size_t end =
        cycle + 1 < state.cycles.size() ? state.cycles[cycle + 1].first_event : state.events.size();
    // Holds positions in state.events, not frames, so that a caller can compare them with the
    // positions of other events as well as read the bytes.
    std::vector<size_t> frames;
    for (size_t i = state.cycles[cycle].first_event; i < end; ++i) {
        if (state.events[i].kind == Kind::Dma_Frame) {
            frames.push_back(i);
        }
    }
    return frames;
}

// Needs a cycle that sent a frame, since back() on an empty vector is undefined; the caller
// asserts the number of frames first.
size_t Last_Write_In_Cycle(const Board_State &state, size_t cycle) {
    // The cycle's own first event is the result when the loop finds no write.
    size_t last = state.cycles[cycle].first_event;
    for (size_t i = last; i < state.events.size() && i < Frames_In_Cycle(state, cycle).back();
         ++i) {
        if (state.events[i].kind == Kind::Write) {
            last = i;
        }
    }
    return last;
}

class SocStrip : public testing::TestWithParam<Board> {};

TEST_P(SocStrip, EachLevelSendsItsWireBytesOnceACycleAfterTheBusWrites) {
    // The reading in millidegrees, the console line expected for it, and the level counted from 1.
    // The last step returns to level 1, so the way back down from level 5 is covered too.
    const std::vector<std::tuple<int, std::string, int>> steps{
        {35000, "temp:35.00", 1}, {45000, "temp:45.00", 2}, {52000, "temp:52.00", 3},
        {57000, "temp:57.00", 4}, {65000, "temp:65.00", 5}, {30000, "temp:30.00", 1}};
    // Counts the level 1 frames alone, because the random sequence moves on only when that level
    // draws colours: the first step is compared with Random_Frame(0) and the sixth with
    // Random_Frame(1).
    size_t random_frames = 0;
    std::vector<Zone_Reading> profile;
    for (const auto &[millidegrees, temp_line, level] : steps) {
        profile.push_back(Zone_Millidegrees(millidegrees));
    }
    // The profile gives one reading a cycle, so step i is checked against cycle i.
    auto board = Start_Board(Options(GetParam(), profile));
    ASSERT_TRUE(Has_Cycles(*board, steps.size()));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.errors, "");
    EXPECT_EQ(state.soc.faults, std::vector<Soc_Fault>{});
    const auto lines = Cycle_Lines(state);
    // Two console lines a cycle, temp and speed, so 12 for the six steps. The program may go on a
    // little before Stop_Board ends it, which is why more lines are accepted here and more frames
    // below.
    ASSERT_GE(lines.size(), 2 * steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        const auto &[millidegrees, temp_line, level_number] = steps[i];
        const Level &level = golden::LEVELS[static_cast<size_t>(level_number) - 1];
        Expect_Cycle(state, lines, i, temp_line, level);
        const std::vector<size_t> frames = Frames_In_Cycle(state, i);
        // An assertion rather than an expectation, since frames[0] is read right after it.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_GT(frames[0], Last_Write_In_Cycle(state, i)) << "after the fan and the bar";
        // Level 1 has no fixed colours, so its pin is empty and the expected bytes come from the
        // random sequence instead.
        const std::vector<uint8_t> wire =
            level.pin ? Wire_Of(*level.pin) : Wire_Of(Random_Frame(random_frames++));
        EXPECT_EQ(state.events[frames[0]].bytes, wire);
        // The same bytes are checked a second time by way of the cycle's decoded LED colours,
        // which must be there before they can be dereferenced.
        ASSERT_TRUE(Pin_Of(state.cycles[i]).has_value());
        EXPECT_EQ(Wire_Of(*Pin_Of(state.cycles[i])), wire);
    }
    ASSERT_GE(state.soc.frames.size(), steps.size());
    for (const Soc_Frame &frame : state.soc.frames) {
        // 5 % of 800 kHz is 40 kHz, so 760000 to 840000 Hz passes, and the Pi 4's 818181.8 is
        // within it. The next line then holds the board to its own divisor's rate.
        EXPECT_NEAR(frame.data_rate_hz, 800000, 800000 * 0.05);
        EXPECT_NEAR(frame.data_rate_hz, Data_Rate_Hz(GetParam()), 1);
    }
}

TEST_P(SocStrip, RestartsLeaveNoFirmwareMemoryBehind) {
    auto board = Start_Board(Options(GetParam(), {Zone_Millidegrees(52000)}));
    ASSERT_TRUE(Has_Cycles(*board, 1));
    // What one running program holds is the measure for the later starts. It must be at least one
    // allocation, or the comparison after a restart would also pass with nothing ever allocated.
    const size_t held = Snapshot(*board).soc.allocations.size();
    EXPECT_GE(held, 1u);
    for (int start = 2; start <= 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Restart_Program(*board);
        // Read after the restart, this count is also the index of the next cycle to begin. The
        // cycle looked at below therefore belongs to the restarted program and not to the one
        // before it.
        const size_t cycles = Snapshot(*board).cycles.size();
        ASSERT_TRUE(Has_Cycles(*board, cycles + 1));
        const Board_State state = Snapshot(*board);
        // Checked after each start, while the program runs. If a program left one allocation
        // behind, a count of 1 would be 2 at the second start and 5 at the fifth.
        EXPECT_EQ(state.soc.allocations.size(), held);
        EXPECT_EQ(Pin_Of(state.cycles[cycles]), All_Leds(*golden::LEVELS[2].pin));
    }
    const Board_State state = Snapshot(*board);
    EXPECT_EQ(state.errors, "");
    EXPECT_EQ(state.soc.faults, std::vector<Soc_Fault>{});
}

INSTANTIATE_TEST_SUITE_P(Boards, SocStrip, testing::ValuesIn(SOC_BOARDS), Board_Name);

// Something that keeps the strip from starting. The switches and mem are copied into the board's
// options, and errors is compared with the whole of standard error, so a message repeated in a
// later cycle fails the test.
struct Soc_Fault_Case {
    const char *name;
    Soc_Switches switches;
    Mem_Fault mem;
    bool start_up_fails;
    const char *errors; // the strip layer's lines on standard error
};

// Without a PrintTo, GoogleTest would describe the parameter by the raw bytes of the struct. This
// one can stay in the unnamed namespace, because its type is declared there too.
void PrintTo(const Soc_Fault_Case &c, std::ostream *os) {
    *os << c.name;
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores. Switches not named in a case keep their defaults.
const std::vector<Soc_Fault_Case> SOC_FAULT_CASES{
    {"MailboxRefused",
     {.mailbox_refused = true},
     Mem_Fault::None,
     true,
     "The firmware did not give the strip 4096 bytes of memory; reboot to free what other "
     "programs left allocated\n"},
    {"MemMissing",
     {},
     Mem_Fault::Missing,
     true,
     "Unable to open /dev/mem: No such file or directory; the strip needs root\n"},
    {"ClockNeverBusy",
     {.clock_never_busy = true},
     Mem_Fault::None,
     true,
     "The PWM clock does not start: set dtparam=audio=off in /boot/firmware/config.txt, and "
     "stop any other program that drives the PWM\n"},
};

class SocSwitches : public testing::TestWithParam<std::tuple<Board, Soc_Fault_Case>> {};

TEST_P(SocSwitches, LeaveTheStripOffAndTheFanRunningWithNothingHeld) {
    const auto &[board_kind, c] = GetParam();
    Board_Options options = Options(board_kind, {Zone_Millidegrees(57000)});
    options.soc = c.switches;
    options.mem = c.mem;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 3));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.errors, c.errors);
    const auto lines = state.Console_Lines();
    // Two start-up lines, the second being the strip's failure, and then two lines for each of the
    // three cycles: 2 + 3 x 2 = 8.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[1], "Failed to initialize WS281X LEDs ");
    // The 2 allows for the extra start-up line; the tests whose strip starts leave this argument
    // out.
    const auto cycle_lines = Cycle_Lines(state, 2);
    for (size_t i = 0; i < 3; ++i) {
        Expect_Cycle(state, cycle_lines, i, "temp:57.00", golden::LEVELS[3]);
    }
    // The snapshot was taken after the stop, so these checks cover the whole run: no frame was
    // ever sent, and no firmware memory is still allocated at the end.
    EXPECT_EQ(state.Count(Kind::Dma_Frame), 0u);
    EXPECT_TRUE(state.soc.allocations.empty());
    EXPECT_EQ(state.soc.faults, std::vector<Soc_Fault>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, SocSwitches,
                         testing::Combine(testing::ValuesIn(SOC_BOARDS),
                                          testing::ValuesIn(SOC_FAULT_CASES)),
                         [](const testing::TestParamInfo<std::tuple<Board, Soc_Fault_Case>> &info) {
                             // Two boards by three cases make six tests, with names such as
                             // Pi4MailboxRefused.
                             const Board board = std::get<0>(info.param);
                             return std::string(board == Board::Pi_4 ? "Pi4" : "Pi3") +
                                    std::get<1>(info.param).name;
                         });

class SocDmaNeverEnds : public testing::TestWithParam<Board> {};

// The render that finds the last frame still going fails and resets the
// channel; the next one starts a frame again.
TEST_P(SocDmaNeverEnds, FailsEveryOtherRenderWhileTheFanRuns) {
    Board_Options options = Options(GetParam(), {Zone_Millidegrees(52000)});
    options.soc.dma_never_ends = true;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 4));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    const auto lines = Cycle_Lines(state);
    ASSERT_GE(lines.size(), 8u);
    for (size_t i = 0; i < 4; ++i) {
        Expect_Cycle(state, lines, i, "temp:52.00", golden::LEVELS[2]);
        // Counting from 0, cycles 0 and 2 start a frame that never ends; cycles 1 and 3 find it
        // still going, fail and send none. Expect_Cycle holds in all four, so the console and the
        // fan do not depend on the strip.
        EXPECT_EQ(Frames_In_Cycle(state, i).size(), i % 2 == 0 ? 1u : 0u) << "cycle " << i;
    }
    const std::string failure = "DMA channel 10 did not finish the last frame: the PWM stopped "
                                "taking data; set dtparam=audio=off, and stop any other program "
                                "that drives the PWM\n";
    // Cycles 1 and 3 give one line each. Only the beginning is compared, because a further cycle
    // that runs before the stop may add another such line.
    EXPECT_TRUE(state.errors.starts_with(failure + failure)) << state.errors;
    EXPECT_EQ(state.soc.faults, std::vector<Soc_Fault>{});
}

INSTANTIATE_TEST_SUITE_P(Boards, SocDmaNeverEnds, testing::ValuesIn(SOC_BOARDS), Board_Name);

std::string Board_Prefix(Board board) {
    return board == Board::Pi_4 ? "Pi4" : "Pi3";
}

// A cycle's frame that went out whole with the level's bytes.
bool Level_Frame_In(const Board_State &state, size_t cycle, const Level &level) {
    // The level must have fixed colours, since its pin is dereferenced: level 1 cannot be passed.
    // Pin_Of is empty for a frame that underran, which then compares unequal, so the right bytes
    // in the DMA frame are not enough by themselves.
    const std::vector<size_t> frames = Frames_In_Cycle(state, cycle);
    return frames.size() == 1 && state.events[frames[0]].bytes == Wire_Of(*level.pin) &&
           Pin_Of(state.cycles[cycle]) == All_Leds(*level.pin);
}

// The first cycle, from the given one on, with a frame; cycles.size() for none.
size_t First_Frame_From(const Board_State &state, size_t cycle) {
    // The size is tested before Frames_In_Cycle, which indexes the cycles. The callers wait for
    // more cycles than the limit they compare the result with, so a run without a frame fails that
    // comparison.
    while (cycle < state.cycles.size() && Frames_In_Cycle(state, cycle).empty()) {
        ++cycle;
    }
    return cycle;
}

// Every frame at the layer's rate, whatever another user did to the clock.
void Expect_Every_Frame_At_The_Rate(const Board_State &state, Board board) {
    // With no frames at all the loop would pass without checking anything. The assertion leaves
    // this helper only: the calling test still goes on, with the failure recorded.
    ASSERT_FALSE(state.soc.frames.empty());
    for (const Soc_Frame &frame : state.soc.frames) {
        EXPECT_NEAR(frame.data_rate_hz, Data_Rate_Hz(board), 1);
    }
}

// The board's options and the recorded upset events count cycles from 1 while state.cycles is
// indexed from 0, so the tests use TAKEN_AT - 1, here 2, as the index.
constexpr size_t TAKEN_AT = 3; // a cycle counted from 1

// Another user's change to one of the strip's resources. The line must be all that the program
// writes to standard error in the run.
struct Taken_Case {
    const char *name;
    Soc_Upset upset;
    const char *line;
};

void PrintTo(const Taken_Case &c, std::ostream *os) {
    *os << c.name;
}

// The messages quote both the register value that was found and the strip's own, so a change to
// the value the emulated user writes, or to how the strip sets the register up, must be made here
// as well.
const std::vector<Taken_Case> TAKEN_CASES{
    {"Clock", Soc_Upset::Clock_Taken,
     "The PWM clock was changed by another user (CM_PWMCTL 0x00000296, the strip's 0x00000091): "
     "set dtparam=audio=off in /boot/firmware/config.txt and stop any other program that drives "
     "the PWM; the strip sets it up again\n"},
    {"Pwm", Soc_Upset::Pwm_Taken,
     "The PWM was changed by another user (CTL 0x00002121, the strip's 0x00000023): set "
     "dtparam=audio=off in /boot/firmware/config.txt and stop any other program that drives the "
     "PWM; the strip sets it up again\n"},
    {"Gpio12", Soc_Upset::Gpio_Taken,
     "GPIO 12's function was changed by another user (GPFSEL1 0x00012040, the strip's "
     "0x00012100): stop any other program that drives GPIO 12; the strip sets it up again\n"},
};

class SocTaken : public testing::TestWithParam<std::tuple<Board, Taken_Case>> {};

// The clock, the PWM or GPIO 12 rewritten by another user at the start of
// cycle 3: no frame at another rate, ever, one line, and the level's frames
// back within three cycles.
TEST_P(SocTaken, NoFrameAtAnotherRateAndTheLevelBackWithinThreeCycles) {
    const auto &[board_kind, c] = GetParam();
    Board_Options options = Options(board_kind, {Zone_Millidegrees(52000)});
    // The two numbers are the first and the last cycle of the upset, so this one is confined to
    // cycle 3.
    options.soc.upsets = {{c.upset, TAKEN_AT, TAKEN_AT}};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 7));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    // Equality with a single line also shows that the program does not report the change again in
    // the cycles that follow.
    EXPECT_EQ(state.errors, c.line);
    EXPECT_EQ(state.soc.faults, std::vector<Soc_Fault>{});
    // The one event is the change itself. No event for its end is expected here, unlike for the
    // DMA channel taken in SocDmaTaken.
    EXPECT_EQ(state.soc.upsets, (std::vector<Soc_Upset_Event>{{c.upset, TAKEN_AT, false}}));
    Expect_Every_Frame_At_The_Rate(state, board_kind);
    const Level &level = golden::LEVELS[2];
    const size_t back = First_Frame_From(state, TAKEN_AT - 1);
    // Indexes 2, 3 and 4 pass, which are cycles 3 to 5. The run of seven cycles leaves at least
    // two more in which the frames must keep coming.
    ASSERT_LT(back, TAKEN_AT - 1 + 3);
    for (size_t cycle = 0; cycle < 7; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        // Frames are required before the change and from their return on, and none is allowed
        // between. If they are back at index 3, then only index 2 is without one. Both sides are
        // reduced to 0 or 1 here; Level_Frame_In then insists on exactly one frame.
        EXPECT_EQ(Frames_In_Cycle(state, cycle).empty() ? 0u : 1u,
                  cycle < TAKEN_AT - 1 || cycle >= back ? 1u : 0u);
        if (!Frames_In_Cycle(state, cycle).empty()) {
            EXPECT_TRUE(Level_Frame_In(state, cycle, level));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Upsets, SocTaken,
                         testing::Combine(testing::ValuesIn(SOC_BOARDS),
                                          testing::ValuesIn(TAKEN_CASES)),
                         [](const testing::TestParamInfo<std::tuple<Board, Taken_Case>> &info) {
                             // Six tests again, with names such as Pi3Gpio12.
                             return Board_Prefix(std::get<0>(info.param)) +
                                    std::get<1>(info.param).name;
                         });

class SocDmaTaken : public testing::TestWithParam<Board> {};

// Another driver's transfer on DMA channel 10 from the start of cycle 3 to
// that of cycle 5: its registers never written, no frame meanwhile, one
// line, and the level's frames back within three cycles after it ends.
TEST_P(SocDmaTaken, IsLeftAloneAndTheFramesComeBackWithinThreeCycles) {
    Board_Options options = Options(GetParam(), {Zone_Millidegrees(52000)});
    // The last cycle is inclusive: the channel is taken during cycles 3 and 4, and the upset is
    // recorded as over at the start of cycle 5, as expected below.
    options.soc.upsets = {{Soc_Upset::Dma_Taken, 3, 4}};
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 8));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    // Two cycles go without a frame, yet one line is expected. The address is the emulated
    // driver's control block, so this text depends on the emulator's value.
    EXPECT_EQ(state.errors, "DMA channel 10 runs a control block at 0xde000000 that is not the "
                            "strip's: another driver uses the channel; the strip sends no frame "
                            "until it is idle\n");
    EXPECT_EQ(state.soc.faults, std::vector<Soc_Fault>{});
    EXPECT_EQ(state.soc.upsets, (std::vector<Soc_Upset_Event>{{Soc_Upset::Dma_Taken, 3, false},
                                                              {Soc_Upset::Dma_Taken, 5, true}}));
    const Level &level = golden::LEVELS[2];
    // Indexes, so these are cycles 3 and 4, the ones during which the other driver has the
    // channel.
    for (const size_t cycle : {2, 3}) {
        EXPECT_TRUE(Frames_In_Cycle(state, cycle).empty()) << "cycle " << cycle + 1;
    }
    // Index 4 is cycle 5, the first with the channel free again. The limit of 7 lets the frames
    // return in cycle 5, 6 or 7, and the run of eight cycles reaches past that.
    const size_t back = First_Frame_From(state, 4);
    ASSERT_LT(back, 4u + 3);
    EXPECT_TRUE(Level_Frame_In(state, back, level));
    // Covers the cycles before the upset as well: whatever frame went out must be whole and carry
    // the level's colours.
    for (size_t cycle = 0; cycle < 8; ++cycle) {
        if (!Frames_In_Cycle(state, cycle).empty()) {
            EXPECT_TRUE(Level_Frame_In(state, cycle, level)) << "cycle " << cycle + 1;
        }
    }
    Expect_Every_Frame_At_The_Rate(state, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Boards, SocDmaTaken, testing::ValuesIn(SOC_BOARDS), Board_Name);

class SocFifoStarved : public testing::TestWithParam<Board> {};

// The DMA late to the FIFO in cycles 2 and 3, and again in 6: those frames
// underrun, and each run of them is told once, at the next frame.
TEST_P(SocFifoStarved, EachRunOfBrokenFramesIsToldOnce) {
    Board_Options options = Options(GetParam(), {Zone_Millidegrees(52000)});
    options.soc.upsets = {{Soc_Upset::Fifo_Starved, 2, 3}, {Soc_Upset::Fifo_Starved, 6, 6}};
    auto board = Start_Board(options);
    // The underrun of cycle 6 is told with the frame of cycle 7, so the run has to go beyond that
    // cycle to see the second line.
    ASSERT_TRUE(Has_Cycles(*board, 8));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    const std::string line = "PWM STA 0x00000010 after the last frame: a gap (the FIFO ran empty: "
                             "the DMA fed it late); the LEDs may show that frame wrong, and the "
                             "next one goes out as usual\n";
    // Three frames underrun but two lines are expected: cycles 2 and 3 are one run, and the good
    // frames of cycles 4 and 5 separate it from cycle 6.
    EXPECT_EQ(state.errors, line + line);
    EXPECT_EQ(state.soc.faults, std::vector<Soc_Fault>{});
    ASSERT_GE(state.soc.frames.size(), 8u);
    for (size_t cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        // Cycles 2, 3 and 6 as indexes.
        const bool starved = cycle == 1 || cycle == 2 || cycle == 5;
        ASSERT_EQ(Frames_In_Cycle(state, cycle).size(), 1u);
        // The frame list can be indexed by cycle because there is one frame in each cycle up to
        // here, as the assertion above makes sure.
        EXPECT_EQ(state.soc.frames[cycle].underrun, starved);
        EXPECT_EQ(Pin_Of(state.cycles[cycle]).has_value(), !starved);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, SocFifoStarved, testing::ValuesIn(SOC_BOARDS), Board_Name);

// Built for a PC, the strip layer takes /dev/mem only as the emulated
// board's regular file: a character device, the machine's physical memory
// on a real PC, is refused before anything is mapped.
TEST(SocMem, ACharacterDeviceIsRefusedAndNeverMapped) {
    Board_Options options = Options(Board::Pi_4, {Zone_Millidegrees(52000)});
    options.mem = Mem_Fault::Char_Device;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Cycles(*board, 2));
    // Has to be read while the program is alive, hence before Stop_Board.
    const std::string maps = Program_Maps(*board);
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.Console_Lines()[1], "Failed to initialize WS281X LEDs ");
    EXPECT_EQ(state.errors, "Refusing to map /dev/mem: a build for this CPU drives only the "
                            "emulated board, whose /dev/mem is a regular file\n");
    // An empty text would contain no mapping either, so the search below means something only once
    // the maps were really read.
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("/dev/zero"), std::string::npos) << maps;
    // The refusal also comes before the strip asks the firmware for memory: no mailbox message was
    // sent.
    EXPECT_EQ(state.soc.mailbox_messages, 0u);
}

TEST(SocLiveView, DrawsThePi4StripFromTheDecodedFrame) {
    // Two readings give two complete cycles. At the third the zone's file is missing, and the
    // program ends by itself with status 255, so no third cycle line is expected.
    const std::string profile = Profile_File("45000\n57000\n<missing>\n");

    std::string text = Run_Live_View("--board pi4 --speed 10 --profile " + profile);
    ASSERT_TRUE(text.starts_with("coolboard | dev_addr:")) << text;
    // The rest of the first line, after "dev_addr:", is not compared. The assertion above has made
    // sure that it is the line being cut off.
    text.erase(0, text.find('\n') + 1);
    // The fan's share is the second tick over the PCA9685's 4096 ticks a period: 2559 / 4096 is
    // 62.48 % and 3788 / 4096 is 92.48 %. It is the measured output and differs from the speed
    // that the program prints, 50 % and 90 %.
    EXPECT_EQ(text, "coolboard | temp:45.00\n"
                    "coolboard | speed:50 %\n"
                    "cycle 1: zone \"45000\\n\", fan  62.48 % of the period at 100.06 Hz "
                    "(ticks 0-2559), bar off off on on, strip #C86300 #C86300 #C86300 #C86300 "
                    "#C86300 #C86300\n"
                    "coolboard | temp:57.00\n"
                    "coolboard | speed:90 %\n"
                    "cycle 2: zone \"57000\\n\", fan  92.48 % of the period at 100.06 Hz "
                    "(ticks 0-3788), bar off off off dimmed, strip #0063C8 #0063C8 #0063C8 "
                    "#0063C8 #0063C8 #0063C8\n"
                    "coolboard | Failed to open temp path!\n"
                    "\n"
                    "coolboard-emulator: the program ended with exit status 255\n"
                    "exit 255\n");
}

// Another driver on DMA channel 10 asked on the command line: the view says
// when it came and went, and the program's one line comes between.
TEST(SocLiveView, ShowsAnotherDriverOnTheDmaChannelAndTheProgramsLine) {
    const std::string profile = Profile_File("52000\n");
    // The command gives only the first cycle of the fault. The view is expected to report its end
    // at cycle 6, so it lasts for cycles 4 and 5, and the seven cycles run past it.
    const std::string text = Run_Live_View("--board pi3 --speed 10 --cycles 7 --fault dma-taken "
                                           "--fault-at 4 --profile " +
                                           profile);
    const size_t taken = text.find("SoC upset: cycle 4: DMA channel 10 taken by another driver\n");
    const size_t said = text.find("coolboard ! DMA channel 10 runs a control block at 0xde000000 "
                                  "that is not the strip's");
    const size_t over =
        text.find("SoC upset: cycle 6: DMA channel 10 taken by another driver, over\n");
    // npos is the largest size_t, so a missing text could still pass one of the order comparisons
    // below; each text must be found first.
    ASSERT_NE(taken, std::string::npos) << text;
    ASSERT_NE(said, std::string::npos) << text;
    ASSERT_NE(over, std::string::npos) << text;
    EXPECT_LT(taken, said);
    EXPECT_LT(said, over);
    // The search starts just past the beginning of the line found above, so a later line marked
    // "coolboard ! " fails the test.
    EXPECT_EQ(text.find("coolboard ! ", said + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("SoC fault"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("coolboard-emulator: stopped the program after 7 cycles\nexit 0\n"))
        << text;
}

// Arguments the emulator refuses, and the first line it must then write to standard error. A case
// can be a bad value, or an option that is valid only together with another one.
struct Fault_Option_Case {
    const char *name;
    std::string arguments;
    std::string error;
};

void PrintTo(const Fault_Option_Case &c, std::ostream *os) {
    *os << c.name;
}

class SocFaultOptions : public testing::TestWithParam<Fault_Option_Case> {};

TEST_P(SocFaultOptions, AreRefusedWithALineAndExitStatus2) {
    const View_Run run = Run_Emulator(GetParam().arguments);
    EXPECT_EQ(run.status, 2);
    // Nothing on standard output: the refusal comes before the view shows anything.
    EXPECT_EQ(run.out, "");
    // Only the first line is compared, its newline included. Without a newline in the text, npos +
    // 1 wraps to 0 and the empty result fails the comparison, with the full text shown.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), GetParam().error) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, SocFaultOptions,
    testing::Values(Fault_Option_Case{"UnknownFault", "--board pi4 --fault audio",
                                      "coolboard-emulator: --fault does not take \"audio\"\n"},
                    Fault_Option_Case{
                        "OnAPi5", "--fault clock-taken",
                        "coolboard-emulator: --fault needs --board pi4 or pi3, whose SoC drives "
                        "the strip\n"},
                    Fault_Option_Case{"AtACycleWithoutAFault", "--board pi4 --fault-at 2",
                                      "coolboard-emulator: --fault-at needs a --fault\n"},
                    Fault_Option_Case{"AtCycleZero", "--board pi4 --fault pwm-taken --fault-at 0",
                                      "coolboard-emulator: --fault-at does not take \"0\"\n"}),
    [](const testing::TestParamInfo<Fault_Option_Case> &info) {
        return std::string(info.param.name);
    });

} // namespace
