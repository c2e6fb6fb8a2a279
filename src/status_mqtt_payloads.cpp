/*
 * Builds the MQTT topics and JSON payloads that present the board to Home Assistant, and leaves
 * sending them to the caller. Read_Mqtt_Device has to succeed first, since the topics and the
 * discovery message are made from the id it fills in. Each text grows piece by piece in an
 * Mqtt_Text through Append, which remembers an overflow, so one look at the flag at the end is
 * enough. Mqtt_State writes the keys that the templates in MQTT_ENTITIES read from value_json, so
 * a key renamed in one must be renamed in the other.
 */
#include "package_version.h"
#include "status_check_files.h"
#include "status_mqtt.h"
#include "status_throttled.h"

#include <cstdarg>
#include <cstdio>

#include <unistd.h>

// Home Assistant renders each value_template against the state message as
// value_json. A sensor's template that renders "None" leaves it unknown; a
// binary sensor's must give its payload_on or payload_off, or "None". The
// problem class is on for a problem, so the chip running and the state as
// asked are inverted.
const std::array<Mqtt_Entity, MQTT_ENTITY_COUNT> MQTT_ENTITIES{{
    {"sensor", "temperature", "SoC temperature",
     R"("value_template":"{{ value_json.temperature }}","device_class":"temperature",)"
     R"("unit_of_measurement":"°C","state_class":"measurement")"},
    {"sensor", "level", "Cooling level",
     R"("value_template":"{{ value_json.level }}","state_class":"measurement","icon":"mdi:fan")"},
    {"sensor", "fan_duty", "Fan duty",
     R"("value_template":"{{ value_json.fan_duty }}","unit_of_measurement":"%",)"
     R"("state_class":"measurement","icon":"mdi:fan")"},
    {"sensor", "pwm_frequency", "PWM frequency",
     R"("value_template":"{{ value_json.pwm_frequency }}","device_class":"frequency",)"
     R"("unit_of_measurement":"Hz","state_class":"measurement","entity_category":"diagnostic")"},
    {"binary_sensor", "chip_running", "Chip running",
     R"("value_template":"{{ 'OFF' if value_json.chip_running else 'ON' }}",)"
     R"("payload_on":"ON","payload_off":"OFF","device_class":"problem")"},
    {"binary_sensor", "as_asked", "State as the temperature asks",
     R"("value_template":"{{ 'OFF' if value_json.as_asked else 'ON' }}",)"
     R"("payload_on":"ON","payload_off":"OFF","device_class":"problem")"},
    // Without get_throttled (no firmware driver) neither is known.
    {"binary_sensor", "under_voltage", "Under-voltage",
     R"("value_template":"{{ 'None' if value_json.under_voltage is none else )"
     R"('ON' if value_json.under_voltage else 'OFF' }}",)"
     R"("payload_on":"ON","payload_off":"OFF","device_class":"problem")"},
    {"binary_sensor", "throttled", "Throttled",
     R"("value_template":"{{ 'None' if value_json.throttled is none else )"
     R"('ON' if value_json.throttled else 'OFF' }}",)"
     R"("payload_on":"ON","payload_off":"OFF","device_class":"problem")"},
}};

