#include "strip_record.h"
#include "journal_line.h"

#include <algorithm>

bool Strip_Channel_Used(const ws2811_channel_t &channel) {
    return channel.count > 0;
}

int Strip_Bytes_Per_Led(int strip_type) {
    return (static_cast<uint32_t>(strip_type) & SK6812_SHIFT_WMASK) != 0 ? 4 : 3;
}

void Strip_Derive_Shifts(ws2811_channel_t &channel) {
    if (channel.strip_type == 0) {
        channel.strip_type = WS2811_STRIP_RGB;
    }
    const auto type = static_cast<uint32_t>(channel.strip_type);
    channel.wshift = static_cast<uint8_t>(type >> 24);
    channel.rshift = static_cast<uint8_t>(type >> 16);
    channel.gshift = static_cast<uint8_t>(type >> 8);
    channel.bshift = static_cast<uint8_t>(type);
}

uint64_t Strip_Render_Wait_Time(const ws2811_t &ws2811) {
    uint64_t longest_bits = 0;
    for (const ws2811_channel_t &channel : ws2811.channel) {
        if (Strip_Channel_Used(channel)) {
            longest_bits = std::max(longest_bits, static_cast<uint64_t>(channel.count) *
                                                      Strip_Bytes_Per_Led(channel.strip_type) * 8);
        }
    }
    // 800 kHz on the wire, whatever the record's frequency: the Pi 5's driver
    // sets the rate itself. 1.25 us a bit, rounded up.
    return (longest_bits * 5 + 3) / 4 + STRIP_LATCH_US;
}

void Strip_Say_Illegal_Gpio(const ws2811_channel_t &channel, int number) {
    Say_Line(LOG_WARNING, "Gpio %d is illegal for LED channel %d", channel.gpionum, number);
}
