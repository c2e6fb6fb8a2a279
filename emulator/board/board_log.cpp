// The log and the cycles, which every part of the board writes, and the
// watches on the testbed's directories: what the parts need of the board.
#include "board_internal.h"

#include <algorithm>
#include <stdexcept>

namespace {

Bus_Event Event_Now(Bus_Event::Kind kind) {
    Bus_Event event{};
    event.kind = kind;
    event.time = std::chrono::steady_clock::now();
    return event;
}

// A frame on the strip's pin: logged, and the cycle's last frame so far.
Bus_Event &Log_Frame_Locked(Emulated_Board &board, Bus_Event::Kind kind,
                            std::chrono::steady_clock::time_point time,
                            const std::vector<uint8_t> &wire,
                            const std::optional<Strip_Pin_Bytes> &leds) {
    Bus_Event event{};
    event.kind = kind;
    event.time = time;
    event.bytes = wire;
    // A frame sent before the first look at the zone has no cycle to belong to, so it is only
    // logged. Within a cycle each later frame replaces the one before.
    if (!board.state.cycles.empty()) {
        board.state.cycles.back().frame = wire;
        board.state.cycles.back().leds = leds;
    }
    // The reference points into the event log and holds only until the next event is added, so a
    // caller must use it at once.
    return board.state.events.emplace_back(std::move(event));
}

} // namespace

void Begin_Cycle_Locked(Emulated_Board &board, const Zone_Reading &reading) {
    // Must come before the new cycle is added, as it closes whichever cycle is last.
    End_Cycle_Locked(board);
    board.state.events.push_back(Event_Now(Bus_Event::Kind::Zone_Read));
    Cycle cycle{};
    cycle.reading = reading;
    // Taken after the push above: with 7 events logged before, the Zone_Read is the eighth and its
    // index 7.
    cycle.first_event = board.state.events.size() - 1;
    board.state.cycles.push_back(cycle);
}

void End_Cycle_Locked(Emulated_Board &board) {
    // A cycle already complete keeps the registers of its first ending, so a second call changes
    // nothing.
    if (!board.state.cycles.empty() && !board.state.cycles.back().complete) {
        board.state.cycles.back().registers = board.state.registers;
        board.state.cycles.back().complete = true;
    }
}

void Log_Strip_Write_Locked(Emulated_Board &board, int64_t offset, std::vector<uint8_t> bytes,
                            int error) {
    Bus_Event event = Event_Now(Bus_Event::Kind::Strip_Write);
    event.offset = offset;
    event.bytes = std::move(bytes);
    event.error = error;
    board.state.events.push_back(std::move(event));
}

void Log_Leds0_Frame_Locked(Emulated_Board &board, const Leds0_Frame &frame) {
    Log_Frame_Locked(board, Bus_Event::Kind::Leds0_Frame, frame.time, frame.wire,
                     Strip_Leds_Of(frame.wire))
        .after_timeout = frame.after_timeout;
}

void Log_Dma_Frame_Locked(Emulated_Board &board, const Soc_Frame &frame) {
    Log_Frame_Locked(board, Bus_Event::Kind::Dma_Frame, frame.time, frame.wire, frame.leds);
}

int Watch_Directory(Emulated_Board &board, const std::filesystem::path &directory,
                    uint32_t events) {
    // inotify gives one descriptor per directory: a second watch on the same one returns the same
    // number and replaces the mask, unless events holds IN_MASK_ADD.
    const int watch = inotify_add_watch(board.watch.inotify_fd, directory.c_str(), events);
    if (watch < 0) {
        throw std::runtime_error("inotify failed");
    }
    return watch;
}

std::vector<std::string> Board_State::Console_Lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last newline is an unfinished line and is left out: "a\n\nb" gives "a" and an
    // empty line.
    for (size_t end; (end = console.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(console.substr(start, end - start));
    }
    return lines;
}

size_t Board_State::Count(Bus_Event::Kind kind) const {
    return static_cast<size_t>(std::count_if(
        events.begin(), events.end(), [kind](const Bus_Event &e) { return e.kind == kind; }));
}

size_t Board_State::Complete_Cycles() const {
    // The cycle still under way is not counted: with three begun and the third open, this gives 2.
    return static_cast<size_t>(
        std::count_if(cycles.begin(), cycles.end(), [](const Cycle &c) { return c.complete; }));
}
