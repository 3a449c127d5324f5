// What the JPEG fuzz targets compare: a file's quantised coefficients as libjpeg decodes them,
// every block of the component arrays (the padding blocks of partial MCUs included).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "io/codecs/jpeg_memory.h"

struct FuzzCoefficients {
    struct Comp {
        int h = 1, v = 1, wBlocks = 0, hBlocks = 0, cols = 0, rows = 0;
        std::vector<JCOEF> coef;  // rows x cols blocks
        const JCOEF* Block(int bx, int by) const { return coef.data() + (static_cast<size_t>(by) * cols + bx) * DCTSIZE2; }
    };
    std::vector<Comp> comps;
    size_t scanData = 0;  // where the first scan's entropy-coded data starts
};

// Decodes `data` to its coefficients: false on an error, a warning, or a frame of more than
// `maxBlocks` blocks.
inline bool FuzzReadCoefficients(const uint8_t* data, size_t size, FuzzCoefficients& out, size_t maxBlocks = 1 << 14) {
    jpeg_decompress_struct d{};
    iejpeg::ErrorMgr err;
    iejpeg::UseErrors(reinterpret_cast<j_common_ptr>(&d), err);
    out.comps.clear();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    out.scanData = size - d.src->bytes_in_buffer;
    if (static_cast<uint64_t>(d.image_width) * d.image_height > uint64_t(maxBlocks) * 64) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    if (!arrays || err.warnings) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    out.comps.resize(static_cast<size_t>(d.num_components));
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& ic = d.comp_info[ci];
        FuzzCoefficients::Comp& c = out.comps[static_cast<size_t>(ci)];
        c.h = ic.h_samp_factor;
        c.v = ic.v_samp_factor;
        c.wBlocks = static_cast<int>(ic.width_in_blocks);
        c.hBlocks = static_cast<int>(ic.height_in_blocks);
        // libjpeg pads the arrays to whole sampling units.
        c.cols = (c.wBlocks + c.h - 1) / c.h * c.h;
        c.rows = (c.hBlocks + c.v - 1) / c.v * c.v;
        c.coef.resize(static_cast<size_t>(c.cols) * c.rows * DCTSIZE2);
        for (int by = 0; by < c.rows; ++by) {
            JBLOCKARRAY r = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[ci], static_cast<JDIMENSION>(by), 1, FALSE);
            std::memcpy(&c.coef[static_cast<size_t>(by) * c.cols * DCTSIZE2], r[0], sizeof(JBLOCK) * static_cast<size_t>(c.cols));
        }
    }
    jpeg_finish_decompress(&d);
    const bool clean = err.warnings == 0;
    jpeg_destroy_decompress(&d);
    return clean;
}

// Whether the real blocks (`realOnly`) or all blocks of `a` and `b` agree.
inline bool FuzzSameCoefficients(const FuzzCoefficients& a, const FuzzCoefficients& b, bool realOnly) {
    if (a.comps.size() != b.comps.size()) return false;
    for (size_t ci = 0; ci < a.comps.size(); ++ci) {
        const FuzzCoefficients::Comp &x = a.comps[ci], &y = b.comps[ci];
        if (x.wBlocks != y.wBlocks || x.hBlocks != y.hBlocks || x.cols != y.cols || x.rows != y.rows) return false;
        for (int by = 0; by < (realOnly ? x.hBlocks : x.rows); ++by)
            for (int bx = 0; bx < (realOnly ? x.wBlocks : x.cols); ++bx)
                if (std::memcmp(x.Block(bx, by), y.Block(bx, by), sizeof(JBLOCK)) != 0) return false;
    }
    return true;
}
