// Writes /dev/leds0 the way other programs might, to see the emulated Pi 5
// driver answer what the real program never asks: one line per call, its
// result and errno. Every LED's slots are R 255, G 100, B 1, W 0.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace {

void Report(const char *what, long result) {
    std::printf("%s %ld %d\n", what, result, result < 0 ? errno : 0);
}

} // namespace

int main() {
    const int fd = open("/dev/leds0", O_WRONLY);
    std::array<uint8_t, 25> slots{};
    for (size_t led = 0; led < 6; ++led) {
        slots[4 * led] = 255;
        slots[4 * led + 1] = 100;
        slots[4 * led + 2] = 1;
    }
    const uint8_t brightness = 128;
    Report("brightness", pwrite(fd, &brightness, 1, 0));
    Report("frame", pwrite64(fd, slots.data(), 24, 0));
    Report("too-long", pwrite(fd, slots.data(), 25, 0));
    Report("at-the-end", pwrite(fd, slots.data(), 4, 24));
    Report("over-the-end", pwrite(fd, slots.data(), 8, 20));
    lseek(fd, 0, SEEK_SET);
    Report("first-half", write(fd, slots.data(), 12));
    Report("second-half", write(fd, slots.data() + 12, 12));
    Report("position", lseek(fd, 0, SEEK_CUR));
    Report("unfinished", pwrite(fd, slots.data(), 8, 0));
    // Well past the driver's 50 ms for the unfinished frame.
    const timespec pause{0, 500000000};
    nanosleep(&pause, nullptr);
    return 0;
}
