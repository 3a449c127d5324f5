// Wireless Bitmap (WAP WBMP type 0): 1 bit per pixel, 1 = white, rows padded to whole bytes,
// sizes as multi-byte integers. Any picture is written as 1-bit (threshold at mid grey).
#include "io/codecs/more_codecs.h"

using namespace morecodecs;

namespace {

bool multiByte(Reader& r, int64_t& v) {
    v = 0;
    for (int i = 0; i < 5; ++i) {
        const uint8_t c = r.u8();
        if (!r.ok) return false;
        v = v << 7 | (c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return false;
}

bool header(const uint8_t* d, size_t n, int64_t& w, int64_t& h, size_t& dataPos) {
    Reader r(d, n);
    if (r.u8() != 0 || !r.ok) return false;  // type 0
    const uint8_t fix = r.u8();
    if (!r.ok || (fix & 0x9F)) return false;  // no extension headers
    if (!multiByte(r, w) || !multiByte(r, h)) return false;
    dataPos = r.pos;
    return w > 0 && h > 0;
}

void putMulti(Writer& w, uint32_t v) {
    uint8_t buf[5];
    int k = 0;
    do {
        buf[k++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (k > 1) w.u8(buf[--k] | 0x80);
    w.u8(buf[0]);
}

}  // namespace

bool TestWBMP(const uint8_t* d, size_t n) {
    int64_t w, h;
    size_t pos;
    if (!header(d, n, w, h, pos) || !SizeOk(w, h)) return false;
    return n - pos == static_cast<size_t>((w + 7) / 8 * h);
}

bool ReadWBMP(TIEReadContext& ctx, TIEBitmap& bmp) {
    int64_t w, h;
    size_t pos;
    if (!header(ctx.Data, ctx.Size, w, h, pos)) return false;
    const int64_t bytes = (w + 7) / 8;
    if (!SizeOk(w, h) || static_cast<double>(bytes) * static_cast<double>(h) > static_cast<double>(ctx.Size - pos))
        return false;
    if (!Alloc(bmp, w, h, ie1g)) return false;
    for (int y = 0; y < h; ++y) {
        std::memcpy(bmp.ScanLine(y), ctx.Data + pos, static_cast<size_t>(bytes));
        pos += static_cast<size_t>(bytes);
    }
    Finish(ctx, bmp, 1, 0, 0, 1, 1);
    return true;
}

bool WriteWBMP(TIEWriteContext& ctx) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src) return false;
    const int width = src->Width(), height = src->Height();
    Writer w(ctx);
    w.u8(0);
    w.u8(0);
    putMulti(w, static_cast<uint32_t>(width));
    putMulti(w, static_cast<uint32_t>(height));
    const int bytes = (width + 7) / 8;
    std::vector<uint8_t> line(static_cast<size_t>(bytes));
    w.sink.Expect(size_t(bytes) * size_t(height));
    for (int y = 0; y < height; ++y) {
        IEReportRow(ctx, y, height);
        const uint8_t* row = src->ScanLine(y);
        if (src->PixelFormat() == ie1g) {
            std::memcpy(line.data(), row, static_cast<size_t>(bytes));
        } else {
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < width; ++x) {
                const int lum = (row[x * 3 + 2] * 299 + row[x * 3 + 1] * 587 + row[x * 3] * 114) / 1000;
                if (lum >= 128) Put1(line.data(), x, true);
            }
        }
        if (width & 7) line[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
        w.bytes(line.data(), line.size());
    }
    return w.finish();
}
