// What coolboard-status cannot look at, and the one line it says then:
// for each of its outputs' tests.
#pragma once

#include "emulated_board.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct Not_Looked_Case {
    const char *name;
    std::function<void(Board_Options &)> set_up;
    std::string errors;
};

inline void PrintTo(const Not_Looked_Case &c, std::ostream *os) {
    *os << c.name;
}

// The I2C layer's own line and exit become the tool's.
inline const std::vector<Not_Looked_Case> NOT_LOOKED_CASES{
    {"NoI2CDevice", [](Board_Options &options) { options.i2c_missing = true; },
     "Unable to open I2C device: No such file or directory\n"},
    {"NoThermalZone", [](Board_Options &options) { options.profile = {Zone_Missing()}; },
     "coolboard-status: Unable to read /sys/class/thermal/thermal_zone0/temp: "
     "No such file or directory\n"},
};

inline std::string Not_Looked_Name(const testing::TestParamInfo<Not_Looked_Case> &info) {
    return info.param.name;
}
