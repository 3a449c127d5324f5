// The codecs registered by RegisterMoreCodecs (every format beyond TIFF, GIF, JPEG, BMP and PNG),
// their entry points for tests and fuzzers, and the small byte and pixel helpers they share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/codecs/codec.h"
#include "io/codecs/write_sink.h"

// A folder to look for the codec modules in after the installed one (lib/tessaro/ beside the
// executable's folder). Only programs that run from the build tree call it.
void IEAddCodecModuleFolder(const std::string& folder);

// --- entry points (each null-safe on the data, never throwing) ---
bool ReadPCX(TIEReadContext& ctx, TIEBitmap& bmp);
bool WritePCX(TIEWriteContext& ctx);
bool TestPCX(const uint8_t* d, size_t n);
bool ReadDCX(TIEReadContext& ctx, TIEBitmap& bmp);
bool WriteDCX(TIEWriteContext& ctx);
bool TestDCX(const uint8_t* d, size_t n);
bool ReadTGA(TIEReadContext& ctx, TIEBitmap& bmp);
bool WriteTGA(TIEWriteContext& ctx);
bool TestTGA(const uint8_t* d, size_t n);
bool ReadPXM(TIEReadContext& ctx, TIEBitmap& bmp);
bool WritePXM(TIEWriteContext& ctx);
bool TestPXM(const uint8_t* d, size_t n);
bool ReadWBMP(TIEReadContext& ctx, TIEBitmap& bmp);
bool WriteWBMP(TIEWriteContext& ctx);
bool TestWBMP(const uint8_t* d, size_t n);
bool ReadICO(TIEReadContext& ctx, TIEBitmap& bmp);
bool WriteICO(TIEWriteContext& ctx);
bool TestICO(const uint8_t* d, size_t n);
bool ReadCUR(TIEReadContext& ctx, TIEBitmap& bmp);
bool TestCUR(const uint8_t* d, size_t n);
bool ReadPSD(TIEReadContext& ctx, TIEBitmap& bmp);
bool WritePSD(TIEWriteContext& ctx);
bool TestPSD(const uint8_t* d, size_t n);
bool ReadDDS(TIEReadContext& ctx, TIEBitmap& bmp);
bool WriteDDS(TIEWriteContext& ctx);
bool TestDDS(const uint8_t* d, size_t n);
bool TestEMF(const uint8_t* d, size_t n);
bool TestWMF(const uint8_t* d, size_t n);
// Library codecs; compiled only with their library (TESSARO_HAVE_*).
bool ReadEMF(TIEReadContext& ctx, TIEBitmap& bmp);  // drawn with cairo
bool ReadWMF(TIEReadContext& ctx, TIEBitmap& bmp);
bool ReadDICOM(TIEReadContext& ctx, TIEBitmap& bmp);
bool WriteDICOM(TIEWriteContext& ctx);
bool TestDICOM(const uint8_t* d, size_t n);
bool ReadJP2(TIEReadContext& ctx, TIEBitmap& bmp);   // JP2 file or bare code stream
bool WriteJP2(TIEWriteContext& ctx);
bool WriteJ2K(TIEWriteContext& ctx);
bool TestJP2(const uint8_t* d, size_t n);
bool TestJ2K(const uint8_t* d, size_t n);
bool ReadRAW(TIEReadContext& ctx, TIEBitmap& bmp);
bool TestRAW(const uint8_t* d, size_t n);
bool ReadWEBP(TIEReadContext& ctx, TIEBitmap& bmp);
bool TestWEBP(const uint8_t* d, size_t n);
bool ReadHEIF(TIEReadContext& ctx, TIEBitmap& bmp);
bool TestHEIF(const uint8_t* d, size_t n);
bool ReadHDP(TIEReadContext& ctx, TIEBitmap& bmp);
bool WriteHDP(TIEWriteContext& ctx);
bool TestHDP(const uint8_t* d, size_t n);
bool WritePS(TIEWriteContext& ctx);
bool WritePDF(TIEWriteContext& ctx);
bool WriteSVG(TIEWriteContext& ctx);

