/*
 * Takes one read of the zone file, derives a sample from it, judges that sample and formats it for
 * display. Malformed text still gets a parsed value and a level; the strict number check only sets
 * a flag beside them. A failed read leaves 0, false and a null level, so that 0 is no temperature.
 */
#include "status_zone.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr bool Is_Space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// An optional sign and at least one digit, with whitespace before and after:
// what the kernel writes, "52000\n". Anything else atoi cuts short or takes
// as 0.
bool Is_Number(const Zone_Text &zone) {
    size_t i = 0;
    const size_t end = zone.length;
    while (i < end && Is_Space(zone.bytes[i])) {
        ++i;
    }
    if (i < end && (zone.bytes[i] == '-' || zone.bytes[i] == '+')) {
        ++i;
    }
    const size_t digits = i;
    while (i < end && zone.bytes[i] >= '0' && zone.bytes[i] <= '9') {
        ++i;
    }
    // No digit moved i: the text is empty, blank or a lone sign.
    if (i == digits) {
        return false;
    }
    while (i < end && Is_Space(zone.bytes[i])) {
        ++i;
    }
    return i == end;
}

} // namespace

Zone_Sample Look_At_Zone_Sample(const char *temp_path) {
    Zone_Sample sample{Read_Zone_Text(temp_path), 0, false, nullptr};
    if (sample.text.failed == Zone_Look::Failed::Nothing) {
        sample.millidegrees =
            Parse_Reading(std::span(sample.text.bytes.data(), sample.text.length));
        sample.number = Is_Number(sample.text);
        sample.asked = &Choose_Level(Reading_To_Celsius(sample.millidegrees));
    }
    return sample;
}

bool Zone_Plausible(const Zone_Sample &sample) {
    return sample.number && sample.millidegrees >= ZONE_PLAUSIBLE_FROM &&
           sample.millidegrees < ZONE_PLAUSIBLE_BELOW;
}

Degrees_Text Degrees(int32_t millidegrees) {
    Degrees_Text degrees{};
    // Widened first, as INT32_MIN has no int32_t magnitude. The sign is printed apart, so -500
    // gives "-0.500"; -500 / 1000 alone would lose it.
    const long long magnitude = std::llabs(static_cast<long long>(millidegrees));
    std::snprintf(degrees.text.data(), degrees.text.size(), "%s%lld.%03lld",
                  millidegrees < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
    return degrees;
}

Shown_Zone_Text Zone_Shown(const Zone_Text &zone) {
    // Zeroed and one longer than a full read, so a terminator always remains.
    Shown_Zone_Text shown{};
    size_t length = zone.length;
    if (length > 0 && zone.bytes[length - 1] == '\n') {
        --length;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = zone.bytes[i];
        shown.text[i] = c >= ' ' && c < 127 ? c : '?';
    }
    return shown;
}
