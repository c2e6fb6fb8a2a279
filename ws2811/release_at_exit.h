// Firmware memory outlives its process: give it back at exit and on catchable
// fatal signals. The handle file covers SIGKILL (vcio_handle.h).
#pragma once

struct Pwm_Strip;

// Gives the strip's memory back at exit() and on every signal whose action is
// still the default termination (real-time ones included), then dies of the
// signal as it would have. nullptr undoes it and restores the actions.
void Strip_Release_At_Exit(Pwm_Strip *strip);
