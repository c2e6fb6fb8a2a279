#include "status_check_lines.h"

#include <cstdarg>
#include <cstdio>

void Say_Ok(const char *item, const char *format, ...) {
    std::printf("%-12s ok: ", item);
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::putchar('\n');
}

void Say_Problem(Check &check, const char *item, const char *format, ...) {
    check.all_ok = false;
    std::printf("%-12s ", item);
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::putchar('\n');
}
