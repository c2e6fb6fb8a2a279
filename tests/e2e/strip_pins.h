// The end-to-end tests' view of the bytes on the strip's pin: readable in
// failure messages, and the one byte of leeway of the Pi 5's driver.
#pragma once

#include "strip_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>

inline void PrintTo(const Strip_Pin_Bytes &pin, std::ostream *os) {
    for (const auto &led : pin.leds) {
        *os << "(" << int{led[0]} << "," << int{led[1]} << "," << int{led[2]} << ")";
    }
}

// The Pi 5's driver puts on the pin only the 183 bytes its gamma table
// reaches; for each of the others the strip layer sends one a step off.
inline testing::AssertionResult Within_1(const Strip_Pin_Bytes &pin,
                                         const Strip_Pin_Bytes &golden) {
    for (size_t led = 0; led < pin.leds.size(); ++led) {
        for (size_t byte = 0; byte < 3; ++byte) {
            if (std::abs(pin.leds[led][byte] - golden.leds[led][byte]) > 1) {
                std::ostringstream shown;
                PrintTo(pin, &shown);
                return testing::AssertionFailure()
                       << shown.str() << " is more than 1 off, at LED " << led << " byte " << byte;
            }
        }
    }
    return testing::AssertionSuccess();
}
