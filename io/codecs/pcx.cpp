// ZSoft PaintBrush (PCX) and its multipage container (DCX): 1/2/4/8-bit palette pictures,
// 1-bit EGA planes, 24-bit (and 32-bit) planes, RLE or raw. Writer: 1-bit for ie1g, else 24-bit
// in three planes, RLE.
#include "io/codecs/more_codecs.h"

using namespace morecodecs;

namespace {

struct PcxHeader {
    int version, encoding, bpp, planes, bpl, paletteInfo;
    int xmin, ymin, xmax, ymax, hdpi, vdpi;
    const uint8_t* ega;
};

bool parseHeader(const uint8_t* d, size_t n, PcxHeader& h) {
    if (!d || n < 128 || d[0] != 10 || d[1] > 5 || d[2] > 1) return false;
    Reader r(d, n);
    r.skip(1);
    h.version = r.u8();
    h.encoding = r.u8();
    h.bpp = r.u8();
    h.xmin = r.le16();
    h.ymin = r.le16();
    h.xmax = r.le16();
    h.ymax = r.le16();
    h.hdpi = r.le16();
    h.vdpi = r.le16();
    h.ega = d + 16;
    r.seek(65);
    h.planes = r.u8();
    h.bpl = r.le16();
    h.paletteInfo = r.le16();
    if (h.bpp != 1 && h.bpp != 2 && h.bpp != 4 && h.bpp != 8) return false;
    if (h.planes < 1 || h.planes > 4) return false;
    if (h.xmax < h.xmin || h.ymax < h.ymin) return false;
    return true;
}

bool readPcx(TIEReadContext& ctx, const uint8_t* d, size_t n, TIEBitmap& bmp, int count) {
    PcxHeader h;
    if (!parseHeader(d, n, h)) return false;
    const int64_t w = int64_t(h.xmax) - h.xmin + 1, ht = int64_t(h.ymax) - h.ymin + 1;
    const int bitsPerPixel = h.bpp * h.planes;
    if (!(h.planes == 1 || (h.bpp == 1 && h.planes <= 4) || (h.bpp == 8 && (h.planes == 3 || h.planes == 4))))
        return false;
    const int64_t needBpl = (w * h.bpp + 7) / 8;
    if (h.bpl < needBpl || h.bpl <= 0) return false;
    const int64_t lineBytes = int64_t(h.bpl) * h.planes;
    const size_t body = n - 128;
    // RLE packs at most 63 bytes into 2; raw data must hold every byte.
    const double minBytes = (h.encoding == 1 ? 2.0 / 63.0 : 1.0) * static_cast<double>(lineBytes) / static_cast<double>(w);
    if (!SizeFits(w, ht, body, minBytes)) return false;

    // Palette of the picture (r, g, b triples).
    uint8_t pal[256 * 3];
    int palCount = 0;
    if (bitsPerPixel == 8) {
        if (n >= 128 + 769 && d[n - 769] == 0x0C) {
            std::memcpy(pal, d + n - 768, 768);
        } else {
            for (int i = 0; i < 256; ++i) pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = static_cast<uint8_t>(i);
        }
        palCount = 256;
    } else if (bitsPerPixel <= 4) {
        std::memcpy(pal, h.ega, 48);
        palCount = 16;
        if (bitsPerPixel == 2 && h.planes == 1) {
            // CGA-style 4 colours as given in the header's palette
        }
    }
    // A 1-bit picture stays 1-bit when its two header colours are black and white (or unset,
    // as many writers leave them); other colour pairs are shown as they are.
    bool invert = false;
    bool mono = false;
    if (bitsPerPixel == 1) {
        static const uint8_t zero[6] = {};
        mono = std::memcmp(pal, zero, 6) == 0 || BlackWhite(pal, pal + 3, invert);
        if (std::memcmp(pal, zero, 6) == 0) invert = false;
        if (!mono) palCount = 2;
    }
    if (!Alloc(bmp, w, ht, mono ? ie1g : ie24RGB)) return false;
    TIEBitmap* alpha = nullptr;
    if (h.bpp == 8 && h.planes == 4) alpha = Alpha(bmp);

    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    size_t pos = 128;
    const size_t end = bitsPerPixel == 8 && n >= 128 + 769 && d[n - 769] == 0x0C ? n - 769 : n;
    int run = 0;
    uint8_t runVal = 0;
    for (int64_t y = 0; y < ht; ++y) {
        // Decode one line (runs may continue into the next line).
        for (int64_t i = 0; i < lineBytes; ++i) {
            if (h.encoding == 1) {
                if (run == 0) {
                    if (pos >= end) {
                        runVal = 0;
                        run = 1 << 30;  // truncated: the rest stays black
                    } else {
                        uint8_t c = d[pos++];
                        if ((c & 0xC0) == 0xC0) {
                            run = c & 0x3F;
                            runVal = pos < end ? d[pos++] : 0;
                        } else {
                            run = 1;
                            runVal = c;
                        }
                        if (run == 0) {
                            --i;
                            continue;
                        }
                    }
                }
                line[i] = runVal;
                --run;
            } else {
                line[i] = pos < end ? d[pos++] : 0;
            }
        }
        uint8_t* out = bmp.ScanLine(static_cast<int>(y));
        if (mono) {
            const int64_t k = std::min<int64_t>(bmp.RowLen(), needBpl);
            for (int64_t i = 0; i < k; ++i) out[i] = invert ? static_cast<uint8_t>(~line[i]) : line[i];
            continue;
        }
        for (int64_t x = 0; x < w; ++x) {
            int xi = static_cast<int>(x);
            if (h.bpp == 8 && h.planes >= 3) {
                Put(out, xi, line[x], line[h.bpl + x], line[2 * h.bpl + x]);
                if (alpha) alpha->ScanLine(static_cast<int>(y))[x] = line[3 * h.bpl + x];
            } else {
                int idx = 0;
                if (h.planes == 1) {
                    const int perByte = 8 / h.bpp;
                    const uint8_t b = line[x / perByte];
                    const int shift = 8 - h.bpp * (1 + static_cast<int>(x % perByte));
                    idx = (b >> shift) & ((1 << h.bpp) - 1);
                } else {
                    for (int p = 0; p < h.planes; ++p)
                        idx |= ((line[p * h.bpl + x / 8] >> (7 - x % 8)) & 1) << p;
                }
                if (idx >= palCount) idx = 0;
                Put(out, xi, pal[idx * 3], pal[idx * 3 + 1], pal[idx * 3 + 2]);
            }
        }
    }
    Finish(ctx, bmp, count, h.hdpi > 0 && h.hdpi < 10000 ? h.hdpi : 0, h.vdpi > 0 && h.vdpi < 10000 ? h.vdpi : 0,
           h.bpp, h.planes);
    return true;
}

void rleLine(Writer& w, const uint8_t* p, int len) {
    int i = 0;
    while (i < len) {
        int j = i + 1;
        while (j < len && j - i < 63 && p[j] == p[i]) ++j;
        const int run = j - i;
        if (run > 1 || (p[i] & 0xC0) == 0xC0) {
            w.u8(0xC0 | run);
            w.u8(p[i]);
        } else {
            w.u8(p[i]);
        }
        i = j;
    }
}

bool writePcx(TIEWriteContext& ctx, Writer& w) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src || src->Width() > 65535 || src->Height() > 65535) return false;
    const int width = src->Width(), height = src->Height();
    const bool mono = src->PixelFormat() == ie1g;
    const int planes = mono ? 1 : 3;
    int bpl = mono ? (width + 7) / 8 : width;
    bpl += bpl & 1;
    const size_t start = w.size();
    w.sink.Expect(128 + size_t(bpl) * planes * size_t(height));
    w.u8(10);
    w.u8(5);
    w.u8(1);
    w.u8(mono ? 1 : 8);
    w.le16(0);
    w.le16(0);
    w.le16(width - 1);
    w.le16(height - 1);
    const int dx = ctx.Params && ctx.Params->DpiX > 0 ? ctx.Params->DpiX : 300;
    const int dy = ctx.Params && ctx.Params->DpiY > 0 ? ctx.Params->DpiY : 300;
    w.le16(std::min(dx, 65535));
    w.le16(std::min(dy, 65535));
    // EGA palette: black and white for a 1-bit picture.
    uint8_t ega[48] = {};
    if (mono) ega[3] = ega[4] = ega[5] = 255;
    w.bytes(ega, 48);
    w.u8(0);
    w.u8(planes);
    w.le16(bpl);
    w.le16(1);
    w.le16(0);
    w.le16(0);
    w.zeros(54);
    if (w.size() - start != 128) return false;
    std::vector<uint8_t> line(static_cast<size_t>(bpl) * planes);
    for (int y = 0; y < height; ++y) {
        IEReportRow(ctx, y, height);
        const uint8_t* row = src->ScanLine(y);
        std::fill(line.begin(), line.end(), 0);
        if (mono) {
            std::memcpy(line.data(), row, static_cast<size_t>((width + 7) / 8));
        } else {
            for (int x = 0; x < width; ++x) {
                line[x] = row[x * 3 + 2];
                line[bpl + x] = row[x * 3 + 1];
                line[2 * bpl + x] = row[x * 3];
            }
        }
        for (int p = 0; p < planes; ++p) rleLine(w, line.data() + p * bpl, bpl);
    }
    return true;
}

