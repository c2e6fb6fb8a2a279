#include "control_loop.h"

int main() {
    return Run_Control_Loop(THERMAL_ZONE_PATH);
}
