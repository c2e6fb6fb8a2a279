// Alone in its object file, so a program that never calls it does not load libm.
#include "strip_output.h"
#include "ws2811.h"

#include <cmath>

extern "C" {

void ws2811_set_custom_gamma_factor(ws2811_t *ws2811, double gamma_factor) {
    for (ws2811_channel_t &channel : ws2811->channel) {
        if (channel.gamma == nullptr) {
            continue;
        }
        for (size_t i = 0; i < STRIP_GAMMA_ENTRIES; ++i) {
            channel.gamma[i] =
                gamma_factor > 0
                    ? static_cast<uint8_t>(std::lround(255 * std::pow(i / 255.0, gamma_factor)))
                    : static_cast<uint8_t>(i);
        }
    }
}

} // extern "C"
