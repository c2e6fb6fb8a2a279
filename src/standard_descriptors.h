// Descriptors 0, 1 and 2 for a program started with some of them closed.
#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// nothing opened later takes one of them: the I2C device on descriptor 1
// would get every console line as raw writes to the controller. Call it
// before anything else is opened; exits with status 1 when /dev/null cannot
// be opened.
void Open_Standard_Descriptors();
