#include "status.h"
#include "journal_line.h"
#include "pca9685.h"
#include "status_look.h"
#include "status_outputs.h"
#include "status_verdict.h"
#include "thermal_zone.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>
#include <wiringPiI2C.h>

namespace {

bool opening_bus = false;

void Print(const Board_Look &look, Status_Output output) {
    switch (output) {
    case Status_Output::Person:
        Print_For_Person(look);
        break;
    case Status_Output::Json:
        Print_Json(look);
        break;
    case Status_Output::Prometheus:
        Print_Prometheus(look);
        break;
    }
}

} // namespace

std::optional<Status_Output> Status_Output_Of(int argc, const char *const *argv) {
    if (argc <= 1) {
        return Status_Output::Person;
    }
    if (argc == 2 && std::strcmp(argv[1], "--json") == 0) {
        return Status_Output::Json;
    }
    if (argc == 2 && std::strcmp(argv[1], "--prometheus") == 0) {
        return Status_Output::Prometheus;
    }
    return std::nullopt;
}

// The look (the zone, then the chip over the bus), the verdict, the output.
int Run_Status(const char *temp_path, Status_Output output) {
    const Zone_Look zone = Look_At_Zone(temp_path);
    if (zone.failed != Zone_Look::Failed::Nothing) {
        Say_Line(LOG_ERR, "coolboard-status: Unable to read %s: %s", temp_path,
                 std::strerror(zone.error));
        return STATUS_NOT_LOOKED;
    }
    opening_bus = true;
    i2c_fd = wiringPiI2CSetup(PCA9685_ADDRESS);
    opening_bus = false;
    if (i2c_fd < 0) {
        Say_Line(LOG_ERR, "coolboard-status: Unable to open I2C device: %s", std::strerror(errno));
        return STATUS_NOT_LOOKED;
    }
    const Chip_Look chip = Look_At_Chip();
    if (chip.unsteady_channel >= 0) {
        Say_Line(LOG_ERR,
                 "coolboard-status: channel %d of the PCA9685 changed between every two of %d "
                 "readings",
                 chip.unsteady_channel, CHANNEL_READINGS);
        return STATUS_NOT_LOOKED;
    }
    const Board_Look look = Judge_Board(zone.celsius, chip);
    Print(look, output);
    return look.verdict == Verdict::Matches ? STATUS_MATCHES : STATUS_FAULT;
}

void Exit_Not_Looked_While_Opening_Bus() {
    if (opening_bus) {
        _exit(STATUS_NOT_LOOKED);
    }
}
