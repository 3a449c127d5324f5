// Truevision Targa: colour-mapped (8/16-bit indices; 15/16/24/32-bit map entries), true colour
// 15/16/24/32-bit, grey 8-bit and grey+alpha 16-bit, raw or RLE, every origin. Writer: 24-bit
// (32-bit when the picture has alpha) or 8-bit grey for ie1g, RLE when TgaCompressed.
#include "io/codecs/more_codecs.h"

using namespace morecodecs;

namespace {

struct TgaHeader {
    int idLen, cmapType, type, cmapFirst, cmapLen, cmapBits, width, height, depth, desc;
};

bool parse(const uint8_t* d, size_t n, TgaHeader& h) {
    if (!d || n < 18) return false;
    Reader r(d, n);
    h.idLen = r.u8();
    h.cmapType = r.u8();
    h.type = r.u8();
    h.cmapFirst = r.le16();
    h.cmapLen = r.le16();
    h.cmapBits = r.u8();
    r.le16();
    r.le16();
    h.width = r.le16();
    h.height = r.le16();
    h.depth = r.u8();
    h.desc = r.u8();
    if (h.cmapType > 1) return false;
    const int base = h.type & ~8;
    if (h.type != base && h.type != base + 8) return false;
    if (base < 1 || base > 3) return false;
    if (h.width == 0 || h.height == 0) return false;
    if (base == 1) {
        if (h.cmapType != 1 || (h.depth != 8 && h.depth != 16)) return false;
    } else if (base == 2) {
        if (h.depth != 15 && h.depth != 16 && h.depth != 24 && h.depth != 32) return false;
    } else if (h.depth != 8 && h.depth != 16) {
        return false;
    }
    if (h.cmapType == 1 && h.cmapBits != 15 && h.cmapBits != 16 && h.cmapBits != 24 && h.cmapBits != 32)
        return false;
    if (h.desc & 0xC0) return false;  // interleaving: never written in practice
    return true;
}

// Decodes one stored colour of `bytes` bytes (15/16/24/32 bits) to r, g, b, a.
void colour(const uint8_t* p, int bits, bool useAlpha16, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) {
    if (bits <= 16) {
        const unsigned v = p[0] | p[1] << 8;
        r = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
        g = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
        b = static_cast<uint8_t>((v & 31) * 255 / 31);
        a = useAlpha16 ? ((v & 0x8000) ? 255 : 0) : 255;
    } else {
        b = p[0];
        g = p[1];
        r = p[2];
        a = bits == 32 ? p[3] : 255;
    }
}

}  // namespace

bool TestTGA(const uint8_t* d, size_t n) {
    TgaHeader h;
    return parse(d, n, h);
}

bool ReadTGA(TIEReadContext& ctx, TIEBitmap& bmp) {
    TgaHeader h;
    if (!parse(ctx.Data, ctx.Size, h)) return false;
    const uint8_t* d = ctx.Data;
    const size_t n = ctx.Size;
    const int base = h.type & ~8;
    const bool rle = h.type & 8;
    const int bpp = (h.depth + 7) / 8;
    const int alphaBits = h.desc & 15;
    size_t pos = 18 + h.idLen;
    // Colour map.
    std::vector<uint8_t> map;  // r, g, b, a per entry
    if (h.cmapType == 1) {
        const int eb = (h.cmapBits + 7) / 8;
        const size_t mapBytes = static_cast<size_t>(h.cmapLen) * eb;
        if (pos > n || n - pos < mapBytes) return false;
        map.resize(static_cast<size_t>(h.cmapLen) * 4);
        const bool a16 = h.cmapBits == 16 && alphaBits == 1;
        for (int i = 0; i < h.cmapLen; ++i)
            colour(d + pos + static_cast<size_t>(i) * eb, h.cmapBits, a16, map[i * 4 + 2], map[i * 4 + 1], map[i * 4],
                   map[i * 4 + 3]);
        pos += mapBytes;
    }
    if (pos > n) return false;
    const size_t body = n - pos;
    if (!SizeFits(h.width, h.height, body, rle ? (1.0 + bpp) / 128.0 : bpp)) return false;
    if (!Alloc(bmp, h.width, h.height, ie24RGB)) return false;

    bool hasAlpha = false;
    if (base == 2) hasAlpha = (h.depth == 32 && alphaBits > 0) || (h.depth == 16 && alphaBits == 1);
    if (base == 3) hasAlpha = h.depth == 16;
    if (base == 1 && h.cmapBits == 32 && alphaBits > 0) hasAlpha = true;
    if (base == 1 && h.cmapBits == 16 && alphaBits == 1) hasAlpha = true;
    TIEBitmap* alpha = hasAlpha ? Alpha(bmp) : nullptr;

    const bool topDown = h.desc & 0x20, rightToLeft = h.desc & 0x10;
    const int64_t total = int64_t(h.width) * h.height;
    int runLeft = 0;
    bool runIsRepeat = false;
    const uint8_t* runPix = nullptr;
    static const uint8_t zero[4] = {0, 0, 0, 0};
    int64_t first = 0;
    // Uncompressed 24-bit rows stored left to right are already in the picture's byte order.
    if (!rle && base == 2 && h.depth == 24 && !rightToLeft && body >= static_cast<size_t>(total) * 3) {
        const size_t rowBytes = static_cast<size_t>(h.width) * 3;
        for (int sy = 0; sy < h.height; ++sy) {
            std::memcpy(bmp.ScanLine(topDown ? sy : h.height - 1 - sy), d + pos, rowBytes);
            pos += rowBytes;
            IEReleaseInput(ctx, pos);
        }
        first = total;
    }
    for (int64_t i = first; i < total; ++i) {
        const uint8_t* px;
        if (rle) {
            if (runLeft == 0) {
                if (pos >= n) {
                    runLeft = 1 << 30;
                    runIsRepeat = true;
                    runPix = zero;
                } else {
                    const uint8_t c = d[pos++];
                    runLeft = (c & 0x7F) + 1;
                    runIsRepeat = c & 0x80;
                    if (runIsRepeat) {
                        runPix = n - pos >= static_cast<size_t>(bpp) ? d + pos : zero;
                        pos = std::min(n, pos + bpp);
                    }
                }
            }
            if (runIsRepeat) {
                px = runPix;
            } else {
                px = n - pos >= static_cast<size_t>(bpp) ? d + pos : zero;
                pos = std::min(n, pos + bpp);
            }
            --runLeft;
        } else {
            px = n - pos >= static_cast<size_t>(bpp) ? d + pos : zero;
            pos = std::min(n, pos + bpp);
        }
        const int64_t sx = i % h.width, sy = i / h.width;
        const int x = static_cast<int>(rightToLeft ? h.width - 1 - sx : sx);
        const int y = static_cast<int>(topDown ? sy : h.height - 1 - sy);
        uint8_t r = 0, g = 0, b = 0, a = 255;
        if (base == 1) {
            int idx = bpp == 1 ? px[0] : px[0] | px[1] << 8;
            idx -= h.cmapFirst;
            if (idx >= 0 && idx < h.cmapLen) {
                r = map[idx * 4 + 2];
                g = map[idx * 4 + 1];
                b = map[idx * 4];
                a = map[idx * 4 + 3];
            }
        } else if (base == 2) {
            colour(px, h.depth, alphaBits == 1, r, g, b, a);
        } else {
            r = g = b = px[0];
            if (h.depth == 16) a = px[1];
        }
        Put(bmp.ScanLine(y), x, r, g, b);
        if (alpha) alpha->ScanLine(y)[x] = a;
    }
    // A 16-bit true-colour file whose attribute bit is clear everywhere carries no alpha.
    if (alpha && base == 2 && h.depth == 16) {
        bool any = false;
        for (int y = 0; y < h.height && !any; ++y)
            for (int x = 0; x < h.width; ++x)
                if (alpha->ScanLine(y)[x]) {
                    any = true;
                    break;
                }
        if (!any) bmp.RemoveAlphaChannel();
    }
    Finish(ctx, bmp, 1, 0, 0, 8, hasAlpha ? 4 : 3);
    return true;
}

