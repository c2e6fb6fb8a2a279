/*
 * Looks at the board and turns the last look into output and an exit status. Run_Status hands
 * --check to Run_Check; otherwise Look_At_Board samples the zone, opens the bus, then repeats chip
 * and zone readings until a verdict can stand, and Print writes the filled Board_Look in the
 * chosen form. A failed look says its own reason through Not_Looked, so Run_Status prints nothing
 * more for it. opening_bus and opening_for carry the state of the bus opening to the exit handler,
 * which takes no arguments.
 */
#include "status.h"
#include "journal_line.h"
#include "pca9685.h"
#include "status_check.h"
#include "status_look.h"
#include "status_outputs.h"
#include "status_throttled.h"
#include "status_verdict.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>
#include <wiringPi.h>
#include <wiringPiI2C.h>

namespace {

// True just around wiringPiI2CSetup, so the exit handler can tell an exit from inside that call
// from an ordinary one.
bool opening_bus = false;
Status_Output opening_for = Status_Output::Person;

void Print(const Board_Look &look, Status_Output output) {
    switch (output) {
    case Status_Output::Person:
    case Status_Output::Check:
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

// The reason on standard error, and for JSON and Prometheus in a document of
// its own.
int Not_Looked(Status_Output output, const char *reason, bool said) {
    // said is true from the exit handler alone, where the I2C layer has already put its line on
    // standard error.
    if (!said) {
        Say_Line(LOG_ERR, "coolboard-status: %s", reason);
    }
    if (output == Status_Output::Json) {
        Print_Json_Not_Looked(reason);
    } else if (output == Status_Output::Prometheus) {
        Print_Prometheus_Not_Looked(reason);
    }
    return STATUS_NOT_LOOKED;
}

int Zone_Not_Read(Status_Output output, const Status_Paths &paths, const Zone_Sample &zone) {
    std::array<char, 160> reason{};
    std::snprintf(reason.data(), reason.size(), "Unable to read %s: %s", paths.thermal_zone,
                  std::strerror(zone.text.error));
    return Not_Looked(output, reason.data(), false);
}

} // namespace

std::optional<Status_Output> Status_Output_Of(int argc, const char *const *argv) {
    if (argc <= 1) {
        return Status_Output::Person;
    }
    constexpr std::array<std::pair<const char *, Status_Output>, 3> OPTIONS{{
        {"--json", Status_Output::Json},
        {"--prometheus", Status_Output::Prometheus},
        {"--check", Status_Output::Check},
    }};
    for (const auto &[option, output] : OPTIONS) {
        // An option must stand alone: "--json --check" has argc 3, matches nothing and gives
        // nullopt.
        if (argc == 2 && std::strcmp(argv[1], option) == 0) {
            return output;
        }
    }
    return std::nullopt;
}

// board is written on each look before it is known whether that look stands, so its contents count
// only with STATUS_MATCHES or STATUS_FAULT.
int Look_At_Board(const Status_Paths &paths, Status_Output output, Board_Look &board) {
    Zone_Sample before = Look_At_Zone_Sample(paths.thermal_zone);
    if (before.text.failed != Zone_Look::Failed::Nothing) {
        return Zone_Not_Read(output, paths, before);
    }
    // Both are set before the call because it may exit the process instead of returning.
    opening_bus = true;
    opening_for = output;
    i2c_fd = wiringPiI2CSetup(PCA9685_ADDRESS);
    opening_bus = false;
    if (i2c_fd < 0) {
        std::array<char, 96> reason{};
        std::snprintf(reason.data(), reason.size(), "Unable to open I2C device: %s",
                      std::strerror(errno));
        return Not_Looked(output, reason.data(), false);
    }
    Asked_Range asked = Asked_By(before);
    // With BOARD_LOOKS at 3, looks 1 and 2 may be repeated; look 3 fails the test below and goes
    // on to the result, so there are at most two waits.
    for (int look = 1;; ++look) {
        const Chip_Look chip = Look_At_Chip();
        const Zone_Sample after = Look_At_Zone_Sample(paths.thermal_zone);
        if (after.text.failed != Zone_Look::Failed::Nothing) {
            return Zone_Not_Read(output, paths, after);
        }
        asked = Widened(asked, after);
        board = Judge_Board(before, chip, after, asked);
        if (look < BOARD_LOOKS && (chip.unsteady_channel >= 0 || Worth_Another_Look(board))) {
            // 1200 ms in steps of 100 ms makes 12 zone readings; the time they take comes on top
            // of the wait.
            for (unsigned int waited = 0; waited < LOOK_AGAIN_AFTER_MS;
                 waited += ZONE_WATCH_STEP_MS) {
                delay(ZONE_WATCH_STEP_MS);
                const Zone_Sample meanwhile = Look_At_Zone_Sample(paths.thermal_zone);
                if (meanwhile.text.failed != Zone_Look::Failed::Nothing) {
                    return Zone_Not_Read(output, paths, meanwhile);
                }
                // A reading that is no SoC temperature asks for nothing, and
                // is judged with the look as its first reading.
                if (!Zone_Plausible(meanwhile)) {
                    before = meanwhile;
                } else {
                    asked = Widened(asked, meanwhile);
                }
            }
            continue;
        }
        // Still unsteady on the last look: there is no settled value to judge, so this is no look
        // at all and not a board fault.
        if (chip.unsteady_channel >= 0) {
            std::array<char, 96> reason{};
            std::snprintf(reason.data(), reason.size(),
                          "channel %d of the PCA9685 changed between every two of %d readings",
                          chip.unsteady_channel, CHANNEL_READINGS);
            return Not_Looked(output, reason.data(), false);
        }
        // Read once, after the problems are counted, so the firmware's word does not change the
        // exit status.
        board.throttled = Read_Get_Throttled(paths.firmware_driver);
        return board.problem_count == 0 ? STATUS_MATCHES : STATUS_FAULT;
    }
}

// The looks, the verdict, the output.
int Run_Status(const Status_Paths &paths, Status_Output output) {
    if (output == Status_Output::Check) {
        return Run_Check(Check_Paths_Of_The_Pi());
    }
    Board_Look board{};
    const int status = Look_At_Board(paths, output, board);
    if (status != STATUS_NOT_LOOKED) {
        Print(board, output);
    }
    return status;
}

void Exit_Not_Looked_While_Opening_Bus() {
    if (opening_bus) {
        // The I2C layer has said why on standard error; errno is still its
        // open's or ioctl's.
        std::array<char, 96> reason{};
        std::snprintf(reason.data(), reason.size(), "Unable to open I2C device: %s",
                      std::strerror(errno));
        Not_Looked(opening_for, reason.data(), true);
        // _exit replaces the exit status but does not flush stdio, so the document would be lost
        // without this.
        std::fflush(stdout);
        _exit(STATUS_NOT_LOOKED);
    }
}
