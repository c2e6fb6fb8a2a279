/*
 * Writes a look to standard output as one JSON object on one line, piece by piece, without
 * building it in memory. Print_Json gives the helpers pointers to the look's parts and
 * Print_Json_Not_Looked gives them null, so one set of code writes the keys in both cases. Helpers
 * such as Print_Int end with a comma, so the last key of each object is written without them. The
 * order of calls is therefore part of the syntax.
 */
#include "status_outputs.h"
#include "status_throttled.h"

#include <cstdio>
#include <cstring>

// Every document has the same keys; a value not known is null.
namespace {

void Print_String(const char *text) {
    std::putchar('"');
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') {
            std::printf("\\%c", *c);
        } else if (static_cast<unsigned char>(*c) < ' ') {
            std::printf("\\u%04x", *c);
        } else {
            std::putchar(*c);
        }
    }
    std::putchar('"');
}

void Print_Key(const char *key) {
    std::printf("\"%s\":", key);
}

void Print_Int(const char *key, int value, bool known) {
    Print_Key(key);
    if (known) {
        std::printf("%d,", value);
    } else {
        std::fputs("null,", stdout);
    }
}

void Print_Bool(const char *key, bool value, bool known) {
    Print_Key(key);
    std::fputs(!known ? "null," : value ? "true," : "false,", stdout);
}

// value must be finite when known, because printf would write nan or inf, which JSON does not
// have. %.12g drops trailing zeros: 0.1 is written as 0.1.
void Print_Ratio(const char *key, double value, bool known) {
    Print_Key(key);
    if (known) {
        std::printf("%.12g,", value);
    } else {
        std::fputs("null,", stdout);
    }
}

// The millidegrees as a number with three decimals, where the zone gave one.
void Print_Temperature(const char *key, const Zone_Sample *sample) {
    Print_Key(key);
    // Text that is no number gives null here; Print_Zone still shows the first reading's text
    // under zone_text.
    if (sample != nullptr && sample->number) {
        std::printf("%s,", Degrees(sample->millidegrees).text.data());
    } else {
        std::fputs("null,", stdout);
    }
}

void Print_Zone(const Zone_Sample *before, const Zone_Sample *after) {
    Print_Temperature("temperature_celsius", before);
    Print_Temperature("temperature_after_celsius", after);
    Print_Key("zone_text");
    if (before != nullptr) {
        Print_String(Zone_Shown(before->text).text.data());
        std::putchar(',');
    } else {
        std::fputs("null,", stdout);
    }
    const Cooling_Level *first = before != nullptr ? before->asked : nullptr;
    const Cooling_Level *then = after != nullptr ? after->asked : nullptr;
    // The value is evaluated even when known is false, so each ternary has to guard its pointer
    // itself; the 0 is never printed.
    Print_Int("level", first != nullptr ? Level_Number(*first) : 0, first != nullptr);
    Print_Int("speed_percent", first != nullptr ? first->speed : 0, first != nullptr);
    Print_Int("level_after", then != nullptr ? Level_Number(*then) : 0, then != nullptr);
}

void Print_Chip(const Chip_Look *chip) {
    // A chip that was looked at but gave an error is not known either: its registers are null,
    // while answering is false and error says why.
    const bool known = chip != nullptr && chip->error == 0;
    Print_Key("chip");
    std::putchar('{');
    // Three states: null when there was no look, false when the chip gave an error, true when it
    // was read.
    Print_Bool("answering", chip != nullptr && chip->error == 0, chip != nullptr);
    Print_Key("error");
    if (chip != nullptr && chip->error != 0) {
        Print_String(std::strerror(chip->error));
        std::putchar(',');
    } else {
        std::fputs("null,", stdout);
    }
    Print_Int("mode1", known ? chip->mode1 : 0, known);
    Print_Int("mode2", known ? chip->mode2 : 0, known);
    Print_Int("pre_scale", known ? chip->pre_scale : 0, known);
    Print_Ratio("pwm_frequency_hertz", known ? PWM_Frequency_Hz(chip->pre_scale) : 0, known);
    Print_Key("running");
    // The last key of the chip object, so it is written without Print_Bool, whose comma would make
    // the object invalid.
    std::fputs(!known ? "null" : PCA9685_Has_PWM(chip->mode1) ? "true" : "false", stdout);
    std::fputs("},", stdout);
}

// Also closes the object that its caller opened. last leaves out the comma after the brace. level
// may be null although the chip was read, and then both values are null.
void Print_Level(const Cooling_Level *level, bool known, bool last) {
    Print_Int("speed_percent", level != nullptr ? level->speed : 0, known && level != nullptr);
    Print_Key("level");
    if (known && level != nullptr) {
        std::printf("%d", Level_Number(*level));
    } else {
        std::fputs("null", stdout);
    }
    std::fputs(last ? "}" : "},", stdout);
}

