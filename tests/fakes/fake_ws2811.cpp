/*
 * Stands in for the LED strip driver: init lends the caller a colour array, and render copies that
 * array to last_frame for the tests to inspect.
 */
#include "fake_layers.h"

#include <algorithm>

using fake_layers::counts;
using fake_layers::Log;
using Kind = Layer_Call::Kind;

namespace {
// The colour array the driver owns; never freed, like the real one.
fake_layers::Frame colour_array;
} // namespace

extern "C" {

ws2811_return_t ws2811_init(ws2811_t *ws2811) {
    ++counts.strip_inits;
    Log(Kind::STRIP_INIT);
    // Taken before leds is set below, so the copy keeps the caller's own pointer.
    fake_layers::strip_at_init = *ws2811;
    if (fake_layers::strip_init_result != WS2811_SUCCESS) {
        return fake_layers::strip_init_result;
    }
    colour_array.fill(0);
    ws2811->channel[0].leds = colour_array.data();
    return WS2811_SUCCESS;
}

ws2811_return_t ws2811_render(ws2811_t *ws2811) {
    ++counts.renders;
    Log(Kind::STRIP_RENDER);
    // The frame is kept even when render_result is an error.
    std::copy_n(ws2811->channel[0].leds, fake_layers::last_frame.size(),
                fake_layers::last_frame.begin());
    return fake_layers::render_result;
}

} // extern "C"