namespace morecodecs {

// The size guard: a picture over 2^30 pixels (or the lower limit IEMaxImagePixels sets), or one
// whose pixels need more bytes than `available` can hold at `minBytesPerPixel`, is refused
// before anything is allocated.
constexpr int64_t MaxPixels = int64_t(1) << 30;
inline bool SizeOk(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= MaxPixels && h <= MaxPixels && w * h <= MaxPixels && IEImageSizeOK(w, h);
}
inline bool SizeFits(int64_t w, int64_t h, size_t available, double minBytesPerPixel) {
    if (!SizeOk(w, h)) return false;
    return static_cast<double>(w) * static_cast<double>(h) * minBytesPerPixel <= static_cast<double>(available) + 64.0;
}

// Allocates the reader's result (no alpha left over from an earlier picture).
inline bool Alloc(TIEBitmap& bmp, int64_t w, int64_t h, TIEPixelFormat f) {
    if (!SizeOk(w, h)) return false;
    try {
        if (!bmp.Allocate(static_cast<int>(w), static_cast<int>(h), f)) return false;
    } catch (...) {
        return false;
    }
    bmp.RemoveAlphaChannel();
    return true;
}
inline TIEBitmap* Alpha(TIEBitmap& bmp) {
    TIEBitmap* a = bmp.AlphaChannel();
    return a && a->Width() == bmp.Width() && a->Height() == bmp.Height() ? a : nullptr;
}

// Fills the parameter record after a successful read.
inline void Finish(TIEReadContext& ctx, const TIEBitmap& bmp, int imageCount = 1, int dpiX = 0, int dpiY = 0,
                   int bitsPerSample = 8, int samples = 3) {
    if (!ctx.Params) return;
    TIOParams& p = *ctx.Params;
    p.Width = p.OriginalWidth = bmp.Width();
    p.Height = p.OriginalHeight = bmp.Height();
    p.ImageCount = imageCount;
    p.DpiX = dpiX > 0 ? dpiX : 300;
    p.DpiY = dpiY > 0 ? dpiY : (dpiX > 0 ? dpiX : 300);
    p.BitsPerSample = bitsPerSample;
    p.SamplesPerPixel = samples;
}
inline int ImageIndex(const TIEReadContext& ctx) { return ctx.Params ? std::max(0, ctx.Params->ImageIndex) : 0; }

inline void Put(uint8_t* row, int x, uint8_t r, uint8_t g, uint8_t b) {
    row[x * 3] = b;
    row[x * 3 + 1] = g;
    row[x * 3 + 2] = r;
}
inline void Put1(uint8_t* row, int x, bool white) {
    if (white) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}
inline bool Get1(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Bounds-checked little- and big-endian reads over the file in memory; a read past the end
// returns 0 and clears `ok`.
struct Reader {
    const uint8_t* d;
    size_t n;
    size_t pos = 0;
    bool ok = true;
    Reader(const uint8_t* data, size_t size) : d(data), n(data ? size : 0) {}
    bool has(size_t k) const { return pos <= n && n - pos >= k; }
    bool need(size_t k) {
        if (!has(k)) ok = false;
        return ok;
    }
    uint8_t u8() { return need(1) ? d[pos++] : 0; }
    uint16_t le16() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(d[pos] | d[pos + 1] << 8);
        pos += 2;
        return v;
    }
    uint32_t le32() {
        if (!need(4)) return 0;
        uint32_t v = d[pos] | d[pos + 1] << 8 | d[pos + 2] << 16 | static_cast<uint32_t>(d[pos + 3]) << 24;
        pos += 4;
        return v;
    }
    uint16_t be16() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(d[pos] << 8 | d[pos + 1]);
        pos += 2;
        return v;
    }
    uint32_t be32() {
        if (!need(4)) return 0;
        uint32_t v = static_cast<uint32_t>(d[pos]) << 24 | d[pos + 1] << 16 | d[pos + 2] << 8 | d[pos + 3];
        pos += 4;
        return v;
    }
    uint64_t be64() {
        uint64_t hi = be32();
        return hi << 32 | be32();
    }
    const uint8_t* take(size_t k) {
        if (!need(k)) return nullptr;
        const uint8_t* p = d + pos;
        pos += k;
        return p;
    }
    bool skip(size_t k) {
        if (!need(k)) return false;
        pos += k;
        return true;
    }
    bool seek(size_t p) {
        if (p > n) return ok = false;
        pos = p;
        return true;
    }
    size_t left() const { return pos <= n ? n - pos : 0; }
};

