// The Pi 5's strip output: /dev/leds0 as a plain file that the strip layer
// pwrite()s whole frames into at offset 0; an inotify watch takes each write
// in as the program makes it.
#include "board_internal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Read_Leds(const Emulated_Board &board) {
    std::vector<uint8_t> bytes(256);
    const int fd = open(board.leds0.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t length = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return bytes;
}

// An immutable file refuses writes even on descriptors opened before.
void Set_Leds_Immutable(const Emulated_Board &board, bool immutable) {
    const int fd = open(board.leds0.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
}

} // namespace

void Leds0_Set_Up(Emulated_Board &board) {
    const fs::path dev_dir = board.root / "dev";
    board.leds0.path = dev_dir / "leds0";
    switch (board.options.leds) {
    case Leds_Fault::None:
    case Leds_Fault::Frames_Fail:
        Create_File(board.leds0.path, "");
        break;
    case Leds_Fault::Writes_Fail:
        fs::create_symlink("/dev/full", board.leds0.path);
        break;
    case Leds_Fault::Missing:
        break;
    }
    board.leds0.watch = Watch_Directory(board, dev_dir, IN_MODIFY);
}

void Leds0_Tear_Down(Emulated_Board &board) {
    if (board.options.leds == Leds_Fault::Frames_Fail) {
        Set_Leds_Immutable(board, false); // else the testbed cannot be removed
    }
}

void Leds0_Was_Written_Locked(Emulated_Board &board) {
    Log_Strip_Write_Locked(board, Read_Leds(board));
    if (board.options.leds == Leds_Fault::Frames_Fail) {
        Set_Leds_Immutable(board, true);
    }
}
