/*
 * Takes the instance lock before the control loop touches the board; if the lock's path does not
 * fit the buffer, the loop runs without it.
 */
#include "control_loop.h"
#include "instance_lock.h"
#include "standard_descriptors.h"
#include "thermal_zone.h"

#include <cstdlib>
#include <limits.h>

int main() {
    Open_Standard_Descriptors();
    char lock_path[PATH_MAX];
    const char *lock = Instance_Lock_Path(lock_path, sizeof lock_path);
    if (lock != nullptr && !Claim_Instance_Lock(lock)) {
        return EXIT_FAILURE;
    }
    return Run_Control_Loop(THERMAL_ZONE_PATH);
}
