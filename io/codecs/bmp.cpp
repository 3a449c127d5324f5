// Windows Bitmap reader (every header version, 1/2/4/8/16/24/32 bits, RLE4/RLE8/RLE24, bit
// fields, top-down, embedded JPEG/PNG) and writer (24 bits, 1 bit for black-and-white).
#include <algorithm>
#include <cstring>
#include <vector>

#include "io/codecs/main_codecs.h"
#include "io/codecs/write_sink.h"
#include "io/file_formats.h"
#include "io/file_types.h"

namespace {

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t s32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5, BI_ALPHABITFIELDS = 6 };

struct Mask {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    void set(uint32_t m) {
        mask = m;
        shift = 0;
        bits = 0;
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    uint8_t get(uint32_t v) const {
        if (!mask || bits == 0) return 0;
        uint32_t x = (v & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(x >> (bits - 8));
        // scale up: replicate the bits
        uint32_t out = 0;
        int have = 0;
        while (have < 8) {
            out = (out << bits) | x;
            have += bits;
        }
        return static_cast<uint8_t>(out >> (have - 8));
    }
};

// Reads an embedded JPEG or PNG stream with the codec of that format.
bool readEmbedded(TIEReadContext& ctx, TIEBitmap& bmp, const uint8_t* d, size_t n, int type) {
    const TIEFileFormatInfo* f = IEFileFormatGetInfo(type);
    if (!f || !f->ReadFunction) return false;
    TIEReadContext sub = ctx;
    sub.Data = d;
    sub.Size = n;
    return f->ReadFunction(sub, bmp);
}

bool readBMP(TIEReadContext& ctx, TIEBitmap& bmp) {
    const uint8_t* d = ctx.Data;
    const size_t size = ctx.Size;
    if (!d || size < 14 + 12 || d[0] != 'B' || d[1] != 'M') return false;
    const uint32_t offBits = u32(d + 10);
    const uint8_t* ih = d + 14;
    const uint32_t hsize = u32(ih);
    if (hsize < 12 || hsize > size - 14) return false;
    int64_t w, h;
    int bpp;
    uint32_t comp = BI_RGB, clrUsed = 0;
    int32_t xppm = 0, yppm = 0;
    bool core = hsize == 12;
    bool os2v2 = false;
    if (core) {
        w = u16(ih + 4);
        h = static_cast<int16_t>(u16(ih + 6));
        bpp = u16(ih + 10);
    } else {
        if (hsize < 16) return false;
        w = s32(ih + 4);
        h = s32(ih + 8);
        bpp = u16(ih + 14);
        if (hsize >= 20) comp = u32(ih + 16);
        if (hsize >= 32) {
            xppm = s32(ih + 24);
            yppm = s32(ih + 28);
        }
        if (hsize >= 36) clrUsed = u32(ih + 32);
        os2v2 = hsize == 16 || hsize == 64;
    }
    const bool topDown = h < 0;
    if (topDown) h = -h;
    if (w <= 0 || h <= 0) return false;
    // OS/2 2.x: 3 = Huffman 1D (not supported), 4 = RLE24
    bool rle24 = false;
    if (os2v2 && comp == 4) {
        rle24 = true;
        comp = 100;
    } else if (os2v2 && comp == 3) {
        return false;
    }
    TIOParams& p = *ctx.Params;
    p.ImageCount = 1;
    if (xppm > 0 && yppm > 0) {
        p.DpiX = static_cast<int>(std::min(xppm * 0.0254 + 0.5, 1e6));
        p.DpiY = static_cast<int>(std::min(yppm * 0.0254 + 0.5, 1e6));
    }
    if (comp == BI_JPEG || comp == BI_PNG) {
        if (offBits >= size) return false;
        return readEmbedded(ctx, bmp, d + offBits, size - offBits, comp == BI_JPEG ? ioJPEG : ioPNG);
    }
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    if (comp == BI_RLE8 && bpp != 8) return false;
    if (comp == BI_RLE4 && bpp != 4) return false;
    if ((comp == BI_BITFIELDS || comp == BI_ALPHABITFIELDS) && bpp != 16 && bpp != 32) return false;
    if (comp > BI_ALPHABITFIELDS && comp != 100) return false;
    p.BitsPerSample = bpp <= 8 ? bpp : 8;
    p.SamplesPerPixel = bpp <= 8 ? 1 : bpp == 32 ? 4 : 3;
    p.BmpCompressed = comp == BI_RLE4 || comp == BI_RLE8 || rle24;

    // Bit fields: after a 40-byte header, or inside the V2+ headers.
    Mask mr, mg, mb, ma;
    if (bpp == 16) {
        mr.set(0x7C00);
        mg.set(0x03E0);
        mb.set(0x001F);
    } else if (bpp == 32) {
        mr.set(0x00FF0000);
        mg.set(0x0000FF00);
        mb.set(0x000000FF);
    }
    size_t palPos = 14 + hsize;
    if (comp == BI_BITFIELDS || comp == BI_ALPHABITFIELDS) {
        const uint8_t* m = nullptr;
        if (hsize >= 52) m = ih + 40;
        else if (size >= 14 + hsize + 12) {
            m = d + 14 + hsize;
            palPos += comp == BI_ALPHABITFIELDS ? 16 : 12;
            if (comp == BI_ALPHABITFIELDS && size < 14 + hsize + 16) return false;
        } else return false;
        mr.set(u32(m));
        mg.set(u32(m + 4));
        mb.set(u32(m + 8));
        if (comp == BI_ALPHABITFIELDS || hsize >= 56) ma.set(u32(m + 12));
    } else if (hsize >= 56 && bpp == 32) {
        // A V3+ header may name an alpha mask even for plain 32-bit pixels.
        ma.set(u32(ih + 52));
        if (ma.mask != 0xFF000000u) ma.set(0);
    }

    // Palette.
    std::array<TRGB, 256> pal{};
    int palCount = 0;
    if (bpp <= 8) {
        const int entry = core ? 3 : 4;
        const uint32_t maxColors = 1u << bpp;
        uint32_t n = clrUsed == 0 || clrUsed > maxColors ? maxColors : clrUsed;
        const size_t palEnd = std::min<size_t>(offBits >= palPos ? offBits : size, size);
        const size_t avail = palEnd > palPos ? (palEnd - palPos) / entry : 0;
        n = static_cast<uint32_t>(std::min<size_t>(n, avail));
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = d + palPos + size_t(i) * entry;
            pal[i] = TRGB{e[0], e[1], e[2]};
        }
        palCount = static_cast<int>(n);
        if (palCount == 0) {
            // No palette: a grey ramp.
            for (uint32_t i = 0; i < maxColors; ++i) {
                const uint8_t v = static_cast<uint8_t>(i * 255 / (maxColors - 1));
                pal[i] = TRGB{v, v, v};
            }
            palCount = static_cast<int>(maxColors);
        }
    }
    if (offBits >= size) return false;
    const uint8_t* px = d + offBits;
    const size_t avail = size - offBits;
    const int64_t stride = ((w * bpp + 31) / 32) * 4;
    const bool rle = comp == BI_RLE4 || comp == BI_RLE8 || rle24;
    if (rle) {
        if (!IEImageSizeOK(w, h, avail, 4096.0)) return false;
    } else {
        if (!IEImageSizeOK(w, h)) return false;
        // The rows must be there; the padding of the last one may be missing.
        const int64_t need = stride * (h - 1) + (w * bpp + 7) / 8;
        if (static_cast<int64_t>(avail) < need) return false;
    }

