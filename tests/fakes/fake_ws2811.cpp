#include "fake_layers.h"

#include <algorithm>

using fake_layers::Record;

namespace {
// The colour array the driver owns; never freed, like the real one.
std::array<ws2811_led_t, 6> colour_array;
} // namespace

extern "C" {

ws2811_return_t ws2811_init(ws2811_t *ws2811) {
    Record(Layer_Call::STRIP_INIT);
    fake_layers::strip_at_init = *ws2811;
    if (fake_layers::strip_init_result != WS2811_SUCCESS) {
        return fake_layers::strip_init_result;
    }
    colour_array.fill(0);
    ws2811->channel[0].leds = colour_array.data();
    return WS2811_SUCCESS;
}

ws2811_return_t ws2811_render(ws2811_t *ws2811) {
    Record(Layer_Call::STRIP_RENDER);
    Frame frame;
    std::copy_n(ws2811->channel[0].leds, frame.size(), frame.begin());
    fake_layers::frames.push_back(frame);
    // A failed frame changes nothing for the program.
    return WS2811_ERROR_DMA;
}

} // extern "C"
