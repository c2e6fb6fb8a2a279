// coolboard-failsafe: the board at full cooling while the control loop is not
// running.
#pragma once

// Sets fan and bar to 100 % with the loop's own calls, setting the chip up first
// if it sleeps (power-on reset, interrupted start-up) or MODE1 cannot be read.
// Reads MODE1 and the fan channel back, up to 5 tries in about a second, until
// they show full speed. Returns 0 after a line on standard output, or 1 after a
// line on standard error saying what the chip showed.
int Run_Failsafe();
