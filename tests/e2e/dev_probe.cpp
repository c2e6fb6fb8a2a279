// Looks for device nodes the way the program opens them, to see which the
// emulated board lets it reach: one line per node, 0 or the errno of its stat.
#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include <sys/stat.h>

int main() {
    for (const char *path :
         {"/dev/null", "/dev/leds0", "/dev/i2c-1", "/dev/i2c-0", "/dev/mem", "/dev/vcio",
          "/dev/gpiomem", "/dev/tty0", "/dev/sda", "/dev/console"}) {
        struct stat st {};
        std::printf("%s %d\n", path, stat(path, &st) == 0 ? 0 : errno);
    }
    return 0;
}
