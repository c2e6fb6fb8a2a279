// coolboard-failsafe: the board at full cooling while the control loop is not
// running.
#pragma once

// Sets fan and bar to 100 % with the loop's own calls, setting the chip up first
// if it sleeps (power-on reset, interrupted start-up) or MODE1 cannot be read,
// and reads MODE1 and the fan channel back: up to 5 tries in about a second.
// Returns 0 after saying so, or 1 after a line on standard error with what the chip showed.
int Run_Failsafe();
