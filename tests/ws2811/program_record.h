// The strip record as the program fills it: six LEDs on GPIO 12 that take
// green, blue, red, at 800 kHz through DMA channel 10, brightness 200.
#pragma once

#include "ws2811.h"

inline ws2811_t Program_Record() {
    ws2811_t record{};
    record.freq = 800000;
    record.dmanum = 10;
    record.channel[0].gpionum = 12;
    record.channel[0].count = 6;
    record.channel[0].strip_type = WS2811_STRIP_GBR;
    record.channel[0].brightness = 200;
    return record;
}
