/*
 * Each round trip through Second_Half lowers steps by one, until zero.
 */
#include "first.h"
#include "second.h"

void First_Half(int steps) {
    if (steps > 0) {
        Second_Half(steps - 1);
    }
}
