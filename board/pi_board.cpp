#include "pi_board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// A Pi's /proc/cpuinfo is a few KiB; reading stops here whatever stands in
// its place.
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

// Views are cut with remove_prefix and constructors and compared by hand,
// never with substr, compare or starts_with: the range check behind them may
// throw, and the throw alone would load the C++ runtime.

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
    static char text[CPUINFO_READ_LIMIT];
    std::string_view rest(text, std::fread(text, 1, sizeof text, cpuinfo));
    std::fclose(cpuinfo);
    if (rest.size() == sizeof text) {
        // Cut at the limit: the last line's beginning is no line of its own.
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
