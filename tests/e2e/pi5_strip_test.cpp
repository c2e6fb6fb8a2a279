// The unmodified program on the emulated Pi 5, whose /dev/leds0 answers as the
// kernel's ws2812-pio driver does: the bytes on the strip's pin, after the
// driver's gamma, are the ones a Pi 1 to 4 sends, and the overlay line's
// num_leds shows.
#include "board_log.h"

#include <string>
#include <vector>

namespace {

Board_Options Pi5_Options(std::vector<Zone_Reading> profile, int overlay_num_leds = 6,
                          double time_factor = FAST) {
    Board_Options options = Options(Board::Pi_5, std::move(profile), time_factor);
    options.overlay_num_leds = overlay_num_leds;
    return options;
}

bool Has_Frames(Emulated_Board &board, size_t count) {
    return Wait_For(board,
                    [count](const Board_State &s) { return s.Count(Kind::Leds0_Frame) >= count; });
}

std::vector<Bus_Event> Events_Of(const Board_State &state, Kind kind) {
    std::vector<Bus_Event> events;
    for (const Bus_Event &event : state.events) {
        if (event.kind == kind) {
            events.push_back(event);
        }
    }
    return events;
}

TEST(Pi5Strip, EveryLevelPutsTheSameBytesOnThePinAsAPi1To4) {
    // Levels 2 to 5, then four frames of random colours.
    const std::vector<int> levels{2, 3, 4, 5, 1, 1, 1, 1};
    auto board = Start_Board(
        Pi5_Options({Zone_Millidegrees(45000), Zone_Millidegrees(52000), Zone_Millidegrees(57000),
                     Zone_Millidegrees(65000), Zone_Millidegrees(30000)}));
    ASSERT_TRUE(Has_Frames(*board, levels.size()));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    // The driver's brightness to full at start-up, then one frame a cycle:
    // all 24 slots at offset 0, sent at once.
    const auto writes = Events_Of(state, Kind::Strip_Write);
    ASSERT_GT(writes.size(), levels.size());
    EXPECT_EQ(writes[0].offset, 0);
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{255});
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].offset, 0) << "write " << i;
        EXPECT_EQ(writes[i].bytes.size(), 24u) << "write " << i;
        EXPECT_EQ(writes[i].error, 0) << "write " << i;
    }
    // What the program writes for green is not what the pin gets: the G slot
    // 229 leaves the driver's gamma table as 200.
    std::vector<uint8_t> green_slots;
    for (int led = 0; led < 6; ++led) {
        green_slots.insert(green_slots.end(), {0, 229, 0, 0});
    }
    EXPECT_EQ(writes[2].bytes, green_slots);

    const auto frames = Events_Of(state, Kind::Leds0_Frame);
    size_t random_frames = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        const Level &level = golden::LEVELS[static_cast<size_t>(levels[i] - 1)];
        SCOPED_TRACE("cycle " + std::to_string(i) + ", level " + std::to_string(levels[i]));
        EXPECT_FALSE(frames[i].after_timeout);
        ASSERT_EQ(frames[i].bytes.size(), 18u);
        const auto leds = state.cycles[i].leds;
        ASSERT_TRUE(leds.has_value());
        if (level.pin) {
            EXPECT_EQ(*leds, All_Leds(*level.pin));
        } else {
            EXPECT_TRUE(Within_1(*leds, Random_Frame(random_frames++)));
        }
    }
    EXPECT_EQ(state.errors, "");
}

// A user who leaves num_leds out of the overlay line gets the overlay's 60.
TEST(Pi5Strip, OverlayOf60LedsShowsEachFrameAtTheDriversTimeoutWith54Black) {
    auto board = Start_Board(Pi5_Options({Zone_Millidegrees(52000)}, 60));
    ASSERT_TRUE(Has_Frames(*board, 3));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    const Level &level_3 = golden::LEVELS[2];
    const auto frames = Events_Of(state, Kind::Leds0_Frame);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_TRUE(frames[i].after_timeout);
        EXPECT_EQ(frames[i].bytes, Wire_Of(*level_3.pin, 60));
    }
    for (const Bus_Event &write : Events_Of(state, Kind::Strip_Write)) {
        EXPECT_EQ(write.error, 0);
    }
    EXPECT_EQ(state.errors, "");
}

