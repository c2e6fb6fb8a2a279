// Runs the control loop for a given number of cycles on the counting fakes,
// then removes the thermal-zone file so that the loop ends. Two runs of
// different length under a profiler give the cost of one cycle without the
// start-up's.
//
// Usage: bench_cycles CYCLES [ZONE_TEXT]   (ZONE_TEXT defaults to "52000\n")
#include "control_loop.h"
#include "counting_layers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

uint64_t cycles = 0;
std::string zone_path;

void End_After_Last_Cycle(uint64_t pauses) {
    if (pauses == cycles) {
        unlink(zone_path.c_str());
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s CYCLES [ZONE_TEXT]\n", argv[0]);
        return 2;
    }
    cycles = std::strtoull(argv[1], nullptr, 10);
    const char *zone_text = argc == 3 ? argv[2] : "52000\n";

    char dir[] = "/tmp/coolboard-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    zone_path = std::string(dir) + "/temp";
    FILE *zone = std::fopen(zone_path.c_str(), "w");
    std::fputs(zone_text, zone);
    std::fclose(zone);

    counting_layers::on_pause = End_After_Last_Cycle;
    const int result = Run_Control_Loop(zone_path.c_str());
    rmdir(dir);
    return result == -1 && counting_layers::counts.pauses == cycles ? 0 : 1;
}
