#include "vcio_handle.h"
#include "mailbox.h"
#include "pwm_output.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 10> FATAL_SIGNALS{SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGABRT,
                                            SIGFPE, SIGSEGV, SIGBUS,  SIGPIPE, SIGTERM};
std::array<bool, FATAL_SIGNALS.size()> caught{};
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

// Up to 10 decimal digits; 0 for anything else.
uint32_t Parse_Handle(const char *text, ssize_t length) {
    uint64_t handle = 0;
    ssize_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9' && i < 10; ++i) {
        handle = handle * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    const bool whole = i > 0 && (i == length || text[i] == '\n');
    return whole && handle <= UINT32_MAX ? static_cast<uint32_t>(handle) : 0;
}

} // namespace

const char *Vcio_Handle_Path(char *buffer, size_t size) {
    const char *directory = std::getenv("RUNTIME_DIRECTORY");
    if (directory == nullptr || directory[0] == '\0') {
        return VCIO_HANDLE_DEFAULT_PATH;
    }
    const int length = std::snprintf(buffer, size, "%s/%s", directory, VCIO_HANDLE_NAME);
    return length > 0 && static_cast<size_t>(length) < size ? buffer : nullptr;
}

int Vcio_Handle_Claim(const char *path, int vcio_fd) {
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return VCIO_HANDLE_NONE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        if (!held) {
            return VCIO_HANDLE_NONE;
        }
        std::fprintf(stderr,
                     "%s is locked: another coolboard drives the strip; stop it first "
                     "(systemctl stop coolboard)\n",
                     path);
        return VCIO_HANDLE_HELD;
    }
    std::array<char, 16> text{};
    const uint32_t leftover = Parse_Handle(text.data(), pread(fd, text.data(), text.size(), 0));
    // Emptied first: a leak is what an end right here may cost, never a
    // release of memory that is no longer the dead process's.
    Vcio_Handle_Forget(fd);
    if (leftover != 0) {
        Mailbox_Unlock(vcio_fd, leftover);
        Mailbox_Release(vcio_fd, leftover);
    }
    return fd;
}

void Vcio_Handle_Record(int handle_fd, uint32_t handle) {
    if (handle_fd < 0) {
        return;
    }
    // By hand: snprintf is not safe in a signal handler.
    std::array<char, 12> text{};
    size_t start = text.size() - 1;
    text[start] = '\n';
    do {
        text[--start] = static_cast<char>('0' + handle % 10);
        handle /= 10;
    } while (handle != 0);
    [[maybe_unused]] const ssize_t written =
        pwrite(handle_fd, text.data() + start, text.size() - start, 0);
}

void Vcio_Handle_Forget(int handle_fd) {
    if (handle_fd >= 0) {
        [[maybe_unused]] const int truncated = ftruncate(handle_fd, 0);
    }
}

void Vcio_Release_At_Exit(Pwm_Strip *strip) {
    strip_at_exit = strip;
    if (strip != nullptr && !atexit_registered) {
        atexit_registered = std::atexit(Give_Back_At_Exit) == 0;
    }
    for (size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
        if (strip == nullptr) {
            if (caught[i]) {
                std::signal(FATAL_SIGNALS[i], SIG_DFL);
                caught[i] = false;
            }
            continue;
        }
        struct sigaction action {};
        if (caught[i] || sigaction(FATAL_SIGNALS[i], nullptr, &action) != 0 ||
            (action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL) {
            continue; // ignored, or the program's own handler
        }
        action.sa_handler = On_Fatal_Signal;
        action.sa_flags = 0;
        sigfillset(&action.sa_mask);
        caught[i] = sigaction(FATAL_SIGNALS[i], &action, nullptr) == 0;
    }
}