bool WriteTGA(TIEWriteContext& ctx) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src || src->Width() > 65535 || src->Height() > 65535) return false;
    const bool mono = src->PixelFormat() == ie1g;
    const TIEBitmap* alpha = mono ? nullptr : SourceAlpha(*src);
    if (AlphaOpaque(alpha)) alpha = nullptr;
    const bool rle = !ctx.Params || ctx.Params->TgaCompressed;
    const int bpp = mono ? 1 : alpha ? 4 : 3;
    const int width = src->Width(), height = src->Height();
    Writer w(ctx);
    w.sink.Expect(18 + size_t(width) * bpp * size_t(height) + 26);
    w.u8(0);
    w.u8(0);
    w.u8((mono ? 3 : 2) | (rle ? 8 : 0));
    w.zeros(5);
    w.le16(0);
    w.le16(0);
    w.le16(width);
    w.le16(height);
    w.u8(bpp * 8);
    w.u8(0x20 | (alpha ? 8 : 0));  // top-left origin
    std::vector<uint8_t> line(static_cast<size_t>(width) * bpp);
    for (int y = 0; y < height; ++y) {
        IEReportRow(ctx, y, height);
        const uint8_t* row = src->ScanLine(y);
        const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &line[static_cast<size_t>(x) * bpp];
            if (mono) {
                p[0] = Get1(row, x) ? 255 : 0;
            } else {
                p[0] = row[x * 3];
                p[1] = row[x * 3 + 1];
                p[2] = row[x * 3 + 2];
                if (arow) p[3] = arow[x];
            }
        }
        if (!rle) {
            w.bytes(line.data(), line.size());
            continue;
        }
        // RLE packets never cross a line (what readers expect of TGA 2.0).
        int x = 0;
        auto same = [&](int a, int b) { return std::memcmp(&line[a * bpp], &line[b * bpp], bpp) == 0; };
        while (x < width) {
            int run = 1;
            while (x + run < width && run < 128 && same(x, x + run)) ++run;
            if (run > 1) {
                w.u8(0x80 | (run - 1));
                w.bytes(&line[static_cast<size_t>(x) * bpp], bpp);
                x += run;
                continue;
            }
            int lit = 1;
            while (x + lit < width && lit < 128 && !(x + lit + 1 < width && same(x + lit, x + lit + 1))) ++lit;
            w.u8(lit - 1);
            w.bytes(&line[static_cast<size_t>(x) * bpp], static_cast<size_t>(lit) * bpp);
            x += lit;
        }
    }
    // TGA 2.0 footer without extension or developer area.
    w.le32(0);
    w.le32(0);
    w.bytes("TRUEVISION-XFILE.", 18);
    return w.finish();
}
