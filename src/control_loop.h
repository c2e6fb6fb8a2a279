// The program's start-up and its once-a-second cycle.
#pragma once

// Starts the board and runs the cycle on the thermal-zone file at temp_path.
// Returns -1 when that file cannot be opened or read, 1 when the I2C adapter
// is gone (ENODEV); never returns otherwise. Register writes that start or
// stop failing, and a controller found reset, are said on standard error,
// once each. Under systemd it tells the service manager when it is ready
// and, once a cycle, that it still runs.
int Run_Control_Loop(const char *temp_path);
