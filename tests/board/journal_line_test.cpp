// Lines on standard error: with the syslog priority first when standard
// error is the stream that $JOURNAL_STREAM names, the line alone otherwise.
#include "journal_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Standard error on one end of a stream socket, as journald hands one over.
class JournalStream : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        saved_ = dup(STDERR_FILENO);
        ASSERT_EQ(dup2(ends_[0], STDERR_FILENO), STDERR_FILENO);
    }
    void TearDown() override {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(ends_[0]);
        close(ends_[1]);
        unsetenv("JOURNAL_STREAM");
    }

    // "device:inode" of a descriptor.
    static std::string Stream_Of(int fd) {
        struct stat st {};
        fstat(fd, &st);
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }

    std::string Received() const {
        char text[256];
        const ssize_t length = recv(ends_[1], text, sizeof text, MSG_DONTWAIT);
        return length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
    }

    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

TEST_F(JournalStream, LinesStartWithTheirPriority) {
    setenv("JOURNAL_STREAM", Stream_Of(STDERR_FILENO).c_str(), 1);
    Say_Line(LOG_ERR, "Unable to pause: %s", "Operation not permitted");
    EXPECT_EQ(Received(), "<3>Unable to pause: Operation not permitted\n");
    Say_Line(LOG_WARNING, "I2C writes to the PCA9685 failing: %s", "Remote I/O error");
    EXPECT_EQ(Received(), "<4>I2C writes to the PCA9685 failing: Remote I/O error\n");
    Say_Line(LOG_NOTICE, "work again, after %d failed writes", 3);
    EXPECT_EQ(Received(), "<5>work again, after 3 failed writes\n");
}

// On a terminal, in a file or a pipe, and on a stream that is not the one
// named: the bytes as they always were.
TEST_F(JournalStream, ElsewhereTheLineAlone) {
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    const std::string not_this = Stream_Of(other[0]);
    close(other[0]);
    close(other[1]);
    for (const char *stream : {static_cast<const char *>(nullptr), "", not_this.c_str(), "12"}) {
        SCOPED_TRACE(stream == nullptr ? "unset" : stream);
        if (stream == nullptr) {
            unsetenv("JOURNAL_STREAM");
        } else {
            setenv("JOURNAL_STREAM", stream, 1);
        }
        Say_Line(LOG_WARNING, "PCA9685 was reset (MODE1 0x%02X): setting it up again", 0x11);
        EXPECT_EQ(Received(), "PCA9685 was reset (MODE1 0x11): setting it up again\n");
    }
    // The named stream with anything after its inode is another name.
    setenv("JOURNAL_STREAM", (Stream_Of(STDERR_FILENO) + "x").c_str(), 1);
    Say_Line(LOG_WARNING, "line");
    EXPECT_EQ(Received(), "line\n");
}

} // namespace
