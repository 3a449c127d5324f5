// A 24-bit picture written by plain libpng in one stream, at its default filters: the reference
// the program's PNG writer is held against, for size in the tests and for time in the benchmarks.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "core/ie_bitmap.h"

// Writes `b` (ie24RGB) into `out` at zlib `level`; the size written, 0 on a libpng error.
inline size_t PlainLibpngWrite(TIEBitmap& b, int level, std::vector<uint8_t>& out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, b.Width(), b.Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < b.Height(); ++y) png_write_row(png, b.ScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}
