// Turning a picture upright by the orientation a camera records (the EXIF / TIFF Orientation
// values 1..8): the file stores the sensor's rows, the value says how to show them.
#pragma once

#include "core/ie_bitmap.h"

// How the stored picture maps onto the upright one, by value:
//   1 as stored          2 mirrored left-right   3 turned 180°        4 mirrored top-bottom
//   5 mirrored along the top-left diagonal       6 turned 90° clockwise
//   7 mirrored along the top-right diagonal      8 turned 90° counter-clockwise
// Values 5..8 exchange width and height.
inline bool IEOrientationValid(int orientation) { return orientation >= 1 && orientation <= 8; }
inline bool IEOrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Rewrites `bmp` (ie1g, ie8g or ie24RGB, with its alpha channel) as it is shown for `orientation`.
// Values outside 2..8 leave it as it is. False when the turned picture could not be allocated
// (the picture is then unchanged).
bool IEOrientBitmap(TIEBitmap& bmp, int orientation);