constexpr uint32_t DcxMagic = 0x3ADE68B1;

}  // namespace

bool TestPCX(const uint8_t* d, size_t n) {
    PcxHeader h;
    return parseHeader(d, n, h);
}

bool ReadPCX(TIEReadContext& ctx, TIEBitmap& bmp) { return readPcx(ctx, ctx.Data, ctx.Size, bmp, 1); }

bool WritePCX(TIEWriteContext& ctx) {
    if (!ctx.Out) return false;
    Writer w(ctx);
    return writePcx(ctx, w) && w.finish();
}

bool TestDCX(const uint8_t* d, size_t n) {
    Reader r(d, n);
    return n >= 8 && r.le32() == DcxMagic;
}

bool ReadDCX(TIEReadContext& ctx, TIEBitmap& bmp) {
    Reader r(ctx.Data, ctx.Size);
    if (r.le32() != DcxMagic) return false;
    std::vector<uint32_t> offsets;
    for (int i = 0; i < 1023 && r.has(4); ++i) {
        uint32_t off = r.le32();
        if (off == 0) break;
        if (off < 8 || off >= ctx.Size) return false;
        offsets.push_back(off);
    }
    const int index = ImageIndex(ctx);
    if (ctx.Params) ctx.Params->ImageCount = static_cast<int>(offsets.size());
    if (offsets.empty() || index >= static_cast<int>(offsets.size())) return false;
    const uint32_t off = offsets[index];
    // The page ends where the next one starts (when that is further on), else at the file's end.
    size_t end = ctx.Size;
    for (uint32_t o : offsets)
        if (o > off && o < end) end = o;
    return readPcx(ctx, ctx.Data + off, end - off, bmp, static_cast<int>(offsets.size()));
}

bool WriteDCX(TIEWriteContext& ctx) {
    if (!ctx.Out) return false;
    std::vector<uint8_t> page;
    {
        Writer pw(page);
        if (!writePcx(ctx, pw)) return false;
    }
    Writer w(ctx);
    w.le32(DcxMagic);
    w.le32(4 + 1024 * 4);
    w.zeros(1023 * 4);
    w.bytes(page.data(), page.size());
    return w.finish();
}