// Little- and big-endian writes through a TIEWriteSink: into a vector, or into the file being
// saved (see TIEWriteSink). A writer ends with `return w.finish();`.
struct Writer {
    TIEWriteSink sink;
    explicit Writer(std::vector<uint8_t>& out) : sink(out) {}
    explicit Writer(TIEWriteContext& ctx) : sink(ctx) {}
    void u8(unsigned v) { sink.Put(static_cast<uint8_t>(v)); }
    void le16(unsigned v) {
        u8(v & 0xFF);
        u8(v >> 8 & 0xFF);
    }
    void le32(uint32_t v) {
        le16(v & 0xFFFF);
        le16(v >> 16);
    }
    void be16(unsigned v) {
        u8(v >> 8 & 0xFF);
        u8(v & 0xFF);
    }
    void be32(uint32_t v) {
        be16(v >> 16);
        be16(v & 0xFFFF);
    }
    void bytes(const void* p, size_t k) { sink.Write(p, k); }
    void str(const char* s) { bytes(s, std::strlen(s)); }
    void zeros(size_t k) { sink.Fill(0, k); }
    size_t size() const { return static_cast<size_t>(sink.Size()); }
    void patchLe32(size_t at, uint32_t v) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        sink.Patch(at, b, 4);
    }
    void patchBe32(size_t at, uint32_t v) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        sink.Patch(at, b, 4);
    }
    bool finish() { return sink.Finish(); }
};

// The picture a writer encodes: the bitmap itself when ie24RGB or ie1g, else a 24-bit copy in
// `tmp`. Null when there is no picture.
inline const TIEBitmap* Source(TIEWriteContext& ctx, TIEBitmap& tmp) {
    TIEBitmap* b = ctx.Bitmap;
    if (!b || !b->IsAllocated() || b->Width() <= 0 || b->Height() <= 0 || !ctx.Out) return nullptr;
    if (b->PixelFormat() == ie24RGB || b->PixelFormat() == ie1g) return b;
    try {
        tmp.SetLocation(ieMemory);
        tmp.Assign(b);
        tmp.ConvertPixelFormat(ie24RGB);
    } catch (...) {
        return nullptr;
    }
    return tmp.PixelFormat() == ie24RGB ? &tmp : nullptr;
}
// The pixel at (x, y) of a writer's source as red, green, blue.
inline void RGBAt(const TIEBitmap& b, const uint8_t* row, int x, uint8_t& r, uint8_t& g, uint8_t& bl) {
    if (b.PixelFormat() == ie1g) {
        r = g = bl = Get1(row, x) ? 255 : 0;
    } else {
        bl = row[x * 3];
        g = row[x * 3 + 1];
        r = row[x * 3 + 2];
    }
}
// Appends row `row` of a writer's source as blue, green, red, alpha bytes (alpha 255 without
// an alpha row).
inline void PutBGRARow(Writer& w, const TIEBitmap& b, const uint8_t* row, const uint8_t* arow, int width) {
    for (int x = 0; x < width; ++x) {
        uint8_t r, g, bl;
        RGBAt(b, row, x, r, g, bl);
        w.u8(bl);
        w.u8(g);
        w.u8(r);
        w.u8(arow ? arow[x] : 255);
    }
}
// The writer's alpha rows, or null when the picture has no alpha channel of its size.
inline const TIEBitmap* SourceAlpha(const TIEBitmap& b) {
    const TIEBitmap* a = b.AlphaChannelOrNull();
    return a && a->Width() == b.Width() && a->Height() == b.Height() && a->PixelFormat() == ie8g ? a : nullptr;
}
// True when every alpha value is 255 (the alpha channel carries nothing).
inline bool AlphaOpaque(const TIEBitmap* a) {
    if (!a) return true;
    for (int y = 0; y < a->Height(); ++y) {
        const uint8_t* r = a->ScanLine(y);
        for (int x = 0; x < a->Width(); ++x)
            if (r[x] != 255) return false;
    }
    return true;
}

// A two-entry palette of pure black and white: the picture becomes ie1g (`invert` when entry 0
// is white).
inline bool BlackWhite(const uint8_t* c0, const uint8_t* c1, bool& invert) {  // colours as r,g,b
    auto is = [](const uint8_t* c, uint8_t v) { return c[0] == v && c[1] == v && c[2] == v; };
    if (is(c0, 0) && is(c1, 255)) return invert = false, true;
    if (is(c0, 255) && is(c1, 0)) return invert = true, true;
    return false;
}

// A picture decoded in another process: rows of B, G, R (and alpha), top first.
struct Decoded {
    int w = 0, h = 0;
    bool alpha = false;
    std::vector<uint8_t> bgr, a;
    int imageCount = 1, dpiX = 0, dpiY = 0, bits = 8, samples = 3;
};
// Runs `decode` in a child process (a fault or hang there fails the read) and returns its result.
bool DecodeIsolated(const std::function<bool(Decoded&)>& decode, Decoded& out, int timeoutSeconds = 60);
// Moves a decoded picture into the reader's bitmap and fills the parameter record.
bool StoreDecoded(TIEReadContext& ctx, const Decoded& d, TIEBitmap& bmp);

}  // namespace morecodecs
