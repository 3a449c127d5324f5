#include "core/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Upright pixel (x, y) comes from stored pixel (sx, sy): for values 5..8 sx = y and sy = x,
// then sx and/or sy counted from the far side.
struct Mapping {
    bool transpose, flipX, flipY;
};

Mapping mappingOf(int o) {
    static constexpr Mapping table[9] = {
        {false, false, false}, {false, false, false}, {false, true, false}, {false, true, true}, {false, false, true},
        {true, false, false},  {true, false, true},   {true, true, true},   {true, true, false},
    };
    return table[o];
}

bool bitAt(const uint8_t* row, int x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
void setBit(uint8_t* row, int x, bool v) {
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    if (v) row[x >> 3] |= m;
    else row[x >> 3] &= static_cast<uint8_t>(~m);
}

int bytesPerPixel(const TIEBitmap& b) { return b.PixelFormat() == ie1g ? 0 : b.BitCount() / 8; }

// Writes the pixels of `src` into `dst` in reverse order (`dst` and `src` do not overlap).
void reversedRow(uint8_t* dst, const uint8_t* src, int w, int bpp) {
    if (bpp == 0) {
        std::memset(dst, 0, size_t(w + 7) / 8);
        for (int x = 0; x < w; ++x)
            if (bitAt(src, w - 1 - x)) setBit(dst, x, true);
    } else if (bpp == 1) {
        std::reverse_copy(src, src + w, dst);
    } else if (bpp == 3) {
        const uint8_t* s = src + size_t(w - 1) * 3;
        for (int x = 0; x < w; ++x, dst += 3, s -= 3) {
            dst[0] = s[0];
            dst[1] = s[1];
            dst[2] = s[2];
        }
    } else {
        for (int x = 0; x < w; ++x) std::memcpy(dst + size_t(x) * bpp, src + size_t(w - 1 - x) * bpp, size_t(bpp));
    }
}

// Mirrors the picture left-right (flipX) and/or top-bottom (flipY), in place, through one row of
// scratch: a row and its partner are exchanged (and reversed) in one pass.
void flipInPlace(TIEBitmap& b, bool flipX, bool flipY) {
    const int w = b.Width(), h = b.Height(), bpp = bytesPerPixel(b);
    const size_t n = static_cast<size_t>(b.RowLen());
    std::vector<uint8_t> tmp(n), tmp2(n);
    for (int a = 0, z = h - 1; a <= z; ++a, --z) {
        uint8_t* ra = b.ScanLine(a);
        uint8_t* rz = flipY ? b.ScanLine(z) : ra;
        if (!flipX) {
            if (a == z) break;
            std::memcpy(tmp.data(), ra, n);
            std::memcpy(ra, rz, n);
            std::memcpy(rz, tmp.data(), n);
            continue;
        }
        std::memcpy(tmp.data(), ra, n);
        if (flipY && a != z) {
            std::memcpy(tmp2.data(), rz, n);
            reversedRow(ra, tmp2.data(), w, bpp);
            reversedRow(rz, tmp.data(), w, bpp);
        } else {
            reversedRow(ra, tmp.data(), w, bpp);
            if (!flipY) {  // every row on its own
                for (int y = a + 1; y < h; ++y) {
                    uint8_t* r = b.ScanLine(y);
                    std::memcpy(tmp.data(), r, n);
                    reversedRow(r, tmp.data(), w, bpp);
                }
                break;
            }
        }
    }
}

// Writes the transposed (and mirrored, by `m`) picture of `src` into `dst` (already allocated
// with the sides exchanged). Square tiles keep both the rows read and the rows written in cache.
void transposeInto(const TIEBitmap& src, TIEBitmap& dst, Mapping m) {
    const int W = src.Width(), H = src.Height();  // stored sides; dst is H x W
    const int bpp = bytesPerPixel(src);
    constexpr int T = 64;
    const uint8_t* srows[T];
    for (int x0 = 0; x0 < H; x0 += T) {  // upright columns = stored rows
        const int xn = std::min(T, H - x0);
        for (int i = 0; i < xn; ++i) {
            const int x = x0 + i;
            srows[i] = src.ScanLine(m.flipY ? H - 1 - x : x);
        }
        for (int y0 = 0; y0 < W; y0 += T) {  // upright rows = stored columns
            const int yn = std::min(T, W - y0);
            for (int j = 0; j < yn; ++j) {
                const int y = y0 + j;
                const int sx = m.flipX ? W - 1 - y : y;
                uint8_t* d = dst.ScanLine(y);
                switch (bpp) {
                case 0:
                    for (int i = 0; i < xn; ++i) setBit(d, x0 + i, bitAt(srows[i], sx));
                    break;
                case 1:
                    for (int i = 0; i < xn; ++i) d[x0 + i] = srows[i][sx];
                    break;
                case 3:
                    for (int i = 0; i < xn; ++i) std::memcpy(d + size_t(x0 + i) * 3, srows[i] + size_t(sx) * 3, 3);
                    break;
                default:
                    for (int i = 0; i < xn; ++i)
                        std::memcpy(d + size_t(x0 + i) * bpp, srows[i] + size_t(sx) * bpp, size_t(bpp));
                    break;
                }
            }
        }
    }
}

bool supported(const TIEBitmap& b) {
    const TIEPixelFormat f = b.PixelFormat();
    return f == ie1g || f == ie8g || f == ie8p || f == ie24RGB || f == ie32RGB;
}

}  // namespace

bool IEOrientBitmap(TIEBitmap& bmp, int orientation) {
    if (!IEOrientationValid(orientation) || orientation == 1 || !bmp.IsAllocated() || !supported(bmp)) return true;
    TIEBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
    if (alpha && (alpha->Width() != bmp.Width() || alpha->Height() != bmp.Height() || !supported(*alpha))) alpha = nullptr;
    const Mapping m = mappingOf(orientation);
    if (!m.transpose) {
        for (TIEBitmap* b : {&bmp, alpha}) {
            if (!b) continue;
            flipInPlace(*b, m.flipX, m.flipY);
            b->NotifyChanged();
        }
        return true;
    }
    TIEBitmap turned;
    turned.SetLocation(bmp.Location());
    turned.SetMinFileSize(bmp.MinFileSize());
    if (!turned.Allocate(bmp.Height(), bmp.Width(), bmp.PixelFormat())) return false;
    transposeInto(bmp, turned, m);
    if (alpha) {
        TIEBitmap* ta = turned.AlphaChannel();
        if (!ta || !ta->Allocate(alpha->Height(), alpha->Width(), alpha->PixelFormat())) return false;
        transposeInto(*alpha, *ta, m);
    }
    turned.Palette = bmp.Palette;
    turned.PaletteLength = bmp.PaletteLength;
    turned.GreyMin = bmp.GreyMin;
    turned.GreyMax = bmp.GreyMax;
    turned.ColorProfile = bmp.ColorProfile;
    const int w = turned.Width(), h = turned.Height();
    bmp.MoveFrom(&turned);  // the new buffer becomes the picture: nothing is copied again
    return bmp.Width() == w && bmp.Height() == h;
}
