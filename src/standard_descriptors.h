// Descriptors 0, 1 and 2 for a program started with some of them closed.
#pragma once

// Puts /dev/null on any of fds 0-2 that is closed, so nothing opened later lands
// there: the I2C device as fd 1 would get every console line as raw writes to the
// controller. Call before opening anything; exits 1 if /dev/null cannot be opened.
void Open_Standard_Descriptors();
