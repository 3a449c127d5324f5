// Feathering of a coverage channel: soft edges for brush strokes.
#pragma once

#include <cstdint>

// Feathers an 8-bit coverage plane of `width` x `height` values, `stride` bytes per row, in place,
// with feather width `n`:
// 1. ramp pass with d = 256 div n: every row is scanned left to right and right to left, then every
//    column top to bottom and bottom to top; each scan carries a limit starting at 255; where the
//    limit is below the value it rises by d (capped at 255) and the value is lowered to it,
//    elsewhere the limit takes the value. Coverage so climbs by at most d per pixel.
// 2. smoothing pass on a copy: every non-zero value becomes (left + right + above + below) div 4;
//    at the plane's edges the missing neighbour is the edge pixel itself.
// n <= 0 leaves the plane unchanged; n above 256 acts as 256 (d never drops below 1).
void FeatherCoverage(uint8_t* plane, int width, int height, int64_t stride, int n);

// The ramp step d for feather width n (n >= 1), and how far (in pixels, city-block distance) an
// uncovered pixel can influence the ramp pass: ceil(255 / d). The smoothing pass adds one more.
int FeatherRampStep(int n);
int FeatherReach(int n);
