// coolboard-status: reads the PCA9685, never writing it, and compares it with
// the levels the temperature asks for; as text, JSON or Prometheus textfile
// metrics. --check looks at the Pi's set-up for the board instead.
#pragma once

#include <optional>

struct Board_Look;

enum class Status_Output { Person, Json, Prometheus, Check };

// Exit statuses: board as asked, board fault, could not look (no thermal zone,
// no bus, no permission).
inline constexpr int STATUS_MATCHES = 0;
inline constexpr int STATUS_FAULT = 1;
inline constexpr int STATUS_NOT_LOOKED = 2;

// A look is taken again when the chip may have been caught before the
// service took the zone's last reading, or while it wrote the fan and the
// bar, or on one bad read: this many looks at the most, each this long after
// the one before. coolboard reads the zone and writes the chip once a cycle,
// its transfers and a second's pause, so the next look sees one more cycle.
// The zone is read every step of the wait too: the reading the service takes
// in it, which the next look shows, falls among the tool's.
inline constexpr int BOARD_LOOKS = 3;
inline constexpr unsigned int LOOK_AGAIN_AFTER_MS = 1200;
inline constexpr unsigned int ZONE_WATCH_STEP_MS = 100;

// Person with no argument, else --json, --prometheus or --check; nullopt for
// anything else.
std::optional<Status_Output> Status_Output_Of(int argc, const char *const *argv);

// The files the tool reads besides the bus.
struct Status_Paths {
    const char *thermal_zone;
    const char *firmware_driver; // its devices' get_throttled
};

// Reads the thermal zone, then MODE1, MODE2, PRE_SCALE and channels 3-7, a
// register per transfer, each channel until two readings agree, at most 5
// times; then the zone again, and get_throttled. Prints the state and returns
// the exit status; on STATUS_NOT_LOOKED, a line on standard error and, for
// JSON and Prometheus, a document that says why.
int Run_Status(const Status_Paths &paths, Status_Output output);

// Run_Status's look without its output: the board and STATUS_MATCHES or
// STATUS_FAULT, or STATUS_NOT_LOOKED with the line on standard error (and
// for JSON and Prometheus the document) that says why.
int Look_At_Board(const Status_Paths &paths, Status_Output output, Board_Look &board);

// atexit handler: the I2C layer exits 1 when the bus will not open or 0x7F cannot
// be selected; for coolboard-status that is STATUS_NOT_LOOKED, with its
// document.
void Exit_Not_Looked_While_Opening_Bus();
