// One control program at a time: the lock in the runtime directory, the
// line that names the instance holding it, and a lock that cannot be taken
// said without stopping the program.
#include "console_capture.h"
#include "instance_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class InstanceLock : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/coolboard-lock-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/" + INSTANCE_LOCK_NAME;
    }
    void TearDown() override {
        unsetenv("RUNTIME_DIRECTORY");
        for (int fd : held_) {
            close(fd);
        }
        fs::remove_all(dir_);
    }

    // The claim, with what it said on standard error.
    bool Claim(const std::string &path) {
        Console_Capture errors(STDERR_FILENO);
        const bool claimed = Claim_Instance_Lock(path.c_str());
        errors_ = errors.Text();
        return claimed;
    }

    // Another process's lock, as its descriptor holds it; the file says pid.
    void Hold(const std::string &pid_text) {
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(write(fd, pid_text.data(), pid_text.size()), ssize_t(pid_text.size()));
        held_.push_back(fd);
    }

    std::string Text_Of(const std::string &path) const {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    std::string dir_;
    std::string path_;
    std::string errors_;
    std::vector<int> held_;
};

TEST_F(InstanceLock, IsInTheServicesRuntimeDirectory) {
    setenv("RUNTIME_DIRECTORY", dir_.c_str(), 1);
    char buffer[256];
    EXPECT_EQ(std::string(Instance_Lock_Path(buffer, sizeof buffer)), path_);
    EXPECT_EQ(Instance_Lock_Path(buffer, path_.size()), nullptr); // no room for the NUL
}

// The first claim writes the pid; while it holds, a second is refused with
// the line that names it, and the file is left as it was.
TEST_F(InstanceLock, SecondClaimIsRefusedNamingTheFirst) {
    ASSERT_TRUE(Claim(path_));
    EXPECT_EQ(errors_, "");
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(Text_Of(path_), pid + "\n");

    EXPECT_FALSE(Claim(path_));
    EXPECT_EQ(errors_, "coolboard already runs as pid " + pid + " (it holds " + path_ +
                           "): stop it first (systemctl stop coolboard)\n");
    EXPECT_EQ(Text_Of(path_), pid + "\n");
}

TEST_F(InstanceLock, HeldBeforeItsPidIsWrittenIsStillRefused) {
    Hold("");
    EXPECT_FALSE(Claim(path_));
    EXPECT_EQ(errors_, "coolboard already runs (it holds " + path_ +
                           "): stop it first (systemctl stop coolboard)\n");
}

// A process that ended left its pid; the kernel dropped its lock.
TEST_F(InstanceLock, LeftByAnEndedProcessIsTakenOver) {
    std::ofstream(path_) << "999999999\n";
    ASSERT_TRUE(Claim(path_));
    EXPECT_EQ(errors_, "");
    EXPECT_EQ(Text_Of(path_), std::to_string(getpid()) + "\n");
}

// Under the unit's UMask=0077 too, any user can open the lock and so meet it:
// a run by hand as a member of the i2c group is refused while the service runs.
TEST_F(InstanceLock, IsReadableByAllWhateverTheUmask) {
    const mode_t old_mask = umask(0077);
    const bool claimed = Claim(path_);
    umask(old_mask);
    ASSERT_TRUE(claimed);
    struct stat lock {};
    ASSERT_EQ(stat(path_.c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0644u);
}

// Another user's file in /run/lock is locked, but neither truncated, written
// nor given other permissions.
TEST_F(InstanceLock, AnotherUsersFileIsLockedNotWritten) {
    std::ofstream(path_) << "theirs\n";
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(Claim(path_));
    EXPECT_EQ(errors_, "");
    EXPECT_EQ(Text_Of(path_), "theirs\n");
    struct stat lock {};
    ASSERT_EQ(stat(path_.c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    // and it is held: a second claim is refused
    EXPECT_FALSE(Claim(path_));
}

struct Unlockable_Case {
    const char *name;
    std::function<void(const std::string &path)> make;
    const char *reason;
};

void PrintTo(const Unlockable_Case &c, std::ostream *os) {
    *os << c.name;
}

class InstanceLockUnlockable : public InstanceLock,
                               public ::testing::WithParamInterface<Unlockable_Case> {};

// Said once; the program runs on, and nothing behind the path is written.
TEST_P(InstanceLockUnlockable, IsSaidAndDoesNotStopTheProgram) {
    const Unlockable_Case &c = GetParam();
    c.make(path_);
    const std::string target = dir_ + "/target";
    EXPECT_TRUE(Claim(path_));
    EXPECT_EQ(errors_, "Unable to take the lock " + path_ + ": " + c.reason +
                           "; a second coolboard would not be noticed\n");
    if (fs::exists(target)) {
        EXPECT_EQ(Text_Of(target), "keep\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, InstanceLockUnlockable,
    ::testing::Values(
        Unlockable_Case{"NoDirectory",
                        [](const std::string &path) { fs::remove(fs::path(path).parent_path()); },
                        "No such file or directory"},
        Unlockable_Case{"Symlink",
                        [](const std::string &path) {
                            const fs::path target = fs::path(path).parent_path() / "target";
                            std::ofstream(target) << "keep\n";
                            fs::create_symlink(target, path);
                        },
                        "Too many levels of symbolic links"},
        Unlockable_Case{"Fifo", [](const std::string &path) { mkfifo(path.c_str(), 0600); },
                        "not a regular file"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
