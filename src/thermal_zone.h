// The thermal-zone file: the SoC's temperature in millidegrees Celsius, as
// decimal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr char THERMAL_ZONE_PATH[] = "/sys/class/thermal/thermal_zone0/temp";

// Millidegrees, parsed as atoi would from these bytes alone, saturating at the
// int32_t limits.
int32_t Parse_Reading(std::span<const char> text);

// The reading in degrees: the quotient in double precision, rounded to float.
float Reading_To_Celsius(int32_t reading);

// Each cycle opens the file, reads it once for at most this much, and closes it.
inline constexpr size_t ZONE_READ_SIZE = 20;

struct Zone_Look {
    enum class Failed { Nothing, Open, Read };
    Failed failed;
    int error; // errno of the call that failed
    float celsius;
};
Zone_Look Look_At_Zone(const char *temp_path);

// The file's bytes, read as a cycle reads them.
struct Zone_Text {
    Zone_Look::Failed failed;
    int error; // errno of the call that failed
    std::array<char, ZONE_READ_SIZE> bytes;
    size_t length;
};
Zone_Text Read_Zone_Text(const char *temp_path);
