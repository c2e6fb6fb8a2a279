// The emulated Pi 4's and 3's own preload, ahead of the others in the
// program's LD_PRELOAD: each clock_nanosleep and nanosleep of the program
// ends only once the SoC's model has taken a step (soc_pause_protocol.h). The
// strip layer's look at a register after a pause then sees the hardware's
// answer, however long the emulator's own thread waits for a processor on a
// loaded machine. Nothing of the C++ runtime: the library loads into the
// program.
#include "preload_calls.h"
#include "soc_pause_protocol.h"

#include <cerrno>
#include <ctime>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock_Nanosleep = int (*)(clockid_t, int, const timespec *, timespec *);
using Nanosleep = int (*)(const timespec *, timespec *);

Clock_Nanosleep next_clock_nanosleep = nullptr;
Nanosleep next_nanosleep = nullptr;

// After the sleep, so that the step sees the clock and the DMA as they are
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

} // namespace

extern "C" {

int clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *remaining) {
    const int result =
        Next(next_clock_nanosleep, "clock_nanosleep")(clock, flags, request, remaining);
    Step_The_Model();
    return result;
}

int nanosleep(const timespec *request, timespec *remaining) {
    const int result = Next(next_nanosleep, "nanosleep")(request, remaining);
    Step_The_Model();
    return result;
}

} // extern "C"
