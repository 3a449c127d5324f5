// TIEMask::TraceOutline: the marching ants of a committed selection, traced from the mask.
//
// The visible part of the mask is resampled into a 1-bit copy, one bit per screen pixel, with a
// border of one pixel around it. The border stands for what lies beyond the copy: set where the
// selection continues past the visible part (so the edge pixels there have no outline), clear
// where the selection really ends. A pixel is on the outline when it is selected and not all of
// its eight neighbours are; with 64 pixels per word that is a handful of shifts and ANDs.
#include <algorithm>
#include <bit>

#include "core/ie_mask.h"
#include "core/view_types.h"

namespace {
// Bit i of word w is copy column w * 64 + i (column 0 is the left border).
inline uint64_t leftNeighbours(const uint64_t* row, int w) {
    return (row[w] << 1) | (w > 0 ? row[w - 1] >> 63 : 0);
}
inline uint64_t rightNeighbours(const uint64_t* row, int w, int words) {
    return (row[w] >> 1) | (w + 1 < words ? row[w + 1] << 63 : 0);
}
inline uint64_t rowRun(const uint64_t* row, int w, int words) {
    return row[w] & leftNeighbours(row, w) & rightNeighbours(row, w, words);
}
}  // namespace

void TIEMask::TraceOutline(TIECanvas& canvas, const TIEMaskDisplay& d, uint32_t color1, uint32_t color2,
                           int phase) {
    if (IsEmpty() || bits_.empty() || d.NumCols <= 0 || d.NumRows <= 0 || !d.Cols || !d.Rows || !canvas.bits)
        return;
    const int cw = d.NumCols + 2, ch = d.NumRows + 2;
    const int words = (cw + 63) / 64;
    if (cw != scaledW_ || ch != scaledH_) {
        scaled_.assign(static_cast<size_t>(words) * ch, 0);
        scaledW_ = cw;
        scaledH_ = ch;
        scaledWords_ = words;
    }
    auto rowPtr = [&](int r) { return scaled_.data() + static_cast<size_t>(r) * words; };

    // Does the selection go on beyond each side of the visible part?
    const int firstCol = d.Cols[0], lastCol = d.Cols[d.NumCols - 1];
    const int firstRow = d.Rows[0], lastRow = d.Rows[d.NumRows - 1];
    const bool openLeft = X1 < firstCol;
    const bool openRight = !(X2 <= lastCol || lastCol >= width_ - 1);
    const bool openTop = Y1 < firstRow;
    const bool openBottom = !(Y2 <= lastRow || lastRow >= height_ - 1);

    auto setBit = [](uint64_t* row, int c) { row[c >> 6] |= uint64_t(1) << (c & 63); };
    const uint64_t lastWordMask = (cw & 63) ? (uint64_t(1) << (cw & 63)) - 1 : ~uint64_t(0);

    // Rows of the copy.
    int prevBmpRow = -1;
    for (int r = 0; r < d.NumRows; ++r) {
        uint64_t* dst = rowPtr(r + 1);
        const int by = d.Rows[r];
        if (r > 0 && by == prevBmpRow) {
            std::copy(rowPtr(r), rowPtr(r) + words, dst);
            continue;
        }
        prevBmpRow = by;
        std::fill(dst, dst + words, 0);
        if (by >= 0 && by < height_ && by >= Y1 && by <= Y2) {
            const uint8_t* src = &bits_[rowOffset(by)];
            for (int c = 0; c < d.NumCols; ++c) {
                const int bx = d.Cols[c];
                if (bx < X1 || bx > X2 || bx < 0 || bx >= width_) continue;
                const bool on = bpp_ == 1 ? (src[bx >> 3] & (0x80 >> (bx & 7))) != 0 : src[bx] != 0;
                if (on) setBit(dst, c + 1);
            }
        }
        if (openLeft) setBit(dst, 0);
        if (openRight) setBit(dst, cw - 1);
    }
    // Border rows: set where the selection continues; their corners follow the side columns.
    for (int r : {0, ch - 1}) {
        uint64_t* dst = rowPtr(r);
        const bool open = r == 0 ? openTop : openBottom;
        std::fill(dst, dst + words, open ? ~uint64_t(0) : 0);
        if (open) {
            dst[words - 1] &= lastWordMask;
            if (!openLeft) dst[0] &= ~uint64_t(1);
            if (!openRight) dst[(cw - 1) >> 6] &= ~(uint64_t(1) << ((cw - 1) & 63));
        }
    }

    // Edge detection and plotting.
    const uint32_t ph = static_cast<uint32_t>(phase);
    for (int r = 1; r <= d.NumRows; ++r) {
        const uint64_t *up = rowPtr(r - 1), *cur = rowPtr(r), *dn = rowPtr(r + 1);
        const int sy = d.ScreenY + r - 1;
        if (sy < 0 || sy >= canvas.height) continue;
        uint32_t* out = canvas.Row(sy);
        for (int w = 0; w < words; ++w) {
            const uint64_t c = cur[w];
            if (!c) continue;
            const uint64_t inner = rowRun(cur, w, words) & rowRun(up, w, words) & rowRun(dn, w, words);
            uint64_t edge = c & ~inner;
            if (w == 0) edge &= ~uint64_t(1);  // the border is never drawn
            if (w == (cw - 1) >> 6) edge &= ~(uint64_t(1) << ((cw - 1) & 63));
            while (edge) {
                const int bit = std::countr_zero(edge);
                edge &= edge - 1;
                const int sx = d.ScreenX + w * 64 + bit - 1;
                if (sx < 0 || sx >= canvas.width) continue;
                const uint32_t s = static_cast<uint32_t>(sx + sy) + ph;
                out[sx] = (s & 7) < 4 ? color2 : color1;
            }
        }
    }
}
