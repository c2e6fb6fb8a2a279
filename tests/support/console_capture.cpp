/*
 * Swaps the stream's descriptor for an unlinked temporary file, and the destructor swaps it back.
 */
#include "console_capture.h"

#include <cstdio>
#include <cstdlib>

Console_Capture::Console_Capture(int stream) : stream_(stream) {
    // Text still buffered belongs to the old target, so it must leave before the switch.
    std::fflush(stdout);
    char path[] = "/tmp/coolboard-console-XXXXXX";
    file_ = mkstemp(path);
    unlink(path);
    saved_ = dup(stream_);
    dup2(file_, stream_);
}

Console_Capture::~Console_Capture() {
    std::fflush(stdout);
    dup2(saved_, stream_);
    close(saved_);
    close(file_);
}

std::string Console_Capture::Text() const {
    std::fflush(stdout);
    // stream_ shares file_'s offset: lseek leaves it at the end and pread does not move it, so
    // later output still appends.
    std::string text(static_cast<size_t>(lseek(file_, 0, SEEK_END)), '\0');
    const ssize_t got = pread(file_, text.data(), text.size(), 0);
    text.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return text;
}
