/*
 * Unpacks a channel's strip type into its four byte shifts and logs a GPIO the board cannot drive.
 */
#include "strip_record.h"
#include "journal_line.h"

void Strip_Derive_Shifts(ws2811_channel_t &channel) {
    if (channel.strip_type == 0) {
        channel.strip_type = WS2811_STRIP_RGB;
    }
    const auto type = static_cast<uint32_t>(channel.strip_type);
    // WS2811_STRIP_GRB, 0x00081000, gives white 0, then 8, 16 and 0.
    channel.wshift = static_cast<uint8_t>(type >> 24);
    channel.rshift = static_cast<uint8_t>(type >> 16);
    channel.gshift = static_cast<uint8_t>(type >> 8);
    channel.bshift = static_cast<uint8_t>(type);
}

void Strip_Say_Illegal_Gpio(const ws2811_channel_t &channel, int number) {
    Say_Line(LOG_WARNING, "Gpio %d is illegal for LED channel %d", channel.gpionum, number);
}
