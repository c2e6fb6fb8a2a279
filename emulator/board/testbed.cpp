// The umockdev testbed, UMOCKDEV_DIR for the program, and the files in it
// that every board has: /proc/cpuinfo, the thermal zone, /dev and the
// service's runtime directory.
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

bool Write_File(const fs::path &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush());
}

void Set_Zone(Emulated_Board &board, const Zone_Reading &reading) {
    const fs::path &path = board.zone.path;
    std::error_code ignored;
    // Plain removal: listing the directory would open it, and look like the
    // program reading the zone.
    if (reading.kind != Zone_Reading::Kind::Text || fs::is_directory(path, ignored)) {
        fs::remove(path, ignored);
    }
    switch (reading.kind) {
    case Zone_Reading::Kind::Text:
        // Runs on the emulator's threads too, where nothing can be done about
        // a full disk; the program then reads what is there.
        Write_File(path, reading.text);
        break;
    case Zone_Reading::Kind::Unreadable:
        // Opens read-only like the file, but read() fails with EISDIR: root
        // reads past any file mode.
        fs::create_directory(path, ignored);
        break;
    case Zone_Reading::Kind::Missing:
        break;
    }
}

const Zone_Reading &Profile_Reading(const Emulated_Board &board, size_t index) {
    const auto &profile = board.options.profile;
    return profile[std::min(index, profile.size() - 1)];
}

} // namespace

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

    const fs::path zone_dir = board.root / "sys/class/thermal/thermal_zone0";
    fs::create_directories(zone_dir);
    board.zone.path = zone_dir / "temp";
    Set_Zone(board, Profile_Reading(board, 0));
    board.zone.watch = Watch_Directory(board, zone_dir, IN_CLOSE_NOWRITE);

    fs::create_directories(board.root / "dev");
    // A build against the real wiringPi maps the GPIO block, one 4 KiB page,
    // through /dev/gpiomem in wiringPiSetup and exits when it cannot.
    Create_File(board.root / "dev/gpiomem", std::string(4096, '\0'));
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

void Zone_Was_Read_Locked(Emulated_Board &board) {
    Begin_Cycle_Locked(board, Profile_Reading(board, board.zone.next_reading));
    // The program reads the zone once a cycle: the next reading goes in now,
    // well before its next look.
    ++board.zone.next_reading;
    Set_Zone(board, Profile_Reading(board, board.zone.next_reading));
}

Zone_Reading Zone_Millidegrees(int32_t millidegrees) {
    return {Zone_Reading::Kind::Text, std::to_string(millidegrees) + "\n"};
}

Zone_Reading Zone_Text(std::string text) {
    return {Zone_Reading::Kind::Text, std::move(text)};
}

Zone_Reading Zone_Unreadable() {
    return {Zone_Reading::Kind::Unreadable, {}};
}

Zone_Reading Zone_Missing() {
    return {Zone_Reading::Kind::Missing, {}};
}

std::string Zone_Describe(const Zone_Reading &reading) {
    switch (reading.kind) {
    case Zone_Reading::Kind::Unreadable:
        return "unreadable";
    case Zone_Reading::Kind::Missing:
        return "missing";
    case Zone_Reading::Kind::Text:
        break;
    }
    std::string text;
    for (char c : reading.text) {
        if (c == '\n') {
            text += "\\n";
        } else if (c >= ' ' && c < 127) {
            text += c;
        } else {
            text += '?';
        }
    }
    return '"' + text + '"';
}
