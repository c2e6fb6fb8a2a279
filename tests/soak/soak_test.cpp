// A million cycles of the real loop, with the pause, the bus and the strip
// faked away: nothing may pile up from one cycle to the next, and every cycle
// must open the thermal-zone file once, close it, and print its two lines.
#include "console_capture.h"
#include "control_loop.h"
#include "descriptors.h"
#include "fake_layers.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
// The ASan runtime's count of heap bytes in use; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr uint64_t CYCLES = 1'000'000;
// From here on descriptors and heap must not move; before it stdio sets up its buffer.
constexpr uint64_t SETTLED_CYCLE = 1000;
constexpr uint64_t SAMPLE_EVERY = 1000;

struct Zone_Text {
    std::string_view text; // all of one length, so each is written over the last
    std::string_view lines;
    const Level &level;
};

// One text per cooling level, taken in turn.
const std::array<Zone_Text, 5> ZONE_TEXTS{{
    {"35000\n", "temp:35.00\nspeed:40 %\n", golden::LEVELS[0]},
    {"45000\n", "temp:45.00\nspeed:50 %\n", golden::LEVELS[1]},
    {"52000\n", "temp:52.00\nspeed:75 %\n", golden::LEVELS[2]},
    {"57000\n", "temp:57.00\nspeed:90 %\n", golden::LEVELS[3]},
    {"65000\n", "temp:65.00\nspeed:100 %\n", golden::LEVELS[4]},
}};

struct Range {
    size_t low = SIZE_MAX;
    size_t high = 0;

