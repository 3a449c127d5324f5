// A JPEG stream decoded small, for previews: libjpeg-turbo's DCT scaling reconstructs each 8 x 8
// block at 1, 2 or 4 pixels a side (what `djpeg -scale 1/8` does), and a progressive stream is
// read only as far as the coefficients that scale uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TIEBitmap;

struct TIEJpegReducedInfo {
    int Width = 0, Height = 0;  // the picture as stored (before its EXIF orientation)
    int Orientation = 1;        // the EXIF orientation (1 when none or not valid)
    std::string Comment;        // the text of the first COM marker that has one
};

// Decodes `data` into `bmp` (ie24RGB, the stored rows, not turned) at the smallest of 1/8, 1/4,
// 1/2 and 1 whose longer side is still at least `side` (the whole picture when `side` <= 0). The
// pixels are those of the JPEG reader given the same side. False, with `bmp` untouched, for
// what it leaves to that reader: no JPEG stream, CMYK, samples of more than 8 bits, a damaged
// header, a stream that is nothing but errors.
bool IEReadJpegReduced(const uint8_t* data, size_t size, int side, TIEBitmap& bmp, TIEJpegReducedInfo& info);
