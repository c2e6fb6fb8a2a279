#include "pi_board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::optional<uint32_t> Pi_Read_Revision(const char *cpuinfo_path) {
    FILE *cpuinfo = std::fopen(cpuinfo_path, "r");
    if (cpuinfo == nullptr) {
        return std::nullopt;
    }
    std::optional<uint32_t> revision;
    char line[256];
    while (std::fgets(line, sizeof line, cpuinfo) != nullptr) {
        if (std::strncmp(line, "Revision", 8) != 0) {
            continue;
        }
        const char *colon = std::strchr(line, ':');
        if (colon == nullptr) {
            continue;
        }
        char *end = nullptr;
        const unsigned long code = std::strtoul(colon + 1, &end, 16);
        if (end != colon + 1) {
            revision = static_cast<uint32_t>(code);
        }
        break;
    }
    std::fclose(cpuinfo);
    return revision;
}
