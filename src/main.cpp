#include "control_loop.h"
#include "standard_descriptors.h"

int main() {
    Open_Standard_Descriptors();
    return Run_Control_Loop(THERMAL_ZONE_PATH);
}
