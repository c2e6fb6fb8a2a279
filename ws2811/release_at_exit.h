// The firmware's memory outlives the process that allocated it. The process
// gives it back when it exits or dies of a signal it can catch; what it
// cannot catch, a SIGKILL, the handle file covers (vcio_handle.h).
#pragma once

struct Pwm_Strip;

// From now on the strip's memory is given back at exit() and at every signal
// whose default action ends the process (the real-time ones included) while
// that action is still the default, after which the process dies of the
// signal as it would have. nullptr: no strip any more, the signals' actions
// restored.
void Strip_Release_At_Exit(Pwm_Strip *strip);
