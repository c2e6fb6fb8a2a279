// coolboard-failsafe: the board at full cooling while the control loop is not
// running.
#pragma once

// Sets the fan to full speed and the indicator bar as at 100 %, through the
// same I2C calls as the loop and without touching the controller's mode or
// frequency, and prints one line saying so. Returns the exit status: 0, or 1
// with a line on standard error when the device cannot be opened or a
// register write fails.
int Run_Failsafe();