TEST(Pi5Strip, OverlayOfFewerLedsRefusesEveryFrameToldOnceWhileTheFanRuns) {
    auto board = Start_Board(Pi5_Options({Zone_Millidegrees(52000)}, 5));
    ASSERT_TRUE(Has_Cycles(*board, 3));
    Stop_Board(*board);
    const Board_State state = Snapshot(*board);

    const auto writes = Events_Of(state, Kind::Strip_Write);
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[0].error, 0); // the brightness
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].error, EFBIG) << "write " << i;
    }
    EXPECT_EQ(state.Count(Kind::Leds0_Frame), 0u);
    EXPECT_EQ(state.errors, "Unable to send a frame to /dev/leds0: File too large; the strip needs "
                            "\"dtoverlay=ws2812-pio,gpio=12,num_leds=6\" in "
                            "/boot/firmware/config.txt\n");
    // The strip started: no failure line, and the cycles go on.
    const auto lines = Cycle_Lines(state);
    ASSERT_GE(lines.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        Expect_Cycle(state, lines, i, "temp:52.00", golden::LEVELS[2]);
    }
}

TEST(EmulatedLeds0, AnswersWritesAsTheDriverDoes) {
    Board_Options options = Pi5_Options({Zone_Millidegrees(52000)}, 6, 1.0);
    options.program = LEDS0_PROBE;
    auto board = Start_Board(options);
    ASSERT_TRUE(Has_Ended(*board));
    const Board_State state = Snapshot(*board);

    EXPECT_EQ(state.exit_status, 0);
    EXPECT_EQ(state.console, "brightness 1 0\n"
                             "frame 24 0\n"
                             "too-long -1 " +
                                 std::to_string(EFBIG) +
                                 "\n"
                                 "at-the-end -1 " +
                                 std::to_string(ENOSPC) +
                                 "\n"
                                 "over-the-end 4 0\n"
                                 "first-half 12 0\n"
                                 "second-half 12 0\n"
                                 "position 24 0\n"
                                 "unfinished 8 0\n");
    std::vector<int64_t> offsets;
    for (const Bus_Event &write : Events_Of(state, Kind::Strip_Write)) {
        offsets.push_back(write.offset);
    }
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 0, 0, 24, 20, 0, 12, 0}));

    // At brightness 128, G 100 is 50 before the gamma and 6 after it, R 255
    // is 128 and then 55, B 1 is 0.
    const std::vector<uint8_t> lit{6, 55, 0};
    std::vector<uint8_t> all_lit;
    for (int led = 0; led < 6; ++led) {
        all_lit.insert(all_lit.end(), lit.begin(), lit.end());
    }
    std::vector<uint8_t> last_lit(15, 0);
    last_lit.insert(last_lit.end(), lit.begin(), lit.end());
    std::vector<uint8_t> first_two_lit{6, 55, 0, 6, 55, 0};
    first_two_lit.resize(18, 0);
    const auto frames = Events_Of(state, Kind::Leds0_Frame);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].bytes, all_lit);
    EXPECT_EQ(frames[1].bytes, last_lit);
    EXPECT_EQ(frames[2].bytes, all_lit);
    EXPECT_EQ(frames[3].bytes, first_two_lit);
    EXPECT_EQ(std::vector<bool>({frames[0].after_timeout, frames[1].after_timeout,
                                 frames[2].after_timeout, frames[3].after_timeout}),
              (std::vector<bool>{false, false, false, true}));
}

} // namespace
