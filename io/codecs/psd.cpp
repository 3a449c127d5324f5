// Adobe Photoshop PSD and PSB: the merged composite image (raw or PackBits RLE; 1, 8, 16 and
// 32 bits; bitmap, grey, duotone, indexed, RGB, CMYK, multichannel, Lab); the first extra
// channel is the composite's transparency. Writer: the flattened RGB picture (PSB when a side
// exceeds 30000), RLE, with the resolution resource.
#include <cmath>

#include "io/codecs/more_codecs.h"

using namespace morecodecs;

namespace {

enum { modeBitmap = 0, modeGrey = 1, modeIndexed = 2, modeRGB = 3, modeCMYK = 4, modeMulti = 7, modeDuotone = 8, modeLab = 9 };

// PackBits: decodes into dst (dstLen bytes) from src; missing bytes stay 0.
void unpackBits(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
    size_t i = 0, o = 0;
    while (o < dstLen && i < srcLen) {
        const int8_t c = static_cast<int8_t>(src[i++]);
        if (c >= 0) {
            size_t k = static_cast<size_t>(c) + 1;
            k = std::min({k, dstLen - o, srcLen - i});
            std::memcpy(dst + o, src + i, k);
            o += k;
            i += k;
        } else if (c != -128) {
            const size_t k = std::min<size_t>(static_cast<size_t>(1 - c), dstLen - o);
            if (i >= srcLen) break;
            std::memset(dst + o, src[i++], k);
            o += k;
        }
    }
}

void packBits(Writer& w, const uint8_t* p, int len) {
    int i = 0;
    while (i < len) {
        int run = 1;
        while (i + run < len && run < 128 && p[i + run] == p[i]) ++run;
        if (run >= 2) {
            w.u8(static_cast<uint8_t>(1 - run));
            w.u8(p[i]);
            i += run;
            continue;
        }
        int lit = 1;
        while (i + lit < len && lit < 128 && !(i + lit + 1 < len && p[i + lit] == p[i + lit + 1])) ++lit;
        w.u8(static_cast<uint8_t>(lit - 1));
        w.bytes(p + i, static_cast<size_t>(lit));
        i += lit;
    }
}

uint8_t labToSrgb(double v) {
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

void labToRgb(uint8_t L8, uint8_t a8, uint8_t b8, uint8_t& r, uint8_t& g, uint8_t& b) {
    const double L = L8 * 100.0 / 255.0, A = a8 - 128.0, B = b8 - 128.0;
    const double fy = (L + 16.0) / 116.0, fx = fy + A / 500.0, fz = fy - B / 200.0;
    auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
    const double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
    r = labToSrgb(3.2406 * X - 1.5372 * Y - 0.4986 * Z);
    g = labToSrgb(-0.9689 * X + 1.8758 * Y + 0.0415 * Z);
    b = labToSrgb(0.0557 * X - 0.2040 * Y + 1.0570 * Z);
}

}  // namespace

bool TestPSD(const uint8_t* d, size_t n) {
    return d && n >= 26 && std::memcmp(d, "8BPS", 4) == 0 && d[4] == 0 && (d[5] == 1 || d[5] == 2);
}

bool ReadPSD(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestPSD(ctx.Data, ctx.Size)) return false;
    Reader r(ctx.Data, ctx.Size);
    r.skip(4);
    const bool psb = r.be16() == 2;
    r.skip(6);
    const int channels = r.be16();
    const int64_t h = r.be32(), w = r.be32();
    const int depth = r.be16(), mode = r.be16();
    if (!r.ok || channels < 1 || channels > 56) return false;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return false;
    if ((depth == 1) != (mode == modeBitmap)) return false;
    // Colour mode data (the palette of indexed pictures).
    const uint32_t cmLen = r.be32();
    const uint8_t* cm = r.take(cmLen);
    if (!r.ok) return false;
    // Image resources: the resolution.
    const uint32_t resLen = r.be32();
    const size_t resStart = r.pos;
    if (!r.skip(resLen)) return false;
    int dpiX = 0, dpiY = 0;
    {
        Reader rr(ctx.Data + resStart, resLen);
        while (rr.has(12)) {
            if (rr.be32() != 0x3842494D) break;  // "8BIM"
            const int id = rr.be16();
            const int nameLen = rr.u8();
            rr.skip(static_cast<size_t>(nameLen + ((nameLen + 1) & 1 ? 1 : 0)));
            const uint32_t len = rr.be32();
            if (!rr.ok || !rr.has(len)) break;
            if (id == 0x03ED && len >= 16) {
                Reader v(ctx.Data + resStart + rr.pos, len);
                const double hx = v.be32() / 65536.0;
                const int hu = v.be16();
                v.be16();
                const double vy = v.be32() / 65536.0;
                const int vu = v.be16();
                dpiX = static_cast<int>(std::lround(hu == 2 ? hx * 2.54 : hx));
                dpiY = static_cast<int>(std::lround(vu == 2 ? vy * 2.54 : vy));
                if (dpiX <= 0 || dpiX > 100000) dpiX = 0;
                if (dpiY <= 0 || dpiY > 100000) dpiY = 0;
            }
            rr.skip(len + (len & 1));
        }
    }
    // Layer and mask information: skipped; the merged image follows.
    const uint64_t lmLen = psb ? r.be64() : r.be32();
    if (!r.ok || lmLen > r.left()) return false;
    r.skip(static_cast<size_t>(lmLen));
    const int compression = r.be16();
    if (!r.ok || (compression != 0 && compression != 1)) return false;

