// The umockdev testbed, UMOCKDEV_DIR for the program, and the files in it
// that every board has: /proc/cpuinfo, /dev and the service's runtime
// directory.
#include "board_internal.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// A Revision line of each board, as its firmware reports it.
std::string Cpuinfo_Text(Board board) {
    const char *revision = nullptr;
    switch (board) {
    case Board::Pi_5:
        revision = "d04170";
        break;
    case Board::Pi_4:
    case Board::Pi_3:
        return Soc_Cpuinfo_Text(*Soc_Board_Of(board));
    case Board::Model_B:
        revision = "0003";
        break;
    case Board::Not_Pi:
        return "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Emulated PC\n\n";
    }
    return std::string("processor\t: 0\nmodel name\t: ARMv7 Processor rev 3 (v7l)\n\n") +
           "Hardware\t: BCM2835\nRevision\t: " + revision + "\nSerial\t\t: 00000000c0ffee00\n";
}

} // namespace

bool Write_File(const fs::path &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush());
}

void Create_File(const fs::path &path, const std::string &text) {
    if (!Write_File(path, text)) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void Testbed_Set_Up(Emulated_Board &board) {
    board.testbed = umockdev_testbed_new();
    gchar *root = umockdev_testbed_get_root_dir(board.testbed);
    board.root = root;
    g_free(root);

    fs::create_directories(board.root / "proc");
    Create_File(board.root / "proc/cpuinfo", Cpuinfo_Text(board.options.board));

    fs::create_directories(board.root / "dev");
    // A build against the real wiringPi maps the GPIO block, one 4 KiB page,
    // through /dev/gpiomem in wiringPiSetup and exits when it cannot.
    Create_File(board.root / "dev/gpiomem", std::string(4096, '\0'));
    // The kernel's log, for what a program says at the end of a shutdown.
    Create_File(board.root / "dev/kmsg", "");
    board.runtime_directory = board.root / "run/coolboard";
    fs::create_directories(board.runtime_directory);
    // As systemd makes it (RuntimeDirectoryMode=0755), whatever the umask:
    // the strip layer trusts its handle file only in a directory others
    // cannot write.
    fs::permissions(board.runtime_directory, fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
}

void Testbed_Remove(Emulated_Board &board) {
    if (board.testbed != nullptr) {
        g_object_unref(board.testbed); // removes the testbed's directory
    }
}