    void Add(size_t value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

struct Soak {
    std::string zone_path;
    int zone_writer = -1;
    int zone_watch = -1;      // inotify: opens of the zone file
    int free_descriptor = -1; // the lowest free one as the loop starts
    uint64_t cycles_opening_once = 0;
    std::string first_odd_cycle;                // the first that did not open once and close
    uint64_t cycles_showing_their_level = 0;    // on the chip, in 20 writes
    uint64_t cycles_rendering_their_colour = 0; // random colours count as right
    Range descriptors;
    Range heap_bytes;
};

Soak soak;

// ASan serves the heap from its own allocator, outside malloc's arenas.
size_t Heap_In_Use() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The lowest free descriptor, which the loop's open of the zone file takes:
// free again once the loop has closed it.
int Lowest_Free_Descriptor() {
    const int fd = fcntl(soak.zone_watch, F_DUPFD, 0);
    close(fd);
    return fd;
}

// True when the cycle just ended opened the zone file once and closed it. The
// close is seen in the descriptor table, not the watch: the kernel may send
// IN_CLOSE_NOWRITE only after close() has returned, once it has let go of the
// file, and inotify then merges it with the next cycle's.
bool Opened_Once_And_Closed(uint64_t cycle) {
    alignas(inotify_event) std::array<char, 4096> events;
    const ssize_t length = read(soak.zone_watch, events.data(), events.size());
    int opens = 0;
    for (ssize_t at = 0; at < length;) {
        const auto *event = reinterpret_cast<const inotify_event *>(events.data() + at);
        opens += (event->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    const int free_descriptor = Lowest_Free_Descriptor();
    if (opens == 1 && free_descriptor == soak.free_descriptor) {
        return true;
    }
    if (soak.first_odd_cycle.empty()) {
        soak.first_odd_cycle = "cycle " + std::to_string(cycle) + ": " + std::to_string(opens) +
                               " opens, lowest free descriptor " + std::to_string(free_descriptor) +
                               ", was " + std::to_string(soak.free_descriptor);
    }
    return false;
}

const Level &Level_Of(uint64_t cycle) {
    return ZONE_TEXTS[(cycle - 1) % ZONE_TEXTS.size()].level;
}

// True when the cycle just ended wrote its 20 registers and left the chip
// with its level's bytes in registers 18 to 37.
bool Showed_Its_Level(uint64_t cycle) {
    const auto &registers = Level_Of(cycle).board.registers;
    return fake_layers::counts.register_writes == 6 + 20 * cycle &&
           std::equal(registers.begin(), registers.end(),
                      fake_layers::chip.bytes.begin() + golden::LED3_ON_L);
}

// True when the cycle just ended rendered once, with its level's colour.
bool Rendered_Its_Colour(uint64_t cycle) {
    const std::optional<uint32_t> colour = Level_Of(cycle).colour;
    return fake_layers::counts.renders == cycle &&
           (!colour || std::ranges::all_of(fake_layers::last_frame,
                                           [&](ws2811_led_t led) { return led == *colour; }));
}

void End_Of_Cycle() {
    const uint64_t cycle = fake_layers::counts.pauses;
    soak.cycles_opening_once += Opened_Once_And_Closed(cycle);
    soak.cycles_showing_their_level += Showed_Its_Level(cycle);
    soak.cycles_rendering_their_colour += Rendered_Its_Colour(cycle);
    if (cycle >= SETTLED_CYCLE && cycle % SAMPLE_EVERY == 0) {
        soak.descriptors.Add(Open_Descriptors());
        soak.heap_bytes.Add(Heap_In_Use());
    }
    if (cycle == CYCLES) {
        unlink(soak.zone_path.c_str()); // the next open fails and ends the loop
        return;
    }
    const std::string_view next = ZONE_TEXTS[cycle % ZONE_TEXTS.size()].text;
    if (pwrite(soak.zone_writer, next.data(), next.size(), 0) != ssize_t(next.size())) {
        ADD_FAILURE() << "cycle " << cycle << ": the next zone text was not written";
    }
}

// The position and text of the first difference, or "" when the console is as expected.
std::string First_Difference(std::string_view console) {
    constexpr std::string_view expected_start = "dev_addr:3\r\n";
    if (!console.starts_with(expected_start)) {
        return "start-up: " + std::string(console.substr(0, 40));
    }
    console.remove_prefix(expected_start.size());
    for (uint64_t cycle = 0; cycle < CYCLES; ++cycle) {
        const std::string_view lines = ZONE_TEXTS[cycle % ZONE_TEXTS.size()].lines;
        if (!console.starts_with(lines)) {
            return "cycle " + std::to_string(cycle + 1) + ": " + std::string(console.substr(0, 40));
        }
        console.remove_prefix(lines.size());
    }
    if (console != "Failed to open temp path!\n") {
        return "end: " + std::string(console.substr(0, 40));
    }
    return "";
}

TEST(Soak, AMillionCyclesHoldDescriptorsAndHeapFlat) {
    char dir[] = "/tmp/coolboard-soak-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    soak.zone_path = std::string(dir) + "/temp";
    soak.zone_writer = open(soak.zone_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(soak.zone_writer, 0);
    const std::string_view first = ZONE_TEXTS[0].text;
    ASSERT_EQ(write(soak.zone_writer, first.data(), first.size()), ssize_t(first.size()));
    soak.zone_watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(soak.zone_watch, 0);
    ASSERT_GE(inotify_add_watch(soak.zone_watch, soak.zone_path.c_str(), IN_OPEN), 0);
    fake_layers::Reset(); // the log stays off: nothing grows from cycle to cycle
    fake_layers::on_pause = End_Of_Cycle;

    std::string console;
    int result = 0;
    {
        Console_Capture capture;
        soak.free_descriptor = Lowest_Free_Descriptor();
        result = Run_Control_Loop(soak.zone_path.c_str());
        console = capture.Text();
    }
    close(soak.zone_watch);
    close(soak.zone_writer);
    rmdir(dir);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(fake_layers::counts.pauses, CYCLES);
    EXPECT_EQ(soak.cycles_opening_once, CYCLES) << soak.first_odd_cycle;
    EXPECT_EQ(soak.cycles_showing_their_level, CYCLES);
    EXPECT_EQ(soak.cycles_rendering_their_colour, CYCLES);
    // Start-up's reads of MODE1 and PRE_SCALE, and MODE1 a cycle.
    EXPECT_EQ(fake_layers::counts.register_reads, 2 + CYCLES);
    EXPECT_EQ(fake_layers::counts.register_writes, 6 + 20 * CYCLES);
    EXPECT_EQ(fake_layers::counts.strip_inits, 1u);
    EXPECT_TRUE(fake_layers::calls.empty());
    EXPECT_EQ(soak.descriptors.low, soak.descriptors.high);
    EXPECT_EQ(soak.heap_bytes.low, soak.heap_bytes.high);
    EXPECT_EQ(First_Difference(console), "");
}

} // namespace
