// The service manager's notify socket: what $NOTIFY_SOCKET names receives
// each state as one datagram, in order; without it nothing is opened.
#include "service_notify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Starts each test with a fresh directory and no listener. A test that never calls Listen leaves
// listener_ at -1, so TearDown has nothing to close.
class NotifySocket : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char dir[] = "/tmp/coolboard-notify-XXXXXX";
        dir_ = mkdtemp(dir);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a name left set would reach the next
        // test.
        unsetenv("NOTIFY_SOCKET");
        if (listener_ >= 0) {
            close(listener_);
        }
        fs::remove_all(dir_);
    }

    // A datagram socket bound to the name, as $NOTIFY_SOCKET gives it.
    void Listen(const std::string &name) {
        listener_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy adds no terminator. The zeroed address and the one byte held back supply it.
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        }
        // An abstract name is exactly as long as the length says, so a counted terminator would
        // become part of it. "@abc" counts 4 bytes, its '@' now the leading zero, while the path
        // "/abc" counts 5 with its terminator.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                   (name[0] == '@' ? 0 : 1));
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), length), 0);
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }

    std::vector<std::string> Received() const {
        std::vector<std::string> datagrams;
        char buffer[256];
        // Each recv takes one whole datagram. MSG_DONTWAIT makes an empty queue return -1, which
        // ends the loop instead of blocking.
        for (ssize_t length;
             (length = recv(listener_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
            datagrams.emplace_back(buffer, static_cast<size_t>(length));
        }
        return datagrams;
    }

    std::string dir_;
    int listener_ = -1;
};

TEST_F(NotifySocket, PathReceivesEachStateAsOneDatagram) {
    Listen(dir_ + "/notify");
    const Service_Notify notify = Open_Service_Notify();
    ASSERT_GE(notify.fd, 0);
    Notify_Service(notify, "READY=1");
    Notify_Service(notify, "WATCHDOG=1");
    Notify_Service(notify, "WATCHDOG=1");
    EXPECT_EQ(Received(), (std::vector<std::string>{"READY=1", "WATCHDOG=1", "WATCHDOG=1"}));
    close(notify.fd);
}

TEST_F(NotifySocket, AbstractNameAfterAnAtSign) {
    // Abstract names lie outside dir_, so the process id keeps parallel runs apart.
    Listen("@coolboard-notify-test-" + std::to_string(getpid()));
    const Service_Notify notify = Open_Service_Notify();
    ASSERT_GE(notify.fd, 0);
    Notify_Service(notify, "READY=1");
    EXPECT_EQ(Received(), std::vector<std::string>{"READY=1"});
    close(notify.fd);
}

// By hand, or with a name that is no socket address: nothing is opened.
TEST_F(NotifySocket, NoneWithoutAUsableName) {
    for (const char *name : {static_cast<const char *>(nullptr), "", "relative/notify"}) {
        SCOPED_TRACE(name == nullptr ? "unset" : name);
        if (name == nullptr) {
            unsetenv("NOTIFY_SOCKET");
        } else {
            setenv("NOTIFY_SOCKET", name, 1);
        }
        EXPECT_EQ(Open_Service_Notify().fd, -1);
    }
    // The slash makes this one byte longer than sun_path, even before a terminator.
    setenv("NOTIFY_SOCKET", ("/" + std::string(sizeof(sockaddr_un::sun_path), 'x')).c_str(), 1);
    EXPECT_EQ(Open_Service_Notify().fd, -1);
}

} // namespace
