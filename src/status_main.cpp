#include "standard_descriptors.h"
#include "status.h"
#include "status_throttled.h"
#include "thermal_zone.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    Open_Standard_Descriptors();
    const std::optional<Status_Output> output = Status_Output_Of(argc, argv);
    if (!output) {
        std::fputs("Usage: coolboard-status [--json | --prometheus | --check]\n", stderr);
        return STATUS_NOT_LOOKED;
    }
    std::atexit(Exit_Not_Looked_While_Opening_Bus);
    return Run_Status({THERMAL_ZONE_PATH, GET_THROTTLED_PATH}, *output);
}
