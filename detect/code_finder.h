// The part of the code finder (codes.cpp) that the tests reach: the box of a read code.
#pragma once

#include <memory>

#include "detect/finding.h"

struct TCodeCorner {
    double x = 0, y = 0;
};
struct TCodeBox {
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

// The box, in a width x height picture, of a code whose corners zxing-cpp reports (top left, top
// right, bottom right, bottom left). A bar code's corners are the ends of the lines it was read
// on: its box is grown across the bars to at least heightPerLength of their run.
TCodeBox CodeBoxOf(const TCodeCorner (&corners)[4], bool linear, double heightPerLength, int width, int height);
