// coolboard-shutdown: at the very end of a power-off or a halt, once every
// unit has stopped and the file systems are read-only, the fan and the bar
// off and the strip dark. On a Pi 4 or 5 the header's 5 V stays up while the
// board is halted, and the fail-safe left the fan at full speed.
#pragma once

// systemd-shutdown runs it with "poweroff", "halt", "reboot" or "kexec". Only
// the first two do anything: after a reboot the fail-safe's full speed holds
// until the program runs again. Writes the fan's and the bar's channels full
// off and one black frame to the strip, reads nothing, and ends within a
// second. Returns 1 when the chip or the strip could not be reached, after
// saying so on /dev/kmsg, since the journal has stopped.
int Run_Shutdown(const char *kind);
