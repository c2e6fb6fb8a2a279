// The program's start-up and its once-a-second cycle.
#pragma once

#include <cstdint>
#include <span>

inline constexpr char THERMAL_ZONE_PATH[] = "/sys/class/thermal/thermal_zone0/temp";

// Starts the board and runs the cycle on the thermal-zone file at temp_path.
// Returns -1 when that file cannot be opened or read, 1 when the I2C adapter
// is gone (ENODEV); never returns otherwise. Register writes that start or
// stop failing, and a controller found reset, are said on standard error,
// once each. Under systemd it tells the service manager when it is ready
// and, once a cycle, that it still runs.
int Run_Control_Loop(const char *temp_path);

// The reading in millidegrees, as atoi reads it from these bytes alone, held
// at the limits of the 32-bit range when the digits go beyond it.
int32_t Parse_Reading(std::span<const char> text);

// The reading in degrees: the quotient in double precision, rounded to float.
float Reading_To_Celsius(int32_t reading);