    // A two-colour black-and-white palette stays 1 bit.
    const bool bw = bpp == 1 && !rle && palCount == 2 &&
                    ((pal[0] == TRGB{0, 0, 0} && pal[1] == TRGB{255, 255, 255}) ||
                     (pal[0] == TRGB{255, 255, 255} && pal[1] == TRGB{0, 0, 0}));
    const int W = static_cast<int>(w), H = static_cast<int>(h);
    if (ctx.HeaderOnly) {
        p.Width = p.OriginalWidth = W;
        p.Height = p.OriginalHeight = H;
        ctx.HeaderFormat = bw ? ie1g : ie24RGB;
        return true;
    }
    if (bw) {
        if (!bmp.Allocate(W, H, ie1g)) return false;
        const bool invert = pal[0] == TRGB{255, 255, 255};
        const int64_t bytes = (w + 7) / 8;
        for (int y = 0; y < H; ++y) {
            const uint8_t* src = px + stride * (topDown ? y : H - 1 - y);
            uint8_t* dst = bmp.ScanLine(y);
            const int64_t have = std::min<int64_t>(bytes, static_cast<int64_t>(avail) - (src - px));
            for (int64_t i = 0; i < bytes; ++i) {
                const uint8_t v = i < have ? src[i] : 0;
                dst[i] = invert ? static_cast<uint8_t>(~v) : v;
            }
            if (w & 7) dst[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (w & 7)));
        }
        return true;
    }
    if (!bmp.Allocate(W, H, ie24RGB)) return false;
    TIEBitmap* alpha = nullptr;
    if (ma.mask) {
        alpha = bmp.AlphaChannel();
        if (!alpha || alpha->Width() != W || alpha->Height() != H) return false;
    }
    auto rowOf = [&](int fileRow) { return topDown ? fileRow : H - 1 - fileRow; };

