/*
 * Chooses between an MQTT run and a plain status run from the command line, and returns the chosen
 * run's result as the exit status. The MQTT options are tried first; what they don't match goes to
 * Status_Output_Of, and what that rejects gets the usage text and STATUS_NOT_LOOKED. Both runs
 * register the same exit handler just before they start.
 */
#include "standard_descriptors.h"
#include "status.h"
#include "status_mqtt.h"
#include "status_throttled.h"
#include "thermal_zone.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// --mqtt, --mqtt-offline or --mqtt-clear, with the broker or without; nullopt
// for anything else.
std::optional<Mqtt_Action> Mqtt_Action_Of(int argc, const char *const *argv) {
    constexpr std::array<std::pair<const char *, Mqtt_Action>, 3> OPTIONS{{
        {"--mqtt", Mqtt_Action::Publish},
        {"--mqtt-offline", Mqtt_Action::Offline},
        {"--mqtt-clear", Mqtt_Action::Clear},
    }};
    for (const auto &[option, action] : OPTIONS) {
        // The count is tested first because argv[1] is null when no argument is given, and strcmp
        // must not see that.
        if ((argc == 2 || argc == 3) && std::strcmp(argv[1], option) == 0) {
            return action;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
    Open_Standard_Descriptors();
    const Status_Paths paths{THERMAL_ZONE_PATH, FIRMWARE_DRIVER_PATH};
    if (const std::optional<Mqtt_Action> action = Mqtt_Action_Of(argc, argv)) {
        // The tests, and an owner trying a file out, name another.
        const char *config = std::getenv("COOLBOARD_MQTT_CONFIG");
        std::atexit(Exit_Not_Looked_While_Opening_Bus);
        // Without a third argument the broker is nullptr, which leaves host and port to the config
        // file or the defaults. Only an unset variable selects MQTT_CONFIG_PATH; an empty one is
        // passed on as it is.
        return Run_Mqtt(paths, {argc == 3 ? argv[2] : nullptr,
                                *action,
                                config != nullptr ? config : MQTT_CONFIG_PATH,
                                {SERIAL_NUMBER_PATH, MACHINE_ID_PATH, DEVICE_MODEL_PATH}});
    }
    const std::optional<Status_Output> output = Status_Output_Of(argc, argv);
    if (!output) {
        std::fputs("Usage: coolboard-status [--json | --prometheus | --check]\n"
                   "       coolboard-status --mqtt | --mqtt-offline | --mqtt-clear "
                   "[HOST[:PORT]]\n",
                   stderr);
        return STATUS_NOT_LOOKED;
    }
    std::atexit(Exit_Not_Looked_While_Opening_Bus);
    return Run_Status(paths, *output);
}
