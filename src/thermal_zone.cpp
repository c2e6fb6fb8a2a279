/*
 * Fetches the zone file's bytes with a single read and converts them to degrees. Read_Zone_Text
 * records which call failed and its errno, and Look_At_Zone returns that failure before any
 * parsing. The buffer has no terminator, so the parser is bounded by the length read. Text without
 * leading digits gives 0, not an error.
 */
#include "thermal_zone.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr bool Is_Space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool Is_Digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

int32_t Parse_Reading(std::span<const char> text) {
    size_t i = 0;
    while (i < text.size() && Is_Space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude stops growing one past INT32_MAX, which is -INT32_MIN.
    constexpr int64_t MAGNITUDE_LIMIT = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && Is_Digit(text[i]); ++i) {
        // Capping at every digit keeps the product inside int64_t however long the text:
        // "99999999999" stays at 2147483648.
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), MAGNITUDE_LIMIT);
    }
    if (negative) {
        return static_cast<int32_t>(-magnitude);
    }
    // The positive side ends one lower: 2147483648 becomes 2147483647, though negated it fits.
    return static_cast<int32_t>(std::min(magnitude, MAGNITUDE_LIMIT - 1));
}

float Reading_To_Celsius(int32_t reading) {
    return static_cast<float>(reading / 1000.0);
}

Zone_Text Read_Zone_Text(const char *temp_path) {
    Zone_Text zone{Zone_Look::Failed::Nothing, 0, {}, 0};
    const int fd = open(temp_path, O_RDONLY);
    if (fd < 0) {
        zone.failed = Zone_Look::Failed::Open;
        zone.error = errno;
        return zone;
    }
    const ssize_t length = read(fd, zone.bytes.data(), zone.bytes.size());
    if (length < 0) {
        zone.failed = Zone_Look::Failed::Read;
        // Saved before close, which may change errno.
        zone.error = errno;
    } else {
        // An empty file is no failure: its length is 0.
        zone.length = static_cast<size_t>(length);
    }
    close(fd);
    return zone;
}

Zone_Look Look_At_Zone(const char *temp_path) {
    const Zone_Text zone = Read_Zone_Text(temp_path);
    if (zone.failed != Zone_Look::Failed::Nothing) {
        return {zone.failed, zone.error, 0.0f};
    }
    return {Zone_Look::Failed::Nothing, 0,
            Reading_To_Celsius(Parse_Reading(std::span(zone.bytes.data(), zone.length)))};
}
