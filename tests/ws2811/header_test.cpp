// What a program written for rpi_ws281x may take from ws2811.h; built against
// whichever strip layer the build links.

// A program's own header may name the records before it includes ws2811.h.
struct ws2811_t;
// These declarations agree with the header only if it uses the same names as struct tags; a
// typedef of an unnamed struct would conflict with them.
struct ws2811_channel_t;
int Leds_On_Channel(const struct ws2811_t *strip, int channel);
const struct ws2811_channel_t *First_Channel(const struct ws2811_t *strip);

#include "ws2811.h"

#include <gtest/gtest.h>

#include <type_traits>

// Checked while compiling, so a changed value stops the build before any test runs.
static_assert(WS2811_TARGET_FREQ == 800000);
static_assert(SK6812_SHIFT_WMASK == 0xf0000000);
static_assert(WS2812_STRIP == 0x00081000);
static_assert(SK6812_STRIP == 0x00081000);
static_assert(SK6812W_STRIP == 0x18081000);
static_assert(RPI_PWM_CHANNELS == 2);
static_assert(WS2811_RETURN_STATE_COUNT == -13);

// Comparing the pointer types pins the exact signature; a mere call would still compile if, say,
// the return type became int.
static_assert(std::is_same_v<decltype(&ws2811_init), ws2811_return_t (*)(ws2811_t *)>);
static_assert(std::is_same_v<decltype(&ws2811_fini), void (*)(ws2811_t *)>);
static_assert(std::is_same_v<decltype(&ws2811_render), ws2811_return_t (*)(ws2811_t *)>);
static_assert(std::is_same_v<decltype(&ws2811_wait), ws2811_return_t (*)(ws2811_t *)>);
static_assert(std::is_same_v<decltype(&ws2811_get_return_t_str), const char *(*)(ws2811_return_t)>);
static_assert(
    std::is_same_v<decltype(&ws2811_set_custom_gamma_factor), void (*)(ws2811_t *, double)>);

// Reading a member needs the complete record, so this body has to come after the include, while
// the declaration above needed only the name.
int Leds_On_Channel(const struct ws2811_t *strip, int channel) {
    return strip->channel[channel].count;
}

const struct ws2811_channel_t *First_Channel(const struct ws2811_t *strip) {
    return &strip->channel[0];
}

namespace {

TEST(StripHeader, RecordsDeclaredAheadAreTheLibrarysOwn) {
    ws2811_t strip{};
    // Set on channel 1 with the rest zeroed, so a lookup that read channel 0 would give 0 and not
    // 6.
    strip.channel[1].count = 6;
    EXPECT_EQ(Leds_On_Channel(&strip, 1), 6);
    EXPECT_EQ(First_Channel(&strip), &strip.channel[0]);
}

} // namespace
