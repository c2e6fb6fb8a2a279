/*
 * Checks that Open_Standard_Descriptors fills the closed ones among descriptors 0 to 2 and leaves
 * the others alone. Each parameter is a set of descriptors to close. A child process notes where 0
 * to 2 point, closes the set, makes the call and compares, then reports the result through its
 * exit status alone. The parent's own descriptors are therefore never touched.
 */
#include "standard_descriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Names what a descriptor is open on through its /proc link, or gives an empty string when the
// link cannot be read, as for a closed descriptor. readlink writes no terminator, so the length
// bounds the string.
std::string Target_Of(int fd) {
    char target[256];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

class OpenStandardDescriptorsClosed : public ::testing::TestWithParam<std::vector<int>> {};

// In a child: the closed descriptors come back as /dev/null, the open ones
// stay as they were, and the next file opened lands above 2.
TEST_P(OpenStandardDescriptorsClosed, GetDevNullSoThatNothingElseTakesThem) {
    const std::vector<int> closed = GetParam();
    EXPECT_EXIT(
        {
            std::vector<std::string> before;
            for (int fd = 0; fd <= 2; ++fd) {
                // Noted before the closing, as a closed descriptor has no link left to compare
                // with.
                before.push_back(Target_Of(fd));
            }
            for (int fd : closed) {
                close(fd);
            }
            Open_Standard_Descriptors();
            bool right = open("/dev/zero", O_RDONLY) > 2;
            for (int fd = 0; fd <= 2; ++fd) {
                const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                right = right && Target_Of(fd) == (was_closed ? "/dev/null" : before[fd]);
            }
            // The console's descriptors take writes.
            for (int fd : closed) {
                // F_GETFL returns other flags too, so O_ACCMODE keeps only the access mode.
                // Descriptor 0 is exempt, since it is for reading.
                right =
                    right && (fd == STDIN_FILENO || (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY);
            }
            _exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Sets, OpenStandardDescriptorsClosed,
                         ::testing::Values(std::vector<int>{1}, std::vector<int>{2},
                                           std::vector<int>{0}, std::vector<int>{0, 1, 2},
                                           std::vector<int>{}),
                         [](const auto &info) {
                             // Test names allow no commas or braces, so {0, 1, 2} becomes
                             // Closed0And1And2.
                             std::string name = "Closed";
                             for (size_t i = 0; i < info.param.size(); ++i) {
                                 name += (i == 0 ? "" : "And") + std::to_string(info.param[i]);
                             }
                             return info.param.empty() ? std::string("NoneClosed") : name;
                         });

} // namespace
