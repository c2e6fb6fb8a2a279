/*
 * Runs the fail-safe once and exits with its result.
 */
#include "failsafe.h"
#include "standard_descriptors.h"

int main() {
    Open_Standard_Descriptors();
    return Run_Failsafe();
}
