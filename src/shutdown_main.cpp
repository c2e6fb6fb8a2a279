/*
 * Descriptors 0 to 2 are filled before Run_Shutdown opens its own.
 */
#include "shutdown.h"
#include "standard_descriptors.h"

int main(int argc, char **argv) {
    Open_Standard_Descriptors();
    return Run_Shutdown(argc > 1 ? argv[1] : nullptr);
}
