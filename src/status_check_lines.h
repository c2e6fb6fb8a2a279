// --check's items share what the earlier ones found, and say each result on
// a line of its own: the item, then "ok: ..." or the problem and what to do.
#pragma once

#include "status_check.h"
#include "status_check_files.h"

#include <cstdint>
#include <optional>

struct Check {
    const Check_Paths &paths;
    int bus;            // I2C bus number: 0 on the first Model B, else 1
    Path_Text bus_node; // /dev/i2c-N
    bool all_ok;
    std::optional<uint8_t> mode1; // as the chip answered
    long service_pid;             // 0 while the service does not run
};

void Say_Ok(const char *item, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Also marks the check failed.
void Say_Problem(Check &check, const char *item, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The strip's items (status_check_strip.cpp): on a Pi 1 to 4 the analogue
// audio and the DMA channel, on a Pi 5 /dev/leds0 and its overlay.
void Check_Audio(Check &check);
void Check_Dma(Check &check);
void Check_Leds0(Check &check);
