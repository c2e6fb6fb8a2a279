#include "counting_ws2811.h"

#include <algorithm>

namespace counting_ws2811 {

uint64_t renders = 0;
std::array<ws2811_led_t, LED_COUNT> last_frame{};

} // namespace counting_ws2811

namespace {
// The colour array the driver owns; never freed, like the real one.
std::array<ws2811_led_t, counting_ws2811::LED_COUNT> colour_array;
} // namespace

extern "C" {

ws2811_return_t ws2811_init(ws2811_t *ws2811) {
    ws2811->channel[0].leds = colour_array.data();
    return WS2811_SUCCESS;
}

ws2811_return_t ws2811_render(ws2811_t *ws2811) {
    ++counting_ws2811::renders;
    std::copy_n(ws2811->channel[0].leds, counting_ws2811::LED_COUNT,
                counting_ws2811::last_frame.begin());
    return WS2811_SUCCESS;
}

} // extern "C"
