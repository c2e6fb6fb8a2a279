/*
 * Keeps a second control program out with an flock() on a small file that also carries the
 * holder's pid as text. The lock alone decides; the pid is only reported. Claim_Instance_Lock
 * returns false just for a lock held elsewhere, while a file it cannot use costs a warning and the
 * program runs on. Instance_Lock_Holder asks who holds it without creating or writing the file.
 */
#include "instance_lock.h"
#include "journal_line.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty RUNTIME_DIRECTORY counts as unset.
const char *Lock_Directory() {
    const char *directory = std::getenv("RUNTIME_DIRECTORY");
    if (directory != nullptr && directory[0] != '\0') {
        return directory;
    }
    struct stat service {};
    return stat(SERVICE_LOCK_DIRECTORY, &service) == 0 && S_ISDIR(service.st_mode)
               ? SERVICE_LOCK_DIRECTORY
               : HAND_LOCK_DIRECTORY;
}

// Read-write for the pid; read-only still locks a file another user created.
int Open_Lock(const char *path) {
    // O_NONBLOCK keeps the read-only open from waiting on a FIFO at this path; O_CLOEXEC keeps an
    // exec'd child from holding the lock on.
    constexpr int FLAGS = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = open(path, O_RDWR | O_CREAT | FLAGS, 0644);
    return fd >= 0 || errno != EACCES ? fd : open(path, O_RDONLY | FLAGS);
}

void Write_Pid(int fd) {
    std::array<char, 24> text{};
    const int length =
        std::snprintf(text.data(), text.size(), "%ld\n", static_cast<long>(getpid()));
    // A reader between the two calls finds an empty file and gets 0, not the last holder's pid.
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written =
            pwrite(fd, text.data(), static_cast<size_t>(length), 0);
    }
}

// The holder's pid, digits and a newline; 0 if not yet written (that happens
// just after the lock is taken).
long Read_Pid(int fd) {
    std::array<char, 24> text{};
    const ssize_t length = pread(fd, text.data(), text.size(), 0);
    long pid = 0;
    for (ssize_t i = 0; i < length; ++i) {
        const char c = text[static_cast<size_t>(i)];
        if (c == '\n' && i > 0) {
            return pid;
        }
        // Ten digits at most: "4021" and a newline give 4021, but without the newline, or with an
        // eleventh digit, the result is 0.
        if (c < '0' || c > '9' || i >= 10) {
            break;
        }
        pid = pid * 10 + (c - '0');
    }
    return 0;
}

void Say_Unlocked(const char *path, const char *reason) {
    Say_Line(LOG_WARNING, "Unable to take the lock %s: %s; a second coolboard would not be noticed",
             path, reason);
}

} // namespace

const char *Instance_Lock_Path(char *buffer, size_t size) {
    const int length = std::snprintf(buffer, size, "%s/%s", Lock_Directory(), INSTANCE_LOCK_NAME);
    // snprintf returns the length it wanted, so a length equal to size already means a cut path.
    return length > 0 && static_cast<size_t>(length) < size ? buffer : nullptr;
}

bool Claim_Instance_Lock(const char *path) {
    const int fd = Open_Lock(path);
    if (fd < 0) {
        Say_Unlocked(path, std::strerror(errno));
        return true;
    }
    struct stat lock {};
    if (fstat(fd, &lock) != 0 || !S_ISREG(lock.st_mode)) {
        close(fd);
        Say_Unlocked(path, "not a regular file");
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Readable by all, whatever the umask (the unit's is 0077), so that a
        // run by another user meets the lock too. A file someone else made is
        // locked, never written.
        if (lock.st_uid == geteuid()) {
            fchmod(fd, 0644);
            Write_Pid(fd);
        }
        return true; // the descriptor holds the lock until the end
    }
    // Kept now, since Read_Pid and close may change errno.
    const int error = errno;
    const long pid = Read_Pid(fd);
    close(fd);
    if (error != EWOULDBLOCK) {
        Say_Unlocked(path, std::strerror(error));
        return true;
    }
    std::array<char, 32> as_pid{};
    if (pid > 0) {
        std::snprintf(as_pid.data(), as_pid.size(), " as pid %ld", pid);
    }
    Say_Line(LOG_ERR,
             "coolboard already runs%s (it holds %s): stop it first (systemctl stop coolboard)",
             as_pid.data(), path);
    return false;
}

Lock_Holder Instance_Lock_Holder(const char *path) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {errno, false, 0};
    }
    // The pid may be a past holder's: the file keeps its text after the lock is gone, so held must
    // be checked first.
    Lock_Holder holder{0, false, Read_Pid(fd)};
    // Shared, so that two queries at once do not take each other for a holder.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
    } else {
        holder.held = errno == EWOULDBLOCK;
        holder.error = holder.held ? 0 : errno;
    }
    close(fd);
    return holder;
}
