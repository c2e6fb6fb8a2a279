#include "vcio_handle.h"
#include "journal_line.h"
#include "mailbox.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The line that says why the handle is not kept, in one write.
[[gnu::format(printf, 1, 2)]] void Unprotected(const char *format, ...) {
    std::array<char, PATH_MAX + 64> fault{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(fault.data(), fault.size(), format, arguments);
    va_end(arguments);
    Say_Line(LOG_WARNING,
             "%s; after a SIGKILL the strip's firmware memory stays allocated until the "
             "reboot",
             fault.data());
}

// Opens name under at, never through a symbolic link, and keeps it only if ours,
// with none of writable_by set and, unless a directory, regular with one link.
// Otherwise another user could choose the memory the next start releases, or
// have a file of their choice emptied through a link. -1 after logging.
int Open_Own(int at, const char *name, const char *path, int flags, mode_t writable_by) {
    const int fd = openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        // Name a symbolic link plainly, not as O_NOFOLLOW's ELOOP or O_DIRECTORY's ENOTDIR.
        struct stat link {};
        if (fstatat(at, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
            Unprotected("%s is a symbolic link", path);
        } else {
            Unprotected("Unable to open %s: %s", path, std::strerror(error));
        }
        return -1;
    }
    const bool directory = (flags & O_DIRECTORY) != 0;
    if (!directory && !S_ISREG(status.st_mode)) {
        Unprotected("%s is not a regular file", path);
    } else if (!directory && status.st_nlink != 1) {
        Unprotected("%s has %ju hard links", path, static_cast<uintmax_t>(status.st_nlink));
    } else if (status.st_uid != geteuid()) {
        Unprotected("%s is owned by uid %ju, not by uid %ju", path,
                    static_cast<uintmax_t>(status.st_uid), static_cast<uintmax_t>(geteuid()));
    } else if ((status.st_mode & writable_by) != 0) {
        Unprotected("%s is writable by other users (mode %04o)", path,
                    static_cast<unsigned>(status.st_mode & 07777));
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// Puts the directory part of path in directory ("." when there is none) and
// returns the file's name; nullptr when it does not fit.
const char *Split_Path(const char *path, std::span<char> directory) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        directory[0] = '.';
        directory[1] = '\0';
        return path;
    }
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= directory.size()) {
        return nullptr;
    }
    std::memcpy(directory.data(), path, length);
    directory[length] = '\0';
    return slash + 1;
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
    std::array<char, PATH_MAX> directory{};
    const char *name = path != nullptr ? Split_Path(path, directory) : nullptr;
    if (name == nullptr) {
        Unprotected("Unable to open %s: %s", path != nullptr ? path : "$RUNTIME_DIRECTORY",
                    std::strerror(ENAMETOOLONG));
        return VCIO_HANDLE_NONE;
    }
    const int directory_fd =
        Open_Own(AT_FDCWD, directory.data(), directory.data(), O_RDONLY | O_DIRECTORY, S_IWOTH);
    if (directory_fd < 0) {
        return VCIO_HANDLE_NONE;
    }
    // O_NONBLOCK: a FIFO in the file's place must not hold up the start.
    const int fd = Open_Own(directory_fd, name, path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY,
                            S_IWGRP | S_IWOTH);
    close(directory_fd);
    if (fd < 0) {
        return VCIO_HANDLE_NONE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK) {
            Unprotected("Unable to lock %s: %s", path, std::strerror(error));
            return VCIO_HANDLE_NONE;
        }
        Say_Line(LOG_WARNING,
                 "%s is locked: another coolboard drives the strip; stop it first "
                 "(systemctl stop coolboard)",
                 path);
        return VCIO_HANDLE_HELD;
    }
    std::array<char, 16> text{};
    const uint32_t leftover = Parse_Handle(text.data(), pread(fd, text.data(), text.size(), 0));
    // Emptied first: dying right here can only leak the memory, never release
    // memory that is no longer the dead process's.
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
