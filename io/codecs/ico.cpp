// Windows icon (ICO) and cursor (CUR): every image of the directory by ImageIndex, BMP entries
// of 1/4/8/16/24/32 bits with their AND mask, PNG-compressed entries (libpng). Writer: one icon
// image, 32-bit BMP with mask up to 256 x 256, PNG-compressed beyond.
#include <png.h>

#include "io/codecs/more_codecs.h"

using namespace morecodecs;

namespace {

struct Entry {
    int w, h;
    uint32_t size, offset;
};

bool directory(const uint8_t* d, size_t n, int type, std::vector<Entry>& out) {
    Reader r(d, n);
    if (r.le16() != 0 || r.le16() != type) return false;
    const int count = r.le16();
    if (!r.ok || count == 0) return false;
    if (!r.has(static_cast<size_t>(count) * 16)) return false;
    for (int i = 0; i < count; ++i) {
        Entry e;
        e.w = r.u8();
        e.h = r.u8();
        r.skip(6);
        e.size = r.le32();
        e.offset = r.le32();
        if (e.w == 0) e.w = 256;
        if (e.h == 0) e.h = 256;
        out.push_back(e);
    }
    return r.ok;
}

bool isPng(const uint8_t* d, size_t n) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    return n >= 8 && std::memcmp(d, sig, 8) == 0;
}

bool readPng(const uint8_t* d, size_t n, TIEBitmap& bmp) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, d, n)) return false;
    img.format = PNG_FORMAT_BGRA;
    const int64_t w = img.width, h = img.height;
    // A PNG of w x h needs at least a few bytes per row even when deflated maximally.
    if (!SizeFits(w, h, n * 1032, 1.0) || !Alloc(bmp, w, h, ie24RGB)) {
        png_image_free(&img);
        return false;
    }
    std::vector<uint8_t> buf;
    try {
        buf.resize(static_cast<size_t>(w * h * 4));
    } catch (...) {
        png_image_free(&img);
        return false;
    }
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    TIEBitmap* alpha = Alpha(bmp);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        const uint8_t* s = &buf[static_cast<size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x) {
            row[x * 3] = s[x * 4];
            row[x * 3 + 1] = s[x * 4 + 1];
            row[x * 3 + 2] = s[x * 4 + 2];
            if (arow) arow[x] = s[x * 4 + 3];
        }
    }
    if (AlphaOpaque(alpha)) bmp.RemoveAlphaChannel();
    return true;
}

