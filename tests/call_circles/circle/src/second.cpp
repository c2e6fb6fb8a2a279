/*
 * Hands steps unchanged to First_Half, whose check ends the recursion.
 */
#include "second.h"
#include "first.h"

namespace {

void Back(int steps) {
    First_Half(steps);
}

} // namespace

void Second_Half(int steps) {
    Back(steps);
}
