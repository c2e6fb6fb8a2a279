// The five cooling levels: temperature band, fan speed and strip colour, shared
// by the control loop and coolboard-status.
#pragma once

#include "pca9685.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

struct Cooling_Level {
    float below; // upper bound of the band, not included
    int32_t speed;
    std::optional<uint32_t> colour; // 0x00RRGGBB on every LED; none: random colours
};

// Cool to hot; each band includes its lower bound.
inline constexpr std::array<Cooling_Level, 5> COOLING_LEVELS{{
    {40.0f, 40, std::nullopt},
    {50.0f, 50, 0xFF7F00},                                   // orange
    {55.0f, 75, 0x00FF00},                                   // green
    {60.0f, 90, 0x007FFF},                                   // azure
    {std::numeric_limits<float>::infinity(), 100, 0x0000FF}, // blue
}};

// Every level's speed shows on the bar. Matched by speed: GCC under
// -fsanitize=undefined cannot compare an address with nullptr at compile time.
static_assert(std::all_of(COOLING_LEVELS.begin(), COOLING_LEVELS.end(),
                          [](const Cooling_Level &level) {
                              return std::any_of(BAR_PATTERNS.begin(), BAR_PATTERNS.end(),
                                                 [&level](const Bar_Pattern &pattern) {
                                                     return pattern.speed == level.speed;
                                                 });
                          }));

// The coolest band first; the hottest has no upper bound and takes the rest.
constexpr const Cooling_Level &Choose_Level(float celsius) {
    for (const Cooling_Level &level : COOLING_LEVELS) {
        if (celsius < level.below) {
            return level;
        }
    }
    return COOLING_LEVELS.back();
}

// 1 for the coolest level, 5 for the hottest.
constexpr int Level_Number(const Cooling_Level &level) {
    return static_cast<int>(&level - COOLING_LEVELS.data()) + 1;
}