    int colourChannels;
    switch (mode) {
        case modeBitmap:
        case modeGrey:
        case modeDuotone:
        case modeIndexed: colourChannels = 1; break;
        case modeRGB:
        case modeLab: colourChannels = 3; break;
        case modeCMYK: colourChannels = 4; break;
        case modeMulti: colourChannels = channels >= 3 ? std::min(channels, 4) : 1; break;
        default: return false;
    }
    if (channels < colourChannels) return false;
    if (mode == modeIndexed && (!cm || cmLen < 768)) return false;
    const bool hasAlpha = mode != modeBitmap && mode != modeMulti && channels > colourChannels;
    const int used = colourChannels + (hasAlpha ? 1 : 0);
    const int64_t rowBytes = (w * depth + 7) / 8;
    const double perPixel = static_cast<double>(rowBytes) / static_cast<double>(std::max<int64_t>(w, 1));
    if (!SizeOk(w, h)) return false;
    if (!SizeFits(w, h, r.left(), compression == 0 ? perPixel * channels : perPixel * channels * 2.0 / 128.0))
        return false;
    if (compression == 1 && static_cast<double>(h) * channels * (psb ? 4 : 2) > static_cast<double>(r.left()))
        return false;

    // Raw 8-bit RGB planes go straight from the file into the picture, without a decoded copy.
    if (compression == 0 && depth == 8 && mode == modeRGB && colourChannels == 3 &&
        r.left() / static_cast<size_t>(used) >= static_cast<size_t>(rowBytes * h)) {
        if (!Alloc(bmp, w, h, ie24RGB)) return false;
        TIEBitmap* alpha = hasAlpha ? Alpha(bmp) : nullptr;
        const size_t plane = static_cast<size_t>(rowBytes * h);
        const uint8_t* planeR = ctx.Data + r.pos;
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* row = bmp.ScanLine(static_cast<int>(y));
            const uint8_t* pr = planeR + y * rowBytes;
            const uint8_t* pg = pr + plane;
            const uint8_t* pb = pg + plane;
            for (int64_t x = 0; x < w; ++x, row += 3) {
                row[0] = pb[x];
                row[1] = pg[x];
                row[2] = pr[x];
            }
            if (alpha) std::memcpy(alpha->ScanLine(static_cast<int>(y)), pb + plane, static_cast<size_t>(w));
        }
        Finish(ctx, bmp, 1, dpiX, dpiY, depth, used);
        return true;
    }
    // Channel planes, decoded.
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(used));
    try {
        for (auto& p : planes) p.assign(static_cast<size_t>(rowBytes * h), 0);
    } catch (...) {
        return false;
    }
    if (compression == 0) {
        for (int c = 0; c < used; ++c) {
            const size_t k = std::min<size_t>(static_cast<size_t>(rowBytes * h), r.left());
            if (k) std::memcpy(planes[c].data(), ctx.Data + r.pos, k);
            r.skip(k);
        }
    } else {
        const size_t tableEntries = static_cast<size_t>(channels) * static_cast<size_t>(h);
        const size_t tablePos = r.pos;
        r.skip(tableEntries * (psb ? 4 : 2));
        size_t pos = r.pos;
        Reader t(ctx.Data, ctx.Size);
        t.seek(tablePos);
        for (int c = 0; c < used; ++c) {
            for (int64_t y = 0; y < h; ++y) {
                const size_t len = psb ? t.be32() : t.be16();
                const size_t avail = pos < ctx.Size ? ctx.Size - pos : 0;
                const size_t k = std::min(len, avail);
                unpackBits(ctx.Data + pos, k, planes[c].data() + y * rowBytes, static_cast<size_t>(rowBytes));
                pos += k;
            }
        }
    }

    const bool mono = mode == modeBitmap;
    if (!Alloc(bmp, w, h, mono ? ie1g : ie24RGB)) return false;
    TIEBitmap* alpha = hasAlpha ? Alpha(bmp) : nullptr;
    auto sample = [&](int c, int64_t i) -> uint8_t {
        const uint8_t* p = planes[c].data();
        if (depth == 8) return p[i];
        if (depth == 16) return p[i * 2];
        float f;
        const uint32_t v = static_cast<uint32_t>(p[i * 4]) << 24 | p[i * 4 + 1] << 16 | p[i * 4 + 2] << 8 | p[i * 4 + 3];
        std::memcpy(&f, &v, 4);
        if (!(f > 0.0f)) return 0;
        if (f >= 1.0f) return 255;
        return labToSrgb(f);  // 32-bit composites are linear
    };
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(static_cast<int>(y));
        if (mono) {  // 1 = black in Photoshop bitmaps
            const uint8_t* s = planes[0].data() + y * rowBytes;
            for (int64_t i = 0; i < rowBytes && i < bmp.RowLen(); ++i) row[i] = static_cast<uint8_t>(~s[i]);
            continue;
        }
        uint8_t* arow = alpha ? alpha->ScanLine(static_cast<int>(y)) : nullptr;
        for (int64_t x = 0; x < w; ++x) {
            const int64_t i = y * w + x;
            uint8_t R, G, B;
            switch (mode) {
                case modeIndexed: {
                    const uint8_t k = sample(0, i);
                    R = cm[k];
                    G = cm[256 + k];
                    B = cm[512 + k];
                    break;
                }
                case modeRGB: R = sample(0, i), G = sample(1, i), B = sample(2, i); break;
                case modeLab: labToRgb(sample(0, i), sample(1, i), sample(2, i), R, G, B); break;
                case modeCMYK:
                case modeMulti:
                    if (colourChannels >= 3) {  // stored inverted: 255 = no ink
                        const int k = colourChannels == 4 ? sample(3, i) : 255;
                        R = static_cast<uint8_t>(sample(0, i) * k / 255);
                        G = static_cast<uint8_t>(sample(1, i) * k / 255);
                        B = static_cast<uint8_t>(sample(2, i) * k / 255);
                        break;
                    }
                    [[fallthrough]];
                default: R = G = B = sample(0, i); break;
            }
            Put(row, static_cast<int>(x), R, G, B);
            if (arow) arow[x] = sample(colourChannels, i);
        }
    }
    Finish(ctx, bmp, 1, dpiX, dpiY, depth, used);
    return true;
}

