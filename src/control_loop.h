// The program's start-up and its once-a-second cycle.
#pragma once

// Runs the control loop on the thermal zone at temp_path. Returns -1 when the zone
// cannot be opened or read, 1 when the I2C adapter is gone (ENODEV), else never.
// I2C failures, recoveries and a chip reset are logged once each; under systemd
// it sends READY=1, then WATCHDOG=1 every cycle.
int Run_Control_Loop(const char *temp_path);