    if (rle) {
        // Undrawn pixels keep the first palette colour (black for RLE24).
        const TRGB bg = bpp <= 8 ? pal[0] : TRGB{};
        for (int y = 0; y < H; ++y) {
            uint8_t* r = bmp.ScanLine(y);
            for (int x = 0; x < W; ++x) std::memcpy(r + x * 3, &bg, 3);
        }
        int x = 0, y = 0;  // y counts file rows (bottom-up unless top-down)
        size_t i = 0;
        auto put = [&](int xx, int yy, TRGB c) {
            if (xx >= 0 && xx < W && yy >= 0 && yy < H) std::memcpy(bmp.ScanLine(rowOf(yy)) + xx * 3, &c, 3);
        };
        while (i + 1 < avail && y < H) {
            const uint8_t n = px[i], v = px[i + 1];
            i += 2;
            if (n > 0) {
                if (rle24) {
                    if (i + 1 > avail) break;
                    // n pixels of the colour v, px[i], px[i+1] (B, G, R)
                    if (i + 1 >= avail) break;
                    const TRGB c{v, px[i], px[i + 1]};
                    i += 2;
                    for (int k = 0; k < n && x < W; ++k) put(x++, y, c);
                } else if (comp == BI_RLE8) {
                    for (int k = 0; k < n && x < W; ++k) put(x++, y, pal[v]);
                } else {
                    for (int k = 0; k < n && x < W; ++k) put(x++, y, pal[(k & 1) ? (v & 15) : (v >> 4)]);
                }
                continue;
            }
            if (v == 0) {  // end of line
                x = 0;
                ++y;
            } else if (v == 1) {  // end of bitmap
                break;
            } else if (v == 2) {  // delta
                if (i + 2 > avail) break;
                x += px[i];
                y += px[i + 1];
                i += 2;
            } else {  // absolute run of v pixels
                const int cnt = v;
                if (rle24) {
                    const size_t bytes = size_t(cnt) * 3;
                    if (i + bytes > avail) break;
                    for (int k = 0; k < cnt; ++k) put(x++, y, TRGB{px[i + k * 3], px[i + k * 3 + 1], px[i + k * 3 + 2]});
                    i += bytes + (bytes & 1);
                } else if (comp == BI_RLE8) {
                    if (i + cnt > avail) break;
                    for (int k = 0; k < cnt; ++k) put(x++, y, pal[px[i + k]]);
                    i += cnt + (cnt & 1);
                } else {
                    const size_t bytes = (cnt + 1) / 2;
                    if (i + bytes > avail) break;
                    for (int k = 0; k < cnt; ++k) {
                        const uint8_t b = px[i + k / 2];
                        put(x++, y, pal[(k & 1) ? (b & 15) : (b >> 4)]);
                    }
                    i += bytes + (bytes & 1);
                }
            }
        }
        return true;
    }