bool readDib(const uint8_t* d, size_t n, TIEBitmap& bmp, int& bitsOut) {
    Reader r(d, n);
    const uint32_t hsize = r.le32();
    if (!r.ok || hsize < 40 || hsize > n) return false;
    const int32_t w = static_cast<int32_t>(r.le32());
    int32_t h2 = static_cast<int32_t>(r.le32());
    r.le16();
    const int bits = r.le16();
    const uint32_t compression = r.le32();
    r.skip(12);
    uint32_t clrUsed = r.le32();
    if (!r.ok || w <= 0 || h2 == 0) return false;
    if (h2 < 0) h2 = -h2;  // never seen in icons; treat as bottom-up anyway
    const int64_t h = h2 / 2 > 0 ? h2 / 2 : h2;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (compression != 0 && compression != 3) return false;
    bitsOut = bits;
    // Palette.
    size_t pos = hsize;
    if (compression == 3 && hsize == 40) pos += 12;  // bit-field masks after the short header
    uint8_t pal[256 * 3] = {};
    int palCount = 0;
    if (bits <= 8) {
        palCount = clrUsed && clrUsed <= (1u << bits) ? static_cast<int>(clrUsed) : 1 << bits;
        if (pos > n || (n - pos) / 4 < static_cast<size_t>(palCount)) return false;
        for (int i = 0; i < palCount; ++i) {
            pal[i * 3] = d[pos + i * 4 + 2];
            pal[i * 3 + 1] = d[pos + i * 4 + 1];
            pal[i * 3 + 2] = d[pos + i * 4];
        }
        pos += static_cast<size_t>(palCount) * 4;
    }
    const int64_t stride = IERowLen(w, bits), maskStride = IERowLen(w, 1);
    if (pos > n || !SizeOk(w, h) || static_cast<double>(stride) * h > static_cast<double>(n - pos)) return false;
    const bool maskComplete = static_cast<double>(n - pos) >= static_cast<double>(stride * h + maskStride * h);
    // A 1-bit black-and-white image with nothing transparent stays 1-bit.
    bool invert = false;
    bool bw = bits == 1 && palCount == 2 && BlackWhite(pal, pal + 3, invert);
    const uint8_t* xorData = d + pos;
    const uint8_t* maskData = xorData + stride * h;
    auto maskBit = [&](int64_t y, int x) -> bool {  // true = transparent
        if (!maskComplete) return false;
        const uint8_t* m = maskData + (h - 1 - y) * maskStride;
        return (m[x >> 3] >> (7 - (x & 7))) & 1;
    };
    if (bw) {
        for (int64_t y = 0; y < h && bw; ++y)
            for (int x = 0; x < w; ++x)
                if (maskBit(y, x)) {
                    bw = false;
                    break;
                }
    }
    if (!Alloc(bmp, w, h, bw ? ie1g : ie24RGB)) return false;
    if (bw) {
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t* s = xorData + (h - 1 - y) * stride;
            uint8_t* row = bmp.ScanLine(static_cast<int>(y));
            for (int64_t i = 0; i < (w + 7) / 8; ++i) row[i] = invert ? static_cast<uint8_t>(~s[i]) : s[i];
        }
        return true;
    }
    TIEBitmap* alpha = Alpha(bmp);
    bool alphaFromBytes = false;
    if (bits == 32) {
        for (int64_t y = 0; y < h && !alphaFromBytes; ++y) {
            const uint8_t* s = xorData + y * stride;
            for (int x = 0; x < w; ++x)
                if (s[x * 4 + 3]) {
                    alphaFromBytes = true;
                    break;
                }
        }
    }
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* s = xorData + (h - 1 - y) * stride;
        uint8_t* row = bmp.ScanLine(static_cast<int>(y));
        uint8_t* arow = alpha ? alpha->ScanLine(static_cast<int>(y)) : nullptr;
        for (int x = 0; x < w; ++x) {
            uint8_t r = 0, g = 0, b = 0, a = 255;
            if (bits <= 8) {
                const int perByte = 8 / bits;
                const int idx = (s[x / perByte] >> (8 - bits * (1 + x % perByte))) & ((1 << bits) - 1);
                if (idx < palCount) {
                    r = pal[idx * 3];
                    g = pal[idx * 3 + 1];
                    b = pal[idx * 3 + 2];
                }
            } else if (bits == 16) {
                const unsigned v = s[x * 2] | s[x * 2 + 1] << 8;
                r = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
                g = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
                b = static_cast<uint8_t>((v & 31) * 255 / 31);
            } else {
                const int step = bits / 8;
                b = s[x * step];
                g = s[x * step + 1];
                r = s[x * step + 2];
                if (bits == 32 && alphaFromBytes) a = s[x * 4 + 3];
            }
            if (!alphaFromBytes && maskBit(y, x)) a = 0;
            Put(row, x, r, g, b);
            if (arow) arow[x] = a;
        }
    }
    if (AlphaOpaque(alpha)) bmp.RemoveAlphaChannel();
    return true;
}

bool readIcon(TIEReadContext& ctx, TIEBitmap& bmp, int type) {
    std::vector<Entry> entries;
    if (!directory(ctx.Data, ctx.Size, type, entries)) return false;
    const int index = ImageIndex(ctx);
    if (ctx.Params) ctx.Params->ImageCount = static_cast<int>(entries.size());
    if (index >= static_cast<int>(entries.size())) return false;
    const Entry& e = entries[index];
    if (e.offset >= ctx.Size) return false;
    // Trust the data over the directory's size field when the latter overruns the file.
    size_t len = ctx.Size - e.offset;
    if (e.size >= 40 && e.size < len) len = e.size;
    const uint8_t* d = ctx.Data + e.offset;
    int bits = 32;
    bool ok;
    try {
        ok = isPng(d, len) ? readPng(d, len, bmp) : readDib(d, len, bmp, bits);
    } catch (...) {
        ok = false;
    }
    if (!ok) return false;
    Finish(ctx, bmp, static_cast<int>(entries.size()), 0, 0, bmp.PixelFormat() == ie1g ? 1 : 8,
           bmp.PixelFormat() == ie1g ? 1 : (bmp.HasAlphaChannel() ? 4 : 3));
    return true;
}

