// The emulated Pi 4's and 3's own preload, ahead of the others in the
// program's LD_PRELOAD: each pause of the program ends only once the SoC's
// model has taken a step (soc_pause_protocol.h). The strip layer's look at a
// register after a pause then sees the hardware's answer, however long the
// emulator's own thread waits for a processor on a loaded machine, and two
// writes the model sees at one look had no pause between them.
//
// A pause is any of the C library's calls that wait: the sleeps (nanosleep,
// clock_nanosleep, usleep, sleep, thrd_sleep) and the waits on descriptors
// with a time-out (select, pselect, poll, ppoll, and the _chk forms that
// _FORTIFY_SOURCE makes of the last two). The C library's own calls to its
// sleeps (usleep to nanosleep, say) do not go through the PLT: each is wrapped
// where the program calls it. A wait with a time-out of 0 returns at once and
// is no pause. Nothing of the C++ runtime: the library loads into the program.
#include "preload_calls.h"
#include "soc_pause_protocol.h"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <threads.h>
#include <unistd.h>

namespace {

using Clock_Nanosleep = int (*)(clockid_t, int, const timespec *, timespec *);
using Nanosleep = int (*)(const timespec *, timespec *);
using Usleep = int (*)(useconds_t);
using Sleep = unsigned (*)(unsigned);
using Select = int (*)(int, fd_set *, fd_set *, fd_set *, timeval *);
using Pselect = int (*)(int, fd_set *, fd_set *, fd_set *, const timespec *, const sigset_t *);
using Poll = int (*)(pollfd *, nfds_t, int);
using Ppoll = int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *);
using Poll_Chk = int (*)(pollfd *, nfds_t, int, size_t);
using Ppoll_Chk = int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *, size_t);

Clock_Nanosleep next_clock_nanosleep = nullptr;
Nanosleep next_nanosleep = nullptr;
Nanosleep next_thrd_sleep = nullptr;
Usleep next_usleep = nullptr;
Sleep next_sleep = nullptr;
Select next_select = nullptr;
Pselect next_pselect = nullptr;
Poll next_poll = nullptr;
Ppoll next_ppoll = nullptr;
Poll_Chk next_poll_chk = nullptr;
Ppoll_Chk next_ppoll_chk = nullptr;

// After the pause, so that the step sees the clock and the DMA as they are
// when the program looks. Leaves errno as the pause left it; without the
// model's socket the pause is the C library's alone.
void Step_The_Model() {
    const int saved_errno = errno;
    const int fd = Connect_To(SOC_PAUSE_SOCKET_VARIABLE);
    if (fd >= 0) {
        char answer = 0;
        while (recv(fd, &answer, sizeof answer, 0) < 0 && errno == EINTR) {
        }
        close(fd);
    }
    errno = saved_errno;
}

// The C library's call, then a step of the model if the call could wait.
template <typename Function, typename... Arguments>
auto Pause(Function &next, const char *name, bool waits, Arguments... arguments) {
    const auto result = Next(next, name)(arguments...);
    if (waits) {
        Step_The_Model();
    }
    return result;
}

// A null time-out waits for ever.
bool Waits(const timeval *timeout) {
    return timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0;
}

bool Waits(const timespec *timeout) {
    return timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
}

} // namespace

extern "C" {

int clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *remaining) {
    return Pause(next_clock_nanosleep, "clock_nanosleep", true, clock, flags, request, remaining);
}

int nanosleep(const timespec *request, timespec *remaining) {
    return Pause(next_nanosleep, "nanosleep", true, request, remaining);
}

int thrd_sleep(const timespec *request, timespec *remaining) {
    return Pause(next_thrd_sleep, "thrd_sleep", true, request, remaining);
}

int usleep(useconds_t microseconds) {
    return Pause(next_usleep, "usleep", true, microseconds);
}

unsigned sleep(unsigned seconds) {
    return Pause(next_sleep, "sleep", true, seconds);
}

int select(int count, fd_set *reads, fd_set *writes, fd_set *errors, timeval *timeout) {
    return Pause(next_select, "select", Waits(timeout), count, reads, writes, errors, timeout);
}

int pselect(int count, fd_set *reads, fd_set *writes, fd_set *errors, const timespec *timeout,
            const sigset_t *mask) {
    return Pause(next_pselect, "pselect", Waits(timeout), count, reads, writes, errors, timeout,
                 mask);
}

int poll(pollfd *fds, nfds_t count, int timeout) {
    return Pause(next_poll, "poll", timeout != 0, fds, count, timeout);
}

int ppoll(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask) {
    return Pause(next_ppoll, "ppoll", Waits(timeout), fds, count, timeout, mask);
}

int __poll_chk(pollfd *fds, nfds_t count, int timeout, size_t fds_length) {
    return Pause(next_poll_chk, "__poll_chk", timeout != 0, fds, count, timeout, fds_length);
}

int __ppoll_chk(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask,
                size_t fds_length) {
    return Pause(next_ppoll_chk, "__ppoll_chk", Waits(timeout), fds, count, timeout, mask,
                 fds_length);
}

} // extern "C"
