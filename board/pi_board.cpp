#include "pi_board.h"

#include <array>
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

namespace {

// New-style type field 0x00 to 0x1A; nullptr where no board has the number.
constexpr std::array<const char *, 0x1B> MODEL_NAMES{
    "Raspberry Pi Model A",
    "Raspberry Pi Model B",
    "Raspberry Pi Model A+",
    "Raspberry Pi Model B+",
    "Raspberry Pi 2 Model B",
    nullptr,
    "Raspberry Pi Compute Module 1",
    nullptr,
    "Raspberry Pi 3 Model B",
    "Raspberry Pi Zero",
    "Raspberry Pi Compute Module 3",
    nullptr,
    "Raspberry Pi Zero W",
    "Raspberry Pi 3 Model B+",
    "Raspberry Pi 3 Model A+",
    nullptr,
    "Raspberry Pi Compute Module 3+",
    "Raspberry Pi 4 Model B",
    "Raspberry Pi Zero 2 W",
    "Raspberry Pi 400",
    "Raspberry Pi Compute Module 4",
    "Raspberry Pi Compute Module 4S",
    nullptr,
    "Raspberry Pi 5",
    "Raspberry Pi Compute Module 5",
    "Raspberry Pi 500",
    "Raspberry Pi Compute Module 5 Lite",
};

} // namespace

const char *Pi_Model_Name(uint32_t revision) {
    if (Pi_New_Style(revision)) {
        const uint32_t type = (revision >> 4) & 0xFF;
        return type < MODEL_NAMES.size() && MODEL_NAMES[type] != nullptr ? MODEL_NAMES[type]
                                                                         : "Raspberry Pi";
    }
    switch (revision & 0xFFFF) {
    case 0x0007:
    case 0x0008:
    case 0x0009:
        return "Raspberry Pi Model A";
    case 0x0010:
    case 0x0013:
        return "Raspberry Pi Model B+";
    case 0x0011:
    case 0x0014:
        return "Raspberry Pi Compute Module 1";
    case 0x0012:
    case 0x0015:
        return "Raspberry Pi Model A+";
    default: // 0002 to 0006 and 000d to 000f
        return Pi_Known_Revision(revision) ? "Raspberry Pi Model B" : "Raspberry Pi";
    }
}
