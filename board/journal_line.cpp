#include "journal_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// $JOURNAL_STREAM is "device:inode" of the stream systemd connected; fd 2 may
// have been redirected since.
bool Stderr_Is_The_Journal() {
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat standard_error {};
    if (stream == nullptr || fstat(STDERR_FILENO, &standard_error) != 0) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char end = 0;
    return std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) == 2 &&
           device == standard_error.st_dev && inode == standard_error.st_ino;
}

} // namespace

void Say_Line(int priority, const char *format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // One write, so that the line reaches the stream whole.
    if (Stderr_Is_The_Journal()) {
        std::fprintf(stderr, "<%d>%s\n", priority, line);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}
