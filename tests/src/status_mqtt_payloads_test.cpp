// The discovery config's JSON strings, the device's model and host name,
// as Home Assistant takes them: UTF-8 alone, each byte of no well-formed
// sequence replaced by U+FFFD, and JSON's escapes.
#include "status_mqtt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct String_Case {
    const char *name;
    std::string bytes;
    std::string json; // between the quotes
};

void PrintTo(const String_Case &c, std::ostream *os) {
    *os << c.name;
}

class MqttConfigString : public testing::TestWithParam<String_Case> {};

std::string Config_Of(const std::string &model, const std::string &host_name) {
    Mqtt_Device device{};
    std::snprintf(device.id.data(), device.id.size(), "00000000c0ffee00");
    std::snprintf(device.host_name.data(), device.host_name.size(), "%s", host_name.c_str());
    std::snprintf(device.model.data(), device.model.size(), "%s", model.c_str());
    const Mqtt_Text config = Mqtt_Config(device, MQTT_ENTITIES[0]);
    EXPECT_FALSE(config.overflow);
    return std::string(config.text.data(), config.length);
}

TEST_P(MqttConfigString, IsUtf8AndEscaped) {
    const String_Case &c = GetParam();
    const std::string config = Config_Of(c.bytes, c.bytes);
    EXPECT_NE(
        config.find("\"name\":\"" + c.json + "\",\"model\":\"" + c.json + "\",\"sw_version\""),
        std::string::npos)
        << config;
}

const std::string REPLACED = "\xEF\xBF\xBD";

std::string Replaced(int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        text += REPLACED;
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Mqtt, MqttConfigString,
    testing::Values(String_Case{"Ascii", "Raspberry Pi 5", "Raspberry Pi 5"},
                    // Two, three and four bytes, the highest code point.
                    String_Case{"MultiByte",
                                "Pi \xC2\xB0 \xE2\x82\xAC \xF0\x9F\x8D\x93 \xF4\x8F\xBF\xBF",
                                "Pi \xC2\xB0 \xE2\x82\xAC \xF0\x9F\x8D\x93 \xF4\x8F\xBF\xBF"},
                    String_Case{"Escapes", "a\"b\\c\td", "a\\\"b\\\\c\\u0009d"},
                    String_Case{"Latin1", "Pi \xFF\xE9", "Pi " + Replaced(2)},
                    String_Case{"Continuation", "\x80x", Replaced(1) + "x"},
                    // A sequence cut short, then its next byte taken afresh.
                    String_Case{"Cut", "\xE2\x82x", Replaced(2) + "x"},
                    String_Case{"CutAtTheEnd", "x\xF0\x9F\x8D", "x" + Replaced(3)},
                    String_Case{"Overlong", "\xC0\xAF\xE0\x80\xAF", Replaced(5)},
                    String_Case{"Surrogate", "\xED\xA0\x80", Replaced(3)},
                    String_Case{"BeyondUnicode", "\xF4\x90\x80\x80", Replaced(4)}),
    [](const testing::TestParamInfo<String_Case> &info) { return std::string(info.param.name); });

} // namespace
