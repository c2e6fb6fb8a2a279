#include "failsafe.h"

int main() {
    return Run_Failsafe();
}
