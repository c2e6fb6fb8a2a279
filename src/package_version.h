// The package's version, which the top CMakeLists.txt's project() gives too;
// the build stops when the two differ.
#pragma once

inline constexpr char PACKAGE_VERSION[] = "1.0.0";
