/*
 * Subtracts one through two file-local helpers, with no call leaving the file.
 */
#include "right.h"

namespace {

int Helper(int value) {
    return value - 1;
}

} // namespace

static int Other(int value) {
    return Helper(value);
}

int Right_Face(int value) {
    return Other(value);
}
