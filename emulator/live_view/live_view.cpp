// coolboard-emulator: the real coolboard program on an emulated Raspberry Pi
// with the cooling board, drawn in the terminal as the board would show it.
#include "live_view.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// A cycle's bus writes and strip frame come in a burst: draw once it is over.
constexpr auto BURST_SETTLE = std::chrono::milliseconds(30);

std::atomic<bool> interrupted = false;

void On_Signal(int) {
    interrupted = true;
}

void Catch_Stop_Signals() {
    struct sigaction action {};
    action.sa_handler = On_Signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr); // a closed pipe downstream ends the view too
}

struct View {
    const View_Options &options;
    bool terminal;
    Plain_Progress plain;
    size_t drawn_events = SIZE_MAX;
    size_t drawn_console = SIZE_MAX;
};

size_t Cycle_Limit(const View &view) {
    return view.options.cycles.value_or(SIZE_MAX);
}

// On a terminal a redraw when anything changed; off one the cycles now over.
void Show(View &view, const Board_State &state, bool done) {
    if (!view.terminal) {
        Print_Plain(state, view.plain, Cycle_Limit(view), false);
        return;
    }
    if (state.events.size() != view.drawn_events || state.console.size() != view.drawn_console ||
        done) {
        Draw_Terminal(view.options, state);
        view.drawn_events = state.events.size();
        view.drawn_console = state.console.size();
    }
}

// Until something changes, or a tenth of a second, then the rest of the burst.
void Wait_For_Change(Emulated_Board &board, const Board_State &state) {
    Wait_For(
        board,
        [&](const Board_State &now) {
            return now.events.size() != state.events.size() ||
                   now.console.size() != state.console.size() ||
                   now.errors.size() != state.errors.size();
        },
        std::chrono::milliseconds(100));
    Wait_For(
        board, [](const Board_State &) { return false; }, BURST_SETTLE);
}

// Shows the board as the program runs, until it ends, the view is
// interrupted, or the cycles asked for are over. Returns the cycles the view
// stopped at: at a fast clock more may complete before the kill lands. A
// terminal's header counts the cycle under way, plain lines only the cycles
// over.
size_t Follow_Program(Emulated_Board &board, View &view) {
    bool chip_reset = false;
    for (;;) {
        const Board_State state = Snapshot(board);
        const auto &reset_at = view.options.reset_chip_at;
        if (reset_at && !chip_reset && state.cycles.size() >= *reset_at) {
            Reset_Chip(board);
            chip_reset = true;
        }
        const bool done = state.exit_status.has_value() || interrupted ||
                          state.Complete_Cycles() >= Cycle_Limit(view);
        Show(view, state, done);
        if (done) {
            const size_t shown = view.terminal ? state.cycles.size() : state.Complete_Cycles();
            return std::min(shown, Cycle_Limit(view));
        }
        Wait_For_Change(board, state);
    }
}

// The board as the stopped program left it, and the view's exit status.
// A stopped program counts the cycles the view stopped at.
int Show_End(View &view, const Board_State &state, size_t cycles) {
    if (view.terminal) {
        Draw_Terminal(view.options, state);
        std::fputs("\x1b[?25h", stdout);
    } else {
        Print_Plain(state, view.plain, state.killed ? cycles : Cycle_Limit(view), true);
    }
    if (state.killed) {
        std::printf("\ncoolboard-emulator: stopped the program after %zu cycles\n", cycles);
        return EXIT_SUCCESS;
    }
    std::printf("\ncoolboard-emulator: the program ended with exit status %d\n",
                *state.exit_status);
    return *state.exit_status;
}

} // namespace

int main(int argc, char **argv) {
    const auto options = Parse_Arguments(argc, argv);
    if (!options) {
        return 2;
    }
    Catch_Stop_Signals();
    View view{*options, isatty(STDOUT_FILENO) != 0, {}};
    Board_Handle board;
    try {
        board = Start_Board(options->board);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "coolboard-emulator: %s\n", error.what());
        return 1;
    }
    if (view.terminal) {
        std::fputs("\x1b[?25l", stdout); // hide the cursor while drawing
    }
    const size_t cycles = Follow_Program(*board, view);
    Stop_Board(*board);
    return Show_End(view, Snapshot(*board), cycles);
}
