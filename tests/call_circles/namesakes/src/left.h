// Two files with helpers of the same names, each its own: no circle.
#pragma once

#include "right.h"

inline int Left_Twice(int value) {
    return 2 * Right_Face(value);
}
