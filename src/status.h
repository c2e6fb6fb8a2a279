// coolboard-status: reads the PCA9685, never writing it, and compares it with the
// level the temperature asks for; as text, JSON or Prometheus textfile metrics.
#pragma once

#include <optional>

enum class Status_Output { Person, Json, Prometheus };

// Exit statuses: board as asked, board fault, could not look (no thermal zone,
// no bus, no permission).
inline constexpr int STATUS_MATCHES = 0;
inline constexpr int STATUS_FAULT = 1;
inline constexpr int STATUS_NOT_LOOKED = 2;

// Person with no argument, else --json or --prometheus; nullopt for anything else.
std::optional<Status_Output> Status_Output_Of(int argc, const char *const *argv);

// Reads the thermal zone as the loop does, then MODE1, MODE2, PRE_SCALE and
// channels 3-7, a register per transfer; the service may write meanwhile, so each
// channel is read until two readings agree, at most 5 times. Prints the state and
// returns the exit status; on STATUS_NOT_LOOKED, only a line on standard error.
int Run_Status(const char *temp_path, Status_Output output);

// atexit handler: the I2C layer exits 1 when the bus will not open or 0x7F cannot
// be selected; for coolboard-status that is STATUS_NOT_LOOKED.
void Exit_Not_Looked_While_Opening_Bus();
