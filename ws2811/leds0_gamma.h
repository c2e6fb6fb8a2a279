// The Pi 5's ws2812-pio driver sends each byte v as table[v x brightness / 255]
// (0 for v = 0), table[i] = floor(255 x (i / 255)^(1 / 0.45)): table[21] = 0,
// table[22] = 1, table[200] = 148, table[229] = 200, table[255] = 255.
// Leds0_Open sets brightness to 255, so writing each byte's inverse under the
// table puts that byte on the pin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// x to the whole power n.
constexpr double Leds0_Power(double x, int n) {
    double power = 1.0;
    for (int i = 0; i < n; ++i) {
        power *= x;
    }
    return power;
}

// The driver's table. 1 / 0.45 is 20 / 9, so table[i] is the largest k with
// (k / 255)^9 <= (i / 255)^20: whole powers, no maths library.
constexpr std::array<uint8_t, 256> Leds0_Driver_Table() {
    std::array<uint8_t, 256> table{};
    int k = 0;
    for (int i = 0; i < 256; ++i) {
        const double curve = Leds0_Power(i / 255.0, 20);
        while (k < 255 && Leds0_Power((k + 1) / 255.0, 9) <= curve) {
            ++k;
        }
        table[static_cast<size_t>(i)] = static_cast<uint8_t>(k);
    }
    return table;
}

// For each wanted byte w, the smallest i with table[i] nearest to w: exact for the
// 183 values the table reaches, else 1 off, taking w - 1 on a tie.
constexpr std::array<uint8_t, 256> Leds0_Input_Table() {
    const std::array<uint8_t, 256> table = Leds0_Driver_Table();
    std::array<int, 256> first{};
    first.fill(-1);
    for (int i = 255; i >= 0; --i) {
        first[table[static_cast<size_t>(i)]] = i;
    }
    // The first input that gives byte v; -1 where none does.
    const auto first_giving = [&first](int v) {
        return v >= 0 && v < 256 ? first[static_cast<size_t>(v)] : -1;
    };
    std::array<uint8_t, 256> input{};
    for (int w = 0; w < 256; ++w) {
        // Outwards from w, the lower side first; 0 and 255 are both given.
        int step = 0;
        while (first_giving(w - step) < 0 && first_giving(w + step) < 0) {
            ++step;
        }
        const int below = first_giving(w - step);
        input[static_cast<size_t>(w)] =
            static_cast<uint8_t>(below >= 0 ? below : first_giving(w + step));
    }
    return input;
}

// The byte to write to /dev/leds0 for each byte the pin is to carry.
inline constexpr std::array<uint8_t, 256> LEDS0_INPUT = Leds0_Input_Table();
