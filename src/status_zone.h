// coolboard-status's look at the thermal zone: the text as the kernel gives
// it, what coolboard makes of it, and whether it can be the SoC's
// temperature.
#pragma once

#include "cooling_levels.h"
#include "thermal_zone.h"

#include <array>
#include <cstdint>

// A reading outside [-20 °C, 100 °C) is no SoC temperature. -20 °C is 20 °C
// below the coldest air a Pi is rated to run in (0 °C), and a running SoC is
// never cooler than its air; 100 °C is 15 °C past the 85 °C at which the
// firmware caps the ARM's clock to keep the SoC below it.
inline constexpr int32_t ZONE_PLAUSIBLE_FROM = -20000;
inline constexpr int32_t ZONE_PLAUSIBLE_BELOW = 100000;

struct Zone_Sample {
    Zone_Text text;
    int32_t millidegrees;       // as coolboard parses the text
    bool number;                // the text is a decimal integer, whitespace around it
    const Cooling_Level *asked; // the level coolboard runs on it; nullptr when unread
};

Zone_Sample Look_At_Zone_Sample(const char *temp_path);

// A number, and within the range above.
bool Zone_Plausible(const Zone_Sample &sample);

// Millidegrees as degrees with every digit: "39.999", "-40.000".
struct Degrees_Text {
    std::array<char, 16> text;
};
Degrees_Text Degrees(int32_t millidegrees);

// The zone's text for a line: printable ASCII as it is, one final newline
// left out, any other byte as '?'.
struct Shown_Zone_Text {
    std::array<char, ZONE_READ_SIZE + 1> text;
};
Shown_Zone_Text Zone_Shown(const Zone_Text &zone);
