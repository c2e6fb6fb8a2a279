#include "status_check_lines.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The item in its column, then what follows it and the formatted text.
void Say(const char *item, const char *first, const char *format, va_list arguments) {
    std::printf("%-12s %s", item, first);
    std::vprintf(format, arguments);
    std::putchar('\n');
}

} // namespace

void Say_Ok(const char *item, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Say(item, "ok: ", format, arguments);
    va_end(arguments);
}

void Say_Problem(Check &check, const char *item, const char *format, ...) {
    check.all_ok = false;
    va_list arguments;
    va_start(arguments, format);
    Say(item, "", format, arguments);
    va_end(arguments);
}
