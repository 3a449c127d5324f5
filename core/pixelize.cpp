#include "core/pixelize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

int PixelizeBlockSize(double Factor, int W, int H) {
    static_assert(sizeof(long double) >= 10, "extended precision needed for the cell size rule");
    const long double half = (static_cast<long double>(W) + static_cast<long double>(H)) / 2.0L;
    const long double product = static_cast<long double>(Factor) * half;
    const long double whole = std::floor(product);
    long double result = product > whole ? whole + 1 : whole;
    if (result > static_cast<long double>(INT32_MAX)) return INT32_MAX;
    if (result < static_cast<long double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int>(result);
}

namespace {
struct CellSum {
    uint64_t r, g, b, n;
};
}  // namespace

void PixelizeBitmap(TIEBitmap* bitmap, const TIEMask* mask, int BlockSize, int X1, int Y1, int X2, int Y2,
                    const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (!bitmap || bitmap->PixelFormat() != ie24RGB || !bitmap->IsAllocated()) return;
    const int W = bitmap->Width(), H = bitmap->Height();
    const int bs = std::max(BlockSize, 1);
    const int R = std::min(X2, W) - 1, B = std::min(Y2, H) - 1;
    const int x0 = std::max(X1, 0), y0 = std::max(Y1, 0);
    if (R < x0 || B < y0 || X1 >= W || Y1 >= H) return;
    const int64_t C = (static_cast<int64_t>(R) - X1 + 1 + bs - 1) / bs;
    const int64_t N = (static_cast<int64_t>(B) - Y1 + 1 + bs - 1) / bs;
    std::vector<CellSum> cells(static_cast<size_t>(C));  // one cell row at a time

    const bool useMask = mask && !mask->IsEmpty();
    const int accR = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(X1) + bs * C - 1, W - 1));
    int lastReported = -1;
    const double denom = (B - Y1) + 0.5;

    // Cell rows are independent: accumulate one row of cells, then write its rows.
    for (int64_t cr = 0; cr < N; ++cr) {
        const int64_t cellTop = static_cast<int64_t>(Y1) + cr * bs;
        const int accTop = static_cast<int>(std::max<int64_t>(cellTop, 0));
        const int accBottom = static_cast<int>(std::min<int64_t>(cellTop + bs - 1, H - 1));
        std::fill(cells.begin(), cells.end(), CellSum{0, 0, 0, 0});
        for (int y = accTop; y <= accBottom; ++y) {
            const uint8_t* row = bitmap->ScanLine(y);
            int x = x0;
            while (x <= accR) {
                const int64_t c = (static_cast<int64_t>(x) - X1) / bs;
                const int cellEnd = static_cast<int>(std::min<int64_t>(X1 + (c + 1) * bs - 1, accR));
                uint32_t r = 0, g = 0, b = 0;  // at most bs pixels of one row: widened below
                uint64_t rr = 0, gg = 0, bb = 0;
                int count = 0;
                const uint8_t* p = row + 3 * static_cast<int64_t>(x);
                for (int xx = x; xx <= cellEnd; ++xx, p += 3) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                    if (++count == 16777216 / 256) {  // keep 32-bit partial sums from overflowing
                        rr += r;
                        gg += g;
                        bb += b;
                        r = g = b = 0;
                        count = 0;
                    }
                }
                CellSum& cs = cells[static_cast<size_t>(c)];
                cs.r += rr + r;
                cs.g += gg + g;
                cs.b += bb + b;
                cs.n += static_cast<uint64_t>(cellEnd - x + 1);
                x = cellEnd + 1;
            }
        }
        for (CellSum& cs : cells) {
            if (cs.n) {
                cs.r /= cs.n;
                cs.g /= cs.n;
                cs.b /= cs.n;
            }
        }
        const int writeTop = accTop, writeBottom = std::min(accBottom, B);
        for (int y = writeTop; y <= writeBottom; ++y) {
            uint8_t* row = bitmap->ScanLine(y);
            const uint8_t* mrow = useMask ? mask->RowAddressOrNull(y) : nullptr;
            const bool maskRowKnown = !useMask || mrow != nullptr;
            if (useMask && (mask->BitsPerPixel() != 1 && mask->BitsPerPixel() != 8)) continue;
            int x = x0;
            while (x <= R) {
                const int64_t c = (static_cast<int64_t>(x) - X1) / bs;
                const int cellEnd = static_cast<int>(std::min<int64_t>(X1 + (c + 1) * bs - 1, R));
                const CellSum& cs = cells[static_cast<size_t>(c)];
                const uint8_t vb = static_cast<uint8_t>(cs.b), vg = static_cast<uint8_t>(cs.g),
                              vr = static_cast<uint8_t>(cs.r);
                uint8_t* p = row + 3 * static_cast<int64_t>(x);
                if (!useMask) {
                    for (int xx = x; xx <= cellEnd; ++xx, p += 3) {
                        p[0] = vb;
                        p[1] = vg;
                        p[2] = vr;
                    }
                } else if (maskRowKnown && y < mask->Height()) {
                    const int maskEnd = std::min(cellEnd, mask->Width() - 1);
                    if (mask->BitsPerPixel() == 1) {
                        int xx = x;
                        while (xx <= maskEnd) {
                            const uint8_t byte = mrow[xx >> 3];
                            if ((xx & 7) == 0 && xx + 7 <= maskEnd && (byte == 0 || byte == 0xFF)) {
                                if (byte == 0xFF) {
                                    uint8_t* q = row + 3 * static_cast<int64_t>(xx);
                                    for (int k = 0; k < 8; ++k, q += 3) {
                                        q[0] = vb;
                                        q[1] = vg;
                                        q[2] = vr;
                                    }
                                }
                                xx += 8;
                                continue;
                            }
                            if (byte & (0x80 >> (xx & 7))) {
                                uint8_t* q = row + 3 * static_cast<int64_t>(xx);
                                q[0] = vb;
                                q[1] = vg;
                                q[2] = vr;
                            }
                            ++xx;
                        }
                    } else {
                        for (int xx = x; xx <= maskEnd; ++xx) {
                            if (mrow[xx]) {
                                uint8_t* q = row + 3 * static_cast<int64_t>(xx);
                                q[0] = vb;
                                q[1] = vg;
                                q[2] = vr;
                            }
                        }
                    }
                }
                x = cellEnd + 1;
            }
            if (OnProgress) {
                const int per = static_cast<int>((y - Y1) / denom * 100.0);
                if (per != lastReported) {
                    lastReported = per;
                    OnProgress(Sender, per);
                }
            }
        }
    }
}