void Print_Fan_And_Bar(const Board_Look *look) {
    // look is tested before its chip, and known then guards each use of look below.
    const bool known = look != nullptr && look->chip.error == 0;
    std::fputs("\"fan\":{", stdout);
    Print_Ratio("duty_ratio", known ? Share_On(look->chip.fan) : 0, known);
    Print_Level(known ? look->fan_level : nullptr, known, false);
    std::fputs("\"bar\":{\"segments\":", stdout);
    if (known) {
        const auto &bar = look->chip.bar;
        std::printf("[\"%s\",\"%s\",\"%s\",\"%s\"],", Segment_Name(bar[0]), Segment_Name(bar[1]),
                    Segment_Name(bar[2]), Segment_Name(bar[3]));
    } else {
        std::fputs("null,", stdout);
    }
    std::fputs("\"level\":", stdout);
    // The segments can be known without a level; then just the level is null.
    if (known && look->bar_level != nullptr) {
        std::printf("%d},", Level_Number(*look->bar_level));
    } else {
        std::fputs("null},", stdout);
    }
}

void Print_Reasons(const char *key, const std::optional<uint32_t> &word,
                   bool (*held)(uint32_t, const Throttle_Reason &), bool last) {
    Print_Key(key);
    std::putchar('{');
    for (size_t i = 0; i < THROTTLE_REASONS.size(); ++i) {
        // word is tested for a value before it is dereferenced. held picks the bits: the same
        // reasons are printed once for now and once for since boot. The names are not escaped, so
        // they must need no escaping in JSON.
        std::printf("\"%s\":%s%s", THROTTLE_REASONS[i].name,
                    !word                              ? "null"
                    : held(*word, THROTTLE_REASONS[i]) ? "true"
                                                       : "false",
                    i + 1 < THROTTLE_REASONS.size() ? "," : "");
    }
    std::fputs(last ? "}" : "},", stdout);
}

void Print_Throttled(const std::optional<uint32_t> &word) {
    std::fputs("\"firmware\":{", stdout);
    Print_Key("get_throttled");
    if (word) {
        // In decimal, as JSON has no hexadecimal numbers: 0x50005 is written as 327685.
        std::printf("%u,", *word);
    } else {
        std::fputs("null,", stdout);
    }
    Print_Reasons("now", word, Throttled_Now, false);
    Print_Reasons("since_boot", word, Throttled_Since_Boot, true);
    std::fputs("},", stdout);
}

void Print_Problems(const Board_Look *look) {
    std::fputs("\"problems\":[", stdout);
    // No look gives an empty list and not null, so a reader must take looked into account before
    // reading it as no problems. PROBLEM_NAMES is indexed by the problem's value, so its order
    // must follow that enum.
    for (size_t i = 0; look != nullptr && i < look->problem_count; ++i) {
        std::printf("%s\"%s\"", i > 0 ? "," : "",
                    PROBLEM_NAMES[static_cast<size_t>(look->problems[i])]);
    }
    std::fputs("],", stdout);
}

} // namespace

void Print_Json(const Board_Look &look) {
    std::fputs("{\"looked\":true,\"not_looked_because\":null,", stdout);
    Print_Zone(&look.before, &look.after);
    Print_Chip(&look.chip);
    Print_Fan_And_Bar(&look);
    Print_Throttled(look.throttled);
    Print_Problems(&look);
    // The state is the first problem's name, so the order in which the problems were stored
    // decides which one is shown; the full list stands under problems.
    const char *state =
        look.problem_count > 0 ? PROBLEM_NAMES[static_cast<size_t>(look.problems[0])] : "matches";
    std::printf("\"state\":\"%s\",\"matches\":%s}\n", state,
                look.problem_count == 0 ? "true" : "false");
}

// A key that Print_Json writes itself, outside the helpers, has to be written here too, or the two
// documents differ.
void Print_Json_Not_Looked(const char *reason) {
    std::fputs("{\"looked\":false,\"not_looked_because\":", stdout);
    Print_String(reason);
    std::putchar(',');
    Print_Zone(nullptr, nullptr);
    Print_Chip(nullptr);
    Print_Fan_And_Bar(nullptr);
    Print_Throttled(std::nullopt);
    Print_Problems(nullptr);
    // matches is false here as well, not null; looked and state tell this case from a board fault.
    std::fputs("\"state\":\"not_looked\",\"matches\":false}\n", stdout);
}