bool testIcon(const uint8_t* d, size_t n, int type) {
    std::vector<Entry> entries;
    if (!directory(d, n, type, entries)) return false;
    for (const Entry& e : entries)
        if (e.offset < 6 + 16 * entries.size()) return false;
    return true;
}

}  // namespace

bool TestICO(const uint8_t* d, size_t n) { return testIcon(d, n, 1); }
bool TestCUR(const uint8_t* d, size_t n) { return testIcon(d, n, 2); }
bool ReadICO(TIEReadContext& ctx, TIEBitmap& bmp) { return readIcon(ctx, bmp, 1); }
bool ReadCUR(TIEReadContext& ctx, TIEBitmap& bmp) { return readIcon(ctx, bmp, 2); }

bool WriteICO(TIEWriteContext& ctx) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src || src->Width() > 65535 || src->Height() > 65535) return false;
    const int w = src->Width(), h = src->Height();
    const TIEBitmap* alpha = SourceAlpha(*src);
    std::vector<uint8_t> image;
    Writer iw(image);
    if (w <= 256 && h <= 256) {
        iw.sink.Expect(40 + (size_t(w) * 4 + size_t((w + 31) / 32) * 4) * size_t(h));
        iw.le32(40);
        iw.le32(static_cast<uint32_t>(w));
        iw.le32(static_cast<uint32_t>(h * 2));
        iw.le16(1);
        iw.le16(32);
        iw.le32(0);
        iw.le32(0);
        iw.zeros(16);
        for (int y = h - 1; y >= 0; --y) {
            const uint8_t* row = src->ScanLine(y);
            PutBGRARow(iw, *src, row, alpha ? alpha->ScanLine(y) : nullptr, w);
        }
        const int64_t maskStride = IERowLen(w, 1);
        for (int y = h - 1; y >= 0; --y) {
            std::vector<uint8_t> m(static_cast<size_t>(maskStride), 0);
            const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
            for (int x = 0; arow && x < w; ++x)
                if (arow[x] == 0) Put1(m.data(), x, true);
            iw.bytes(m.data(), m.size());
        }
    } else {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = static_cast<png_uint_32>(w);
        img.height = static_cast<png_uint_32>(h);
        img.format = PNG_FORMAT_BGRA;
        std::vector<uint8_t> buf(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = src->ScanLine(y);
            const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
            uint8_t* o = &buf[static_cast<size_t>(y) * w * 4];
            for (int x = 0; x < w; ++x) {
                RGBAt(*src, row, x, o[x * 4 + 2], o[x * 4 + 1], o[x * 4]);
                o[x * 4 + 3] = arow ? arow[x] : 255;
            }
        }
        // One compression pass into a buffer of the largest size the encoder can produce (asking
        // for the size first would compress the whole picture twice).
        png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(img);
        image.resize(size);
        if (!png_image_write_to_memory(&img, image.data(), &size, 0, buf.data(), 0, nullptr)) return false;
        image.resize(size);
    }
    Writer w2(ctx);
    w2.le16(0);
    w2.le16(1);
    w2.le16(1);
    w2.u8(w >= 256 ? 0 : w);
    w2.u8(h >= 256 ? 0 : h);
    w2.u8(0);
    w2.u8(0);
    w2.le16(1);
    w2.le16(32);
    w2.le32(static_cast<uint32_t>(image.size()));
    w2.le32(22);
    w2.bytes(image.data(), image.size());
    return w2.finish();
}
