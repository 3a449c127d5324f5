// DirectDraw Surface: the top mip level of the first surface. Uncompressed RGB/RGBA by bit
// masks (8/16/24/32 bits), luminance (+alpha), alpha-only, 8-bit palette, the DX10 header's
// plain 8-bit formats, and the block formats BC1 (DXT1), BC2 (DXT2/3), BC3 (DXT4/5),
// BC4 (ATI1) and BC5 (ATI2), unsigned and signed. Writer: uncompressed 32-bit BGRA.
#include "io/codecs/more_codecs.h"

using namespace morecodecs;

namespace {

constexpr uint32_t fourCC(const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

enum : uint32_t {
    pfAlphaPixels = 0x1, pfAlpha = 0x2, pfFourCC = 0x4, pfPalette8 = 0x20, pfRGB = 0x40, pfYUV = 0x200,
    pfLuminance = 0x20000, pfBumpDuDv = 0x80000,
};

enum class Kind { None, Masks, Palette, BC1, BC2, BC3, BC4, BC5 };

struct Layout {
    Kind kind = Kind::None;
    bool snorm = false;
    int bits = 0;
    uint32_t masks[4] = {};  // r, g, b, a
    bool luminance = false, alphaOnly = false, hasAlpha = false;
};

// Expands a masked field to 8 bits.
struct Field {
    int shift = 0, bits = 0;
    explicit Field(uint32_t m) {
        if (!m) return;
        while (!(m & 1)) {
            m >>= 1;
            ++shift;
        }
        while (m & 1) {
            m >>= 1;
            ++bits;
        }
    }
    uint8_t get(uint32_t v) const {
        if (!bits) return 0;
        const uint32_t x = (v >> shift) & ((bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1));
        if (bits >= 8) return static_cast<uint8_t>(x >> (bits - 8));
        return static_cast<uint8_t>(x * 255 / ((1u << bits) - 1));
    }
};

void rgb565(unsigned v, int& r, int& g, int& b) {
    r = ((v >> 11) & 31) * 255 / 31;
    g = ((v >> 5) & 63) * 255 / 63;
    b = (v & 31) * 255 / 31;
}

// Colour block of BC1/BC2/BC3 into rgba[16][4].
void colourBlock(const uint8_t* p, uint8_t rgba[16][4], bool bc1) {
    const unsigned c0 = p[0] | p[1] << 8, c1 = p[2] | p[3] << 8;
    int c[4][4];
    rgb565(c0, c[0][0], c[0][1], c[0][2]);
    rgb565(c1, c[1][0], c[1][1], c[1][2]);
    c[0][3] = c[1][3] = c[2][3] = c[3][3] = 255;
    if (c0 > c1 || !bc1) {
        for (int k = 0; k < 3; ++k) {
            c[2][k] = (2 * c[0][k] + c[1][k]) / 3;
            c[3][k] = (c[0][k] + 2 * c[1][k]) / 3;
        }
    } else {
        for (int k = 0; k < 3; ++k) {
            c[2][k] = (c[0][k] + c[1][k]) / 2;
            c[3][k] = 0;
        }
        c[3][3] = 0;
    }
    const uint32_t idx = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    for (int i = 0; i < 16; ++i) {
        const int k = (idx >> (2 * i)) & 3;
        for (int j = 0; j < 4; ++j) rgba[i][j] = static_cast<uint8_t>(c[k][j]);
    }
}

// BC3/BC4/BC5 interpolated 8-bit channel block into out[16] (signed blocks mapped to 0..255).
void channelBlock(const uint8_t* p, uint8_t out[16], bool snorm) {
    int e0, e1;
    if (snorm) {
        e0 = std::max<int>(static_cast<int8_t>(p[0]), -127);
        e1 = std::max<int>(static_cast<int8_t>(p[1]), -127);
    } else {
        e0 = p[0];
        e1 = p[1];
    }
    int v[8];
    v[0] = e0;
    v[1] = e1;
    if (e0 > e1) {
        for (int i = 1; i < 7; ++i) v[i + 1] = ((7 - i) * e0 + i * e1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) v[i + 1] = ((5 - i) * e0 + i * e1) / 5;
        v[6] = snorm ? -127 : 0;
        v[7] = snorm ? 127 : 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(p[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) {
        int x = v[(bits >> (3 * i)) & 7];
        if (snorm) x = (x + 127) * 255 / 254;
        out[i] = static_cast<uint8_t>(std::clamp(x, 0, 255));
    }
}

bool dxgiLayout(uint32_t f, Layout& L) {
    switch (f) {
        case 27: case 28: case 29:  // R8G8B8A8 typeless/unorm/srgb
            L.kind = Kind::Masks, L.bits = 32, L.masks[0] = 0xFF, L.masks[1] = 0xFF00, L.masks[2] = 0xFF0000,
            L.masks[3] = 0xFF000000, L.hasAlpha = true;
            return true;
        case 87: case 90: case 91:  // B8G8R8A8
            L.kind = Kind::Masks, L.bits = 32, L.masks[0] = 0xFF0000, L.masks[1] = 0xFF00, L.masks[2] = 0xFF,
            L.masks[3] = 0xFF000000, L.hasAlpha = true;
            return true;
        case 88: case 92: case 93:  // B8G8R8X8
            L.kind = Kind::Masks, L.bits = 32, L.masks[0] = 0xFF0000, L.masks[1] = 0xFF00, L.masks[2] = 0xFF;
            return true;
        case 85:  // B5G6R5
            L.kind = Kind::Masks, L.bits = 16, L.masks[0] = 0xF800, L.masks[1] = 0x07E0, L.masks[2] = 0x001F;
            return true;
        case 86:  // B5G5R5A1
            L.kind = Kind::Masks, L.bits = 16, L.masks[0] = 0x7C00, L.masks[1] = 0x03E0, L.masks[2] = 0x001F,
            L.masks[3] = 0x8000, L.hasAlpha = true;
            return true;
        case 60: case 61:  // R8 typeless/unorm
            L.kind = Kind::Masks, L.bits = 8, L.masks[0] = 0xFF, L.luminance = true;
            return true;
        case 65:  // A8
            L.kind = Kind::Masks, L.bits = 8, L.masks[3] = 0xFF, L.alphaOnly = L.hasAlpha = true;
            return true;
        case 70: case 71: case 72: L.kind = Kind::BC1, L.hasAlpha = true; return true;
        case 73: case 74: case 75: L.kind = Kind::BC2, L.hasAlpha = true; return true;
        case 76: case 77: case 78: L.kind = Kind::BC3, L.hasAlpha = true; return true;
        case 79: case 80: L.kind = Kind::BC4; return true;
        case 81: L.kind = Kind::BC4, L.snorm = true; return true;
        case 82: case 83: L.kind = Kind::BC5; return true;
        case 84: L.kind = Kind::BC5, L.snorm = true; return true;
        default: return false;  // BC6H, BC7, float and the rest
    }
}

}  // namespace

bool TestDDS(const uint8_t* d, size_t n) {
    return d && n >= 128 && std::memcmp(d, "DDS ", 4) == 0 && d[4] == 124 && d[5] == 0 && d[6] == 0 && d[7] == 0;
}

bool ReadDDS(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestDDS(ctx.Data, ctx.Size)) return false;
    Reader r(ctx.Data, ctx.Size);
    r.seek(12);
    const int64_t h = r.le32(), w = r.le32();
    r.seek(76);
    if (r.le32() != 32) return false;
    const uint32_t pf = r.le32(), cc = r.le32(), bitCount = r.le32();
    Layout L;
    for (uint32_t& m : L.masks) m = r.le32();
    size_t pos = 128;
    if (pf & pfFourCC) {
        std::fill(std::begin(L.masks), std::end(L.masks), 0u);
        if (cc == fourCC("DX10")) {
            r.seek(128);
            const uint32_t dxgi = r.le32();
            if (!r.ok || !dxgiLayout(dxgi, L)) return false;
            pos = 148;
        } else if (cc == fourCC("DXT1")) {
            L.kind = Kind::BC1, L.hasAlpha = true;
        } else if (cc == fourCC("DXT2") || cc == fourCC("DXT3")) {
            L.kind = Kind::BC2, L.hasAlpha = true;
        } else if (cc == fourCC("DXT4") || cc == fourCC("DXT5")) {
            L.kind = Kind::BC3, L.hasAlpha = true;
        } else if (cc == fourCC("ATI1") || cc == fourCC("BC4U")) {
            L.kind = Kind::BC4;
        } else if (cc == fourCC("BC4S")) {
            L.kind = Kind::BC4, L.snorm = true;
        } else if (cc == fourCC("ATI2") || cc == fourCC("BC5U")) {
            L.kind = Kind::BC5;
        } else if (cc == fourCC("BC5S")) {
            L.kind = Kind::BC5, L.snorm = true;
        } else {
            return false;
        }
    } else if (pf & pfPalette8) {
        L.kind = Kind::Palette;
        L.bits = 8;
    } else if (pf & (pfRGB | pfLuminance | pfAlpha | pfYUV)) {
        if (pf & pfYUV) return false;
        if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return false;
        L.kind = Kind::Masks;
        L.bits = static_cast<int>(bitCount);
        L.luminance = (pf & pfLuminance) && !(pf & pfRGB);
        L.alphaOnly = (pf & pfAlpha) && !(pf & (pfRGB | pfLuminance));
        if (!(pf & (pfAlphaPixels | pfAlpha))) L.masks[3] = 0;
        L.hasAlpha = L.masks[3] != 0;
        if (L.alphaOnly && !L.masks[3]) L.masks[3] = bitCount == 8 ? 0xFF : 0;
    } else {
        return false;
    }
    if (!r.ok || !SizeOk(w, h) || pos > ctx.Size) return false;
    const size_t avail = ctx.Size - pos;
    const bool block = L.kind >= Kind::BC1;
    const int64_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    const int blockBytes = (L.kind == Kind::BC1 || L.kind == Kind::BC4) ? 8 : 16;
    const size_t palBytes = L.kind == Kind::Palette ? 1024 : 0;
    const double need = block ? static_cast<double>(bw) * bh * blockBytes
                              : static_cast<double>(w) * h * (L.bits / 8) + static_cast<double>(palBytes);
    if (need > static_cast<double>(avail)) return false;
    if (!Alloc(bmp, w, h, ie24RGB)) return false;
    TIEBitmap* alpha = L.hasAlpha ? Alpha(bmp) : nullptr;
    const uint8_t* d = ctx.Data + pos;
    if (!block) {
        const uint8_t* pal = d;
        const uint8_t* px = d + palBytes;
        const int bpp = L.bits / 8;
        Field f[4] = {Field(L.masks[0]), Field(L.masks[1]), Field(L.masks[2]), Field(L.masks[3])};
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* row = bmp.ScanLine(static_cast<int>(y));
            uint8_t* arow = alpha ? alpha->ScanLine(static_cast<int>(y)) : nullptr;
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t* p = px + (y * w + x) * bpp;
                uint32_t v = 0;
                for (int i = 0; i < bpp; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
                uint8_t R, G, B, A = 255;
                if (L.kind == Kind::Palette) {
                    R = pal[v * 4], G = pal[v * 4 + 1], B = pal[v * 4 + 2];
                } else if (L.alphaOnly) {
                    R = G = B = 0;
                    A = f[3].get(v);
                } else if (L.luminance) {
                    R = G = B = f[0].get(v);
                    if (L.hasAlpha) A = f[3].get(v);
                } else {
                    R = f[0].get(v), G = f[1].get(v), B = f[2].get(v);
                    if (L.hasAlpha) A = f[3].get(v);
                }
                Put(row, static_cast<int>(x), R, G, B);
                if (arow) arow[x] = A;
            }
        }
    } else {
        for (int64_t by = 0; by < bh; ++by) {
            for (int64_t bx = 0; bx < bw; ++bx) {
                const uint8_t* p = d + (by * bw + bx) * blockBytes;
                uint8_t px[16][4];
                uint8_t ch[16];
                switch (L.kind) {
                    case Kind::BC1: colourBlock(p, px, true); break;
                    case Kind::BC2:
                        colourBlock(p + 8, px, false);
                        for (int i = 0; i < 16; ++i) px[i][3] = static_cast<uint8_t>(((p[i / 2] >> (4 * (i & 1))) & 15) * 17);
                        break;
                    case Kind::BC3:
                        colourBlock(p + 8, px, false);
                        channelBlock(p, ch, false);
                        for (int i = 0; i < 16; ++i) px[i][3] = ch[i];
                        break;
                    case Kind::BC4:
                        channelBlock(p, ch, L.snorm);
                        for (int i = 0; i < 16; ++i) px[i][0] = px[i][1] = px[i][2] = ch[i], px[i][3] = 255;
                        break;
                    default: {  // BC5: red and green, blue 0
                        uint8_t g[16];
                        channelBlock(p, ch, L.snorm);
                        channelBlock(p + 8, g, L.snorm);
                        for (int i = 0; i < 16; ++i) px[i][0] = ch[i], px[i][1] = g[i], px[i][2] = 0, px[i][3] = 255;
                        break;
                    }
                }
                for (int i = 0; i < 16; ++i) {
                    const int64_t x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
                    if (x >= w || y >= h) continue;
                    Put(bmp.ScanLine(static_cast<int>(y)), static_cast<int>(x), px[i][0], px[i][1], px[i][2]);
                    if (alpha) alpha->ScanLine(static_cast<int>(y))[x] = px[i][3];
                }
            }
        }
    }
    if (alpha && AlphaOpaque(alpha)) bmp.RemoveAlphaChannel();
    Finish(ctx, bmp, 1, 0, 0, 8, bmp.HasAlphaChannel() ? 4 : 3);
    return true;
}

bool WriteDDS(TIEWriteContext& ctx) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src) return false;
    const int width = src->Width(), height = src->Height();
    const TIEBitmap* alpha = SourceAlpha(*src);
    if (AlphaOpaque(alpha)) alpha = nullptr;
    Writer w(ctx);
    w.sink.Expect(128 + size_t(width) * 4 * size_t(height));
    w.str("DDS ");
    w.le32(124);
    w.le32(0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
    w.le32(static_cast<uint32_t>(height));
    w.le32(static_cast<uint32_t>(width));
    w.le32(static_cast<uint32_t>(width) * 4);
    w.le32(0);
    w.le32(0);
    w.zeros(44);
    w.le32(32);
    w.le32(pfRGB | (alpha ? uint32_t(pfAlphaPixels) : 0u));
    w.le32(0);
    w.le32(32);
    w.le32(0x00FF0000);
    w.le32(0x0000FF00);
    w.le32(0x000000FF);
    w.le32(alpha ? 0xFF000000 : 0);
    w.le32(0x1000);  // caps: texture
    w.zeros(16);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src->ScanLine(y);
        PutBGRARow(w, *src, row, alpha ? alpha->ScanLine(y) : nullptr, width);
        IEReportRow(ctx, y, height);
    }
    return w.finish();
}
