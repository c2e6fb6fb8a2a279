// coolboard-status: what the cooling board does, read off its PCA9685 and
// never written, against the level the temperature asks; for a person, for
// scripts (JSON) and for Prometheus' textfile collector.
#pragma once

#include <optional>

enum class Status_Output { Person, Json, Prometheus };

// The exit statuses: the board as the temperature asks, a fault of the
// board, and a look that could not be taken (no thermal zone, no bus, no
// permission).
inline constexpr int STATUS_MATCHES = 0;
inline constexpr int STATUS_FAULT = 1;
inline constexpr int STATUS_NOT_LOOKED = 2;

// No argument: for a person; --json or --prometheus; nothing for anything
// else.
std::optional<Status_Output> Status_Output_Of(int argc, const char *const *argv);

// Reads the thermal zone at temp_path as the control loop does, then MODE1,
// MODE2, PRE_SCALE and channels 3 to 7 of the PCA9685, one register a
// transaction. The service may write a channel between two of those reads,
// so each channel is read again until two readings in a row agree, five at
// the most. Prints the board's state on standard output and returns the exit
// status; a look not taken prints one line on standard error and nothing on
// standard output.
int Run_Status(const char *temp_path, Status_Output output);

// For atexit: the I2C layer ends the process with status 1, after its line
// on standard error, when the bus does not open or 0x7F cannot be addressed
// on it. For a check, that is a look not taken: status 2.
void Exit_Not_Looked_While_Opening_Bus();