    bool anyAlpha = false;
    for (int fy = 0; fy < H; ++fy) {
        const uint8_t* src = px + stride * fy;
        const int y = rowOf(fy);
        uint8_t* dst = bmp.ScanLine(y);
        uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        switch (bpp) {
        case 24:
            std::memcpy(dst, src, size_t(W) * 3);
            IEReleaseInput(ctx, static_cast<size_t>(src - d) + size_t(W) * 3);
            break;
        case 1: case 2: case 4: case 8: {
            const int per = 8 / bpp;
            const int maskv = (1 << bpp) - 1;
            for (int x = 0; x < W; ++x) {
                const uint8_t b = src[x / per];
                const int idx = (b >> ((per - 1 - x % per) * bpp)) & maskv;
                std::memcpy(dst + x * 3, &pal[idx], 3);
            }
            break;
        }
        case 16:
        case 32:
            for (int x = 0; x < W; ++x) {
                const uint32_t v = bpp == 16 ? u16(src + x * 2) : u32(src + x * 4);
                dst[x * 3] = mb.get(v);
                dst[x * 3 + 1] = mg.get(v);
                dst[x * 3 + 2] = mr.get(v);
                if (arow) {
                    arow[x] = ma.get(v);
                    anyAlpha |= arow[x] != 0;
                }
            }
            break;
        default: return false;
        }
    }
    // An alpha mask that is zero everywhere is a writer that did not fill it in.
    if (alpha && !anyAlpha) bmp.RemoveAlphaChannel();
    else if (alpha) {
        bool opaque = true;
        for (int y = 0; y < H && opaque; ++y) {
            const uint8_t* r = alpha->ScanLine(y);
            for (int x = 0; x < W; ++x)
                if (r[x] != 255) {
                    opaque = false;
                    break;
                }
        }
        if (opaque) bmp.RemoveAlphaChannel();
    }
    return true;
}

void put16(TIEWriteSink& o, uint16_t v) {
    o.Put(uint8_t(v));
    o.Put(uint8_t(v >> 8));
}
void put32(TIEWriteSink& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.Put(uint8_t(v >> (8 * i)));
}

bool writeBMP(TIEWriteContext& ctx) {
    TIEBitmap* bmp = ctx.Bitmap;
    if (!bmp || !bmp->IsAllocated() || !ctx.Out || !ctx.Params) return false;
    const bool oneBit = bmp->PixelFormat() == ie1g;
    if (!oneBit && bmp->PixelFormat() != ie24RGB) return false;
    const int w = bmp->Width(), h = bmp->Height();
    const int bpp = oneBit ? 1 : 24;
    const int64_t stride = ((int64_t(w) * bpp + 31) / 32) * 4;
    const uint32_t palBytes = oneBit ? 8 : 0;
    const uint64_t imageBytes = uint64_t(stride) * h;
    const uint64_t fileSize = 14 + 40 + palBytes + imageBytes;
    if (fileSize > 0xFFFFFFFFull) return false;
    ctx.Out->clear();
    TIEWriteSink o(ctx);
    o.Expect(fileSize);
    o.Put('B');
    o.Put('M');
    put32(o, static_cast<uint32_t>(fileSize));
    put32(o, 0);
    put32(o, 14 + 40 + palBytes);
    put32(o, 40);
    put32(o, static_cast<uint32_t>(w));
    put32(o, static_cast<uint32_t>(h));
    put16(o, 1);
    put16(o, static_cast<uint16_t>(bpp));
    put32(o, BI_RGB);
    put32(o, static_cast<uint32_t>(imageBytes));
    const TIOParams& p = *ctx.Params;
    put32(o, static_cast<uint32_t>((p.DpiX > 0 ? p.DpiX : 300) / 0.0254 + 0.5));
    put32(o, static_cast<uint32_t>((p.DpiY > 0 ? p.DpiY : 300) / 0.0254 + 0.5));
    put32(o, oneBit ? 2 : 0);
    put32(o, 0);
    if (oneBit) {
        put32(o, 0x00000000);
        put32(o, 0x00FFFFFF);
    }
    const size_t rowBytes = oneBit ? size_t(w + 7) / 8 : size_t(w) * 3;
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* r = bmp->ScanLine(y);
        uint8_t* d = o.Room(size_t(stride));
        std::memcpy(d, r, rowBytes);
        std::memset(d + rowBytes, 0, size_t(stride) - rowBytes);
        o.Advance(size_t(stride));
        IEReportRow(ctx, h - 1 - y, h);
    }
    return o.Finish();
}

bool testBMP(const uint8_t* d, size_t size) { return size > 14 && d[0] == 'B' && d[1] == 'M'; }

}  // namespace

void RegisterBMPCodec() { RegisterCodec(ioBMP, readBMP, writeBMP, testBMP); }
