#include "pi_board.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// /proc/cpuinfo is a few KiB on a Pi; the limit guards against a bigger file.
constexpr size_t CPUINFO_READ_LIMIT = 64 * 1024;
constexpr std::string_view REVISION_KEY = "Revision";

constexpr bool Is_Blank(char c) {
    return c == ' ' || c == '\t';
}

constexpr int Hex_Digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view Skip_Blanks(std::string_view text) {
    while (!text.empty() && Is_Blank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// No substr, compare or starts_with: their range checks may throw, and the
// throw would pull in the C++ runtime.

// What follows the colon on a line whose key is exactly "Revision".
std::optional<std::string_view> Revision_Value(std::string_view line) {
    if (line.size() < REVISION_KEY.size() ||
        std::memcmp(line.data(), REVISION_KEY.data(), REVISION_KEY.size()) != 0) {
        return std::nullopt;
    }
    line.remove_prefix(REVISION_KEY.size());
    std::string_view rest = Skip_Blanks(line);
    if (rest.empty() || rest.front() != ':') {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    return rest;
}

// Blanks, 1 to 8 hexadecimal digits, blanks.
std::optional<uint32_t> Parse_Revision_Code(std::string_view value) {
    value = Skip_Blanks(value);
    uint32_t code = 0;
    size_t digits = 0;
    for (; digits < value.size() && Hex_Digit(value[digits]) >= 0; ++digits) {
        code = code << 4 | static_cast<uint32_t>(Hex_Digit(value[digits]));
    }
    value.remove_prefix(digits);
    if (digits == 0 || digits > 8 || !Skip_Blanks(value).empty()) {
        return std::nullopt;
    }
    return code;
}

} // namespace

std::optional<uint32_t> Pi_Read_Revision(const char *cpuinfo_path) {
    FILE *cpuinfo = std::fopen(cpuinfo_path, "re");
    if (cpuinfo == nullptr) {
        return std::nullopt;
    }
    // The byte past the limit tells whether the last line within it is whole.
    static char text[CPUINFO_READ_LIMIT + 1];
    const size_t length = std::fread(text, 1, sizeof text, cpuinfo);
    std::fclose(cpuinfo);
    std::string_view rest(text, std::min(length, CPUINFO_READ_LIMIT));
    if (length > CPUINFO_READ_LIMIT && text[CPUINFO_READ_LIMIT] != '\n') {
        // Drop the last line, cut by the limit.
        rest = std::string_view(rest.data(), rest.rfind('\n') + 1);
    }
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line(rest.data(), std::min(end, rest.size()));
        if (const auto value = Revision_Value(line)) {
            return Parse_Revision_Code(*value);
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

namespace {

// New-style type field 0x00 to 0x1A; nullptr where no board has the number.
constexpr std::array<const char *, 0x1B> MODEL_NAMES{
    "Raspberry Pi Model A",
    "Raspberry Pi Model B",
    "Raspberry Pi Model A+",
    "Raspberry Pi Model B+",
    "Raspberry Pi 2 Model B",
    nullptr,
    "Raspberry Pi Compute Module 1",
    nullptr,
    "Raspberry Pi 3 Model B",
    "Raspberry Pi Zero",
    "Raspberry Pi Compute Module 3",
    nullptr,
    "Raspberry Pi Zero W",
    "Raspberry Pi 3 Model B+",
    "Raspberry Pi 3 Model A+",
    nullptr,
    "Raspberry Pi Compute Module 3+",
    "Raspberry Pi 4 Model B",
    "Raspberry Pi Zero 2 W",
    "Raspberry Pi 400",
    "Raspberry Pi Compute Module 4",
    "Raspberry Pi Compute Module 4S",
    nullptr,
    "Raspberry Pi 5",
    "Raspberry Pi Compute Module 5",
    "Raspberry Pi 500",
    "Raspberry Pi Compute Module 5 Lite",
};

} // namespace

const char *Pi_Model_Name(uint32_t revision) {
    if (Pi_New_Style(revision)) {
        const uint32_t type = (revision >> 4) & 0xFF;
        return type < MODEL_NAMES.size() && MODEL_NAMES[type] != nullptr ? MODEL_NAMES[type]
                                                                         : "Raspberry Pi";
    }
    switch (Pi_Old_Style_Code(revision)) {
    case 0x0007:
    case 0x0008:
    case 0x0009:
        return "Raspberry Pi Model A";
    case 0x0010:
    case 0x0013:
        return "Raspberry Pi Model B+";
    case 0x0011:
    case 0x0014:
        return "Raspberry Pi Compute Module 1";
    case 0x0012:
    case 0x0015:
        return "Raspberry Pi Model A+";
    default: // 0002 to 0006 and 000d to 000f
        return Pi_Known_Revision(revision) ? "Raspberry Pi Model B" : "Raspberry Pi";
    }
}
