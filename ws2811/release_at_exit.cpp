#include "release_at_exit.h"
#include "pwm_output.h"

#include <array>
#include <csignal>
#include <cstdlib>

namespace {

// Signals whose default action terminates, bar SIGKILL (SIGIO is also SIGPOLL).
// SIGRTMIN..SIGRTMAX follow at run time: the C library fixes them only then.
constexpr std::array FATAL_SIGNALS{
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
std::array<bool, NSIG> caught{}; // by signal number
Pwm_Strip *strip_at_exit = nullptr;
bool atexit_registered = false;

// Once only, whichever way out comes first.
void Give_Back_At_Exit() {
    Pwm_Strip *strip = strip_at_exit;
    strip_at_exit = nullptr;
    if (strip != nullptr) {
        Pwm_Give_Back(*strip);
    }
}

void On_Fatal_Signal(int signal_number) {
    Give_Back_At_Exit();
    // The signal is blocked while this runs: it comes again on the return,
    // and the default action ends the process.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Catches the signal while its action is the default, or gives it back that
// action; an ignored signal, or one the program handles, stays as it is.
void Release_At(int signal_number, bool release) {
    bool &is_caught = caught[static_cast<size_t>(signal_number)];
    if (!release) {
        if (is_caught) {
            std::signal(signal_number, SIG_DFL);
            is_caught = false;
        }
        return;
    }
    struct sigaction action {};
    if (is_caught || sigaction(signal_number, nullptr, &action) != 0 ||
        (action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL) {
        return;
    }
    action.sa_handler = On_Fatal_Signal;
    action.sa_flags = 0;
    sigfillset(&action.sa_mask);
    is_caught = sigaction(signal_number, &action, nullptr) == 0;
}

} // namespace

void Strip_Release_At_Exit(Pwm_Strip *strip) {
    strip_at_exit = strip;
    if (strip != nullptr && !atexit_registered) {
        atexit_registered = std::atexit(Give_Back_At_Exit) == 0;
    }
    for (const int signal_number : FATAL_SIGNALS) {
        Release_At(signal_number, strip != nullptr);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        Release_At(signal_number, strip != nullptr);
    }
}