namespace {

// Adds formatted text at text.length. The first overflow is final: later calls add nothing, so a
// payload never goes on after a gap. The attribute has the compiler check the arguments against a
// literal format.
[[gnu::format(printf, 2, 3)]] void Append(Mqtt_Text &text, const char *format, ...) {
    if (text.overflow) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text.text.data() + text.length,
                                      text.text.size() - text.length, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text needs without its terminator. With 10 bytes
    // left, 9 characters fit and 10 count as overflow; the length then stays where it was.
    if (length < 0 || static_cast<size_t>(length) >= text.text.size() - text.length) {
        text.overflow = true;
    } else {
        text.length += static_cast<size_t>(length);
    }
}

// The length of the well-formed UTF-8 sequence that begins the string, 0
// for none: no overlong form, no surrogate, nothing beyond U+10FFFF.
size_t Utf8_Length(const unsigned char *c) {
    // The string's terminator is below 0x80 and so no continuation byte, which ends the checks
    // below before they read past it.
    if (c[0] < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (c[0] >= 0xC2 && c[0] <= 0xDF) {
        length = 2;
    } else if (c[0] >= 0xE0 && c[0] <= 0xEF) {
        length = 3;
        // The second byte's range is narrowed for two lead bytes: after 0xE0 less than 0xA0 would
        // be overlong, and after 0xED more than 0x9F would be a surrogate.
        lowest = c[0] == 0xE0 ? 0xA0 : lowest;
        highest = c[0] == 0xED ? 0x9F : highest;
    } else if (c[0] >= 0xF0 && c[0] <= 0xF4) {
        length = 4;
        // After 0xF0 less than 0x90 would be overlong; after 0xF4 more than 0x8F would lie beyond
        // U+10FFFF.
        lowest = c[0] == 0xF0 ? 0x90 : lowest;
        highest = c[0] == 0xF4 ? 0x8F : highest;
    } else {
        return 0;
    }
    if (c[1] < lowest || c[1] > highest) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (c[i] < 0x80 || c[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// A JSON string. Home Assistant refuses a message that is not UTF-8, and
// the model and the host name are bytes as the files give them: each byte
// of no well-formed sequence is U+FFFD.
void Append_String(Mqtt_Text &text, const char *value) {
    Append(text, "\"");
    const auto *c = reinterpret_cast<const unsigned char *>(value);
    while (*c != '\0') {
        const size_t length = Utf8_Length(c);
        if (length == 0) {
            Append(text, "\xEF\xBF\xBD");
            // One byte is passed over, not a whole presumed sequence, so that a good character
            // right after a bad byte is kept: FF 41 becomes U+FFFD and then A.
            ++c;
            continue;
        }
        if (*c == '"' || *c == '\\') {
            Append(text, "\\%c", *c);
        } else if (*c < ' ') {
            Append(text, "\\u%04x", *c);
        } else {
            // The precision copies the sequence whole, two bytes for C3 A9, since the bytes that
            // follow belong to the next character.
            Append(text, "%.*s", static_cast<int>(length), reinterpret_cast<const char *>(c));
        }
        c += length;
    }
    Append(text, "\"");
}

// Letters, digits, '_' and '-' only: the identifier names topics and the
// discovery's node id.
bool Take_Id(const char *path, Mqtt_Device &device) {
    // Other characters are dropped, not replaced, so "ab:12" gives "ab12". False means that the
    // file gave no line or that nothing of it was left, and the caller may then try another file.
    const std::optional<Line_Text> line = Read_First_Line(path);
    if (!line) {
        return false;
    }
    size_t length = 0;
    // The bound keeps one byte for the terminator; a longer identifier is cut.
    for (const char *c = line->text.data(); *c != '\0' && length + 1 < device.id.size(); ++c) {
        const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (letter || (*c >= '0' && *c <= '9') || *c == '_' || *c == '-') {
            device.id[length++] = *c;
        }
    }
    device.id[length] = '\0';
    return length > 0;
}

// Writes one member without a comma, which the caller adds. The format must take exactly one
// double. The value is worked out by the caller even when it is not known, so it has to be
// computable then too.
void Append_Known(Mqtt_Text &text, const char *key, const char *format, double value, bool known) {
    Append(text, "\"%s\":", key);
    if (known) {
        Append(text, format, value);
    } else {
        Append(text, "null");
    }
}

// Brings its own leading comma, unlike Append_Known. The empty word is tested before it is read
// and gives null, which the templates render as None.
void Append_Reason(Mqtt_Text &text, const char *key, const std::optional<uint32_t> &word,
                   const Throttle_Reason &reason) {
    Append(text, ",\"%s\":%s", key,
           !word                          ? "null"
           : Throttled_Now(*word, reason) ? "true"
                                          : "false");
}

} // namespace

// Only the identifier is required: without one there are no topics, and the result is false. A
// missing host name or model becomes an empty string.
bool Read_Mqtt_Device(const Mqtt_Device_Paths &paths, Mqtt_Device &device) {
    device = {};
    // The machine id is read only when the serial number gives no usable character.
    if (!Take_Id(paths.serial_number, device) && !Take_Id(paths.machine_id, device)) {
        return false;
    }
    // The array was zeroed above and its last byte is held back, so a host name that is cut still
    // ends in a terminator.
    if (gethostname(device.host_name.data(), device.host_name.size() - 1) != 0) {
        device.host_name[0] = '\0';
    }
    const std::optional<Line_Text> model = Read_First_Line(paths.model);
    std::snprintf(device.model.data(), device.model.size(), "%s", model ? model->text.data() : "");
    return true;
}

Mqtt_Text Mqtt_Config_Topic(const Mqtt_Device &device, const Mqtt_Entity &entity) {
    Mqtt_Text topic{};
    Append(topic, "homeassistant/%s/coolboard_%s/%s/config", entity.component, device.id.data(),
           entity.object_id);
    return topic;
}

Mqtt_Text Mqtt_State_Topic(const Mqtt_Device &device) {
    Mqtt_Text topic{};
    Append(topic, "coolboard/%s/state", device.id.data());
    return topic;
}

Mqtt_Text Mqtt_Availability_Topic(const Mqtt_Device &device) {
    Mqtt_Text topic{};
    Append(topic, "coolboard/%s/availability", device.id.data());
    return topic;
}

// The discovery message for one entity. The entity's name, object id and fields go in unescaped,
// so the table must hold them as valid JSON, with no comma at either end of fields. The id needs
// no escaping after Take_Id; the host name and the model do.
Mqtt_Text Mqtt_Config(const Mqtt_Device &device, const Mqtt_Entity &entity) {
    Mqtt_Text config{};
    Append(config, "{\"name\":\"%s\",\"unique_id\":\"coolboard_%s_%s\",", entity.name,
           device.id.data(), entity.object_id);
    // The temporary topic lives until the end of the full statement, so its pointer holds while
    // Append copies the text.
    Append(config, "\"state_topic\":\"%s\",", Mqtt_State_Topic(device).text.data());
    Append(config, "%s,\"expire_after\":%d,", entity.fields, MQTT_EXPIRE_AFTER_SECONDS);
    Append(config, "\"availability_topic\":\"%s\",", Mqtt_Availability_Topic(device).text.data());
    Append(config, "\"device\":{\"identifiers\":[\"coolboard_%s\"],\"name\":", device.id.data());
    Append_String(config, device.host_name.data());
    Append(config, ",\"model\":");
    Append_String(config, device.model.data());
    Append(config, ",\"sw_version\":\"%s\"}}", PACKAGE_VERSION);
    return config;
}

// The values as Home Assistant shows them; null for what the look could not
// tell. The level is the one the fan and the bar stand at together.
Mqtt_Text Mqtt_State(const Board_Look &look) {
    Mqtt_Text state{};
    const bool answering = look.chip.error == 0;
    Append(state, "{\"temperature\":%s",
           look.before.number ? Degrees(look.before.millidegrees).text.data() : "null");
    // Both levels point into COOLING_LEVELS, so equal pointers mean the same level. The null test
    // keeps two unmatched outputs from counting as equal.
    const bool one_level =
        answering && look.fan_level != nullptr && look.fan_level == look.bar_level;
    Append(state, ",");
    Append_Known(state, "level", "%.0f", one_level ? Level_Number(*look.fan_level) : 0, one_level);
    Append(state, ",");
    // A share of 0.25 is sent as 25.0.
    Append_Known(state, "fan_duty", "%.1f", Share_On(look.chip.fan) * 100, answering);
    Append(state, ",");
    Append_Known(state, "pwm_frequency", "%.1f", PWM_Frequency_Hz(look.chip.pre_scale), answering);
    // A chip that does not answer is reported as not running, false and not null, so the problem
    // sensor turns on.
    Append(state, ",\"chip_running\":%s",
           answering && PCA9685_Has_PWM(look.chip.mode1) ? "true" : "false");
    // Any problem makes this false, a wrong PWM frequency too, even with the fan and the bar at
    // the level asked.
    Append(state, ",\"as_asked\":%s", look.problem_count == 0 ? "true" : "false");
    Append_Reason(state, "under_voltage", look.throttled, THROTTLE_REASONS[0]);
    Append_Reason(state, "throttled", look.throttled, THROTTLE_REASONS[2]);
    // Only the first problem is named, so the order in which Judge_Board adds them decides what is
    // shown.
    Append(state, ",\"state\":\"%s\"}",
           look.problem_count > 0 ? PROBLEM_NAMES[static_cast<size_t>(look.problems[0])]
                                  : "matches");
    return state;
}