bool WritePSD(TIEWriteContext& ctx) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src) return false;
    const int width = src->Width(), height = src->Height();
    const bool psb = width > 30000 || height > 30000;
    const TIEBitmap* alpha = SourceAlpha(*src);
    if (AlphaOpaque(alpha)) alpha = nullptr;
    const int channels = alpha ? 4 : 3;
    Writer w(ctx);
    w.str("8BPS");
    w.be16(psb ? 2 : 1);
    w.zeros(6);
    w.be16(channels);
    w.be32(static_cast<uint32_t>(height));
    w.be32(static_cast<uint32_t>(width));
    w.be16(8);
    w.be16(modeRGB);
    w.be32(0);  // colour mode data
    // Image resources: resolution (pixels per inch, 16.16 fixed).
    const int dx = ctx.Params && ctx.Params->DpiX > 0 ? ctx.Params->DpiX : 300;
    const int dy = ctx.Params && ctx.Params->DpiY > 0 ? ctx.Params->DpiY : 300;
    w.be32(28);
    w.str("8BIM");
    w.be16(0x03ED);
    w.be16(0);  // empty name, padded
    w.be32(16);
    w.be32(static_cast<uint32_t>(dx) << 16);
    w.be16(1);
    w.be16(1);
    w.be32(static_cast<uint32_t>(dy) << 16);
    w.be16(1);
    w.be16(1);
    // Layer and mask information: none.
    if (psb) {
        w.be32(0);
        w.be32(0);
    } else {
        w.be32(0);
    }
    w.be16(1);  // RLE
    // The byte counts of every row of every channel come first: their place is kept and filled
    // in once the rows are written.
    const size_t rows = static_cast<size_t>(channels) * height;
    const size_t countsAt = w.size();
    w.zeros(rows * (psb ? 4 : 2));
    w.sink.Expect(rows * size_t(width));
    std::vector<uint32_t> counts;
    counts.reserve(rows);
    std::vector<uint8_t> line(static_cast<size_t>(width));
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = src->ScanLine(y);
            if (c == 3) {
                std::memcpy(line.data(), alpha->ScanLine(y), static_cast<size_t>(width));
            } else {
                for (int x = 0; x < width; ++x) {
                    uint8_t rgb[3];
                    RGBAt(*src, row, x, rgb[0], rgb[1], rgb[2]);
                    line[x] = rgb[c];
                }
            }
            const size_t before = w.size();
            packBits(w, line.data(), width);
            counts.push_back(static_cast<uint32_t>(w.size() - before));
            IEReportRow(ctx, int64_t(c) * height + y, int64_t(rows));
        }
    }
    std::vector<uint8_t> table;
    table.reserve(rows * 4);
    for (uint32_t k : counts) {
        if (psb) table.push_back(uint8_t(k >> 24)), table.push_back(uint8_t(k >> 16));
        table.push_back(uint8_t(k >> 8));
        table.push_back(uint8_t(k));
    }
    w.sink.Patch(countsAt, table.data(), table.size());
    return w.finish();
}
