// The thermal zone: sys/class/thermal/thermal_zone0/temp in the testbed, one
// reading of the profile a cycle. The program's read of it begins a cycle.
#include "board_internal.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

void Set_Zone(Emulated_Board &board, const Zone_Reading &reading) {
    const fs::path &path = board.zone.path;
    std::error_code ignored;
    // Plain removal: listing the directory would open it, and look like the
    // program reading the zone.
    if (reading.kind != Zone_Reading::Kind::Text || fs::is_directory(path, ignored)) {
        fs::remove(path, ignored);
    }
    switch (reading.kind) {
    case Zone_Reading::Kind::Text: {
        // Runs on the emulator's threads too, where nothing can be done about
        // a full disk; the program then reads what is there. Renamed into
        // place, as a read of sysfs is whole: a program or a tool beside it
        // may read the zone at any moment, never a file half written.
        const fs::path next = path.parent_path() / ".temp.next";
        if (Write_File(next, reading.text)) {
            fs::rename(next, path, ignored);
        }
        break;
    }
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

void Zone_Set_Up(Emulated_Board &board) {
    const fs::path zone_dir = board.root / "sys/class/thermal/thermal_zone0";
    fs::create_directories(zone_dir);
    board.zone.path = zone_dir / "temp";
    Set_Zone(board, Profile_Reading(board, 0));
    board.zone.watch = Watch_Directory(board, zone_dir, IN_CLOSE_NOWRITE);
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
