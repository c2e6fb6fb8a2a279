/*
 * Adds one to Left_Twice's result: Left_Face(5) is 2 * 4 + 1 = 9.
 */
#include "left.h"

namespace {

int Helper(int value) {
    return Left_Twice(value) + 1;
}

} // namespace

static int Other(int value) {
    return Helper(value);
}

int Left_Face(int value) {
    return Other(value);
}
