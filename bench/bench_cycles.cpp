// Runs the control loop for a given number of cycles and then removes the
// thermal-zone file, so that the loop ends. The bus is the tests' fake, which
// here only counts, with no chip on it and its log off; the strip is the real
// layer, writing to a regular file in place of a Pi 5's /dev/leds0, or with
// --pi4 driving the PWM and DMA of an emulated Pi 4 (pi4_soc.h). Two runs of
// different length under a profiler give the cost of one cycle without the
// start-up's.
//
// Usage: bench_cycles [--pi4] CYCLES [ZONE_TEXT]   (ZONE_TEXT defaults to "52000\n")
#include "control_loop.h"
#include "fake_layers.h"
#include "pi4_soc.h"
#include "strip_output.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// Stands for the one-second pause: long enough that the strip never has to
// wait for the previous frame, short enough for many cycles.
constexpr timespec PAUSE{0, 1000000};

uint64_t cycles = 0;
bool pi4 = false;
std::string zone_path;

void Pause_Then_End_After_Last_Cycle() {
    clock_nanosleep(CLOCK_MONOTONIC, 0, &PAUSE, nullptr);
    if (pi4) {
        Pi4_Soc_Step();
    }
    if (fake_layers::counts.pauses == cycles) {
        unlink(zone_path.c_str());
    }
}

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

    fake_layers::chip_on_bus = false;
    fake_layers::on_pause = Pause_Then_End_After_Last_Cycle;
    const int result = Run_Control_Loop(zone_path.c_str());
    const bool frames_sent = !pi4 || Pi4_Soc_Stop(cycles);
    std::filesystem::remove_all(dir);
    return result == -1 && fake_layers::counts.pauses == cycles && frames_sent ? 0 : 1;
}
