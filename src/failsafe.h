// coolboard-failsafe: the board at full cooling while the control loop is not
// running.
#pragma once

// Sets the fan to full speed and the indicator bar as at 100 %, through the
// same I2C calls as the loop; a controller that sleeps (after a power-on
// reset, or a start-up cut short) or whose MODE1 cannot be read is set up
// first. Then it reads MODE1 and the fan's channel back, and tries again,
// five times within about a second, until they show the outputs running and
// the fan at full speed. Returns the exit status: 0 after one line saying
// so, or 1 with a line on standard error saying what the chip showed.
int Run_Failsafe();
