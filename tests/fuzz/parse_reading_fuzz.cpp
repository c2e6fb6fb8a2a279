// libFuzzer target for the parse of the thermal-zone text: every input of up
// to 20 bytes, the most one read returns, must give what strtoll reads from a
// NUL-terminated copy, held within the 32-bit range.
#include "thermal_zone.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr size_t READ_BUFFER_SIZE = 20;

// atoi's rule as the C library states it, clamped instead of overflowing.
int32_t Model_Reading(const std::string &text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > READ_BUFFER_SIZE) {
        return -1;
    }
    // A buffer of exactly the input's size, so that any read past it is caught.
    const auto bytes = std::make_unique<char[]>(size);
    std::memcpy(bytes.get(), data, size);
    const int32_t reading = Parse_Reading(std::span<const char>(bytes.get(), size));

    // strtoll stops at a NUL byte, and so does the parse, at the first non-digit.
    if (reading != Model_Reading(std::string(bytes.get(), size))) {
        std::abort();
    }
    return 0;
}
