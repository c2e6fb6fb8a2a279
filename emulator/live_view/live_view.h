// coolboard-emulator's parts: its command line, and the board drawn on a
// terminal or printed plain.
#pragma once

#include "emulated_board.h"

#include <cstddef>
#include <optional>

struct View_Options {
    Board_Options board;
    std::optional<size_t> cycles;
    std::optional<size_t> reset_chip_at; // the cycle at whose start the chip loses its power
    std::optional<Soc_Upset> fault;      // Pi 4 and 3: put into board.soc.upsets
    std::optional<size_t> fault_at;      // the cycle the fault begins
};

// live_view_options.cpp. Exits after --help; nothing after saying on standard
// error what is wrong.
std::optional<View_Options> Parse_Arguments(int argc, char **argv);

// live_view_output.cpp: the whole board, redrawn in place.
void Draw_Terminal(const View_Options &options, const Board_State &state);

// Plain output: for each cycle once it is over, the program's lines of that
// cycle (each starts with its "temp:" line) and then the board.
struct Plain_Progress {
    size_t console_lines = 0;
    size_t temp_lines = 0;
    size_t error_bytes = 0;
    size_t cycles = 0;
    size_t soc_faults = 0;
    size_t soc_upsets = 0;
    size_t chip_resets = 0;
};

// Prints what is new up to cycle `limit`; once the program has ended, its
// last lines too.
void Print_Plain(const Board_State &state, Plain_Progress &progress, size_t limit, bool ended);
