/*
 * Declares the function whose result Left_Twice doubles.
 */
#pragma once

int Right_Face(int value);
