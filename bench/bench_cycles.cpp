// Runs the control loop for a given number of cycles and then removes the
// thermal-zone file, so that the loop ends. The loop runs on the program's
// own I2C layer, down to its ioctl, which answers as a sound bus would; the
// strip is the real layer, writing to a regular file in place of a Pi 5's
// /dev/leds0, or with --pi4 driving the PWM and DMA of an emulated Pi 4
// (pi4_soc.h). The driver links with --wrap for ioctl, open and
// clock_nanosleep. Two runs of different length under a profiler give the
// cost of one cycle without the start-up's.
//
// Usage: bench_cycles [--pi4] CYCLES [ZONE_TEXT]   (ZONE_TEXT defaults to "52000\n")
#include "control_loop.h"
#include "pi4_soc.h"
#include "strip_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <unistd.h>

namespace {

// Stands for the one-second pause: long enough that the strip never has to
// wait for the previous frame, short enough for many cycles.
constexpr timespec PAUSE{0, 1000000};

uint64_t cycles = 0;
uint64_t pauses = 0;
bool pi4 = false;
std::string zone_path;

} // namespace

extern "C" {

int __real_ioctl(int fd, unsigned long request, ...);
int __real_open(const char *path, int flags, ...);
int __real_clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *remain);

namespace {

// The cycle's one-second pause, in a function of its own so that the
// measures leave it out.
void Pause_Then_End_After_Last_Cycle() {
    __real_clock_nanosleep(CLOCK_MONOTONIC, 0, &PAUSE, nullptr);
    if (pi4) {
        Pi4_Soc_Step();
    }
    if (++pauses == cycles) {
        unlink(zone_path.c_str());
    }
}

} // namespace

// A sound bus: the address taken, every transfer through, every byte read 0
// (MODE1 of a running chip). The mailbox of the Pi 4's firmware; anything
// else to the kernel.
int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (request == I2C_SLAVE || request == I2C_SMBUS) {
        return 0;
    }
    if (pi4 && Pi4_Soc_Mailbox(request, argument)) {
        return 0;
    }
    return __real_ioctl(fd, request, argument);
}

// Never the machine's own bus: the layer's /dev/i2c-N is /dev/null here.
int __wrap_open(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    if (std::string_view(path).starts_with("/dev/i2c-")) {
        return __real_open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    return __real_open(path, flags, mode);
}

// The strip layer's short pauses, each ending in a look of the Pi 4's model;
// the cycle's one-second pause, which ends the cycle.
int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *remain) {
    if (request->tv_sec >= 1) {
        Pause_Then_End_After_Last_Cycle();
        return 0;
    }
    const int result = __real_clock_nanosleep(clock, flags, request, remain);
    if (pi4) {
        Pi4_Soc_Step_After_Pause();
    }
    return result;
}

} // extern "C"

namespace {

void Write_File(const std::string &path, const char *text) {
    FILE *file = std::fopen(path.c_str(), "w");
    std::fputs(text, file);
    std::fclose(file);
}

} // namespace

int main(int argc, char **argv) {
    pi4 = argc > 1 && std::string(argv[1]) == "--pi4";
    argc -= pi4 ? 1 : 0;
    argv += pi4 ? 1 : 0;
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_cycles [--pi4] CYCLES [ZONE_TEXT]\n");
        return 2;
    }
    cycles = std::strtoull(argv[1], nullptr, 10);

    char dir[] = "/tmp/coolboard-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    zone_path = std::string(dir) + "/temp";
    const std::string cpuinfo_path = std::string(dir) + "/cpuinfo";
    const std::string leds0_path = std::string(dir) + "/leds0";
    Write_File(zone_path, argc == 3 ? argv[2] : "52000\n");
    Strip_Paths paths;
    Pi4_Files pi4_files;
    if (pi4) {
        Pi4_Soc_Start(dir, pi4_files, paths);
    } else {
        Write_File(cpuinfo_path, "Revision\t: d04170\n"); // a Raspberry Pi 5
        Write_File(leds0_path, "");
        paths.cpuinfo = cpuinfo_path.c_str();
        paths.leds0 = leds0_path.c_str();
    }
    Strip_Use_Paths(paths);

    const int result = Run_Control_Loop(zone_path.c_str());
    const bool frames_sent = !pi4 || Pi4_Soc_Stop(cycles);
    std::filesystem::remove_all(dir);
    return result == -1 && pauses == cycles && frames_sent ? 0 : 1;
}
