// PNG reader and writer over libpng.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "io/codecs/main_codecs.h"
#include "io/file_types.h"

namespace {

struct MemReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void readData(png_structp png, png_bytep out, png_size_t len) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    if (len > r->size - r->pos) png_error(png, "truncated");
    std::memcpy(out, r->data + r->pos, len);
    r->pos += len;
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Splits a row of B,G,R,A into the picture row and the alpha row.
void splitBGRA(const uint8_t* in, uint8_t* rgb, uint8_t* alpha, int w) {
    for (int x = 0; x < w; ++x, in += 4, rgb += 3) {
        rgb[0] = in[0];
        rgb[1] = in[1];
        rgb[2] = in[2];
        alpha[x] = in[3];
    }
}

// Every chunk up to IEND must fit in the data: a chunk that declares more than the file holds
// would otherwise make libpng allocate its declared length before noticing the end.
bool chunksFit(const uint8_t* d, size_t size) {
    size_t pos = 8;
    while (pos + 12 <= size) {
        const uint32_t len = uint32_t(d[pos]) << 24 | uint32_t(d[pos + 1]) << 16 | uint32_t(d[pos + 2]) << 8 | d[pos + 3];
        if (len > 0x7FFFFFFFu || len > size - pos - 12) return false;
        if (std::memcmp(d + pos + 4, "IEND", 4) == 0) return true;
        pos += 12 + size_t(len);
    }
    return pos <= size;  // the data ends on a chunk boundary (libpng reports the missing IEND)
}

bool readPNG(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!ctx.Data || ctx.Size < 8 || png_sig_cmp(ctx.Data, 0, 8) != 0) return false;
    if (!chunksFit(ctx.Data, ctx.Size)) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemReader src{ctx.Data, ctx.Size, 0};
    std::vector<uint8_t> buffer;      // whole picture for interlaced files with alpha
    std::vector<png_bytep> rows;
    std::vector<uint8_t> rowBuf;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, readData);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
    png_read_info(png, info);

    png_uint_32 w32 = 0, h32 = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &w32, &h32, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    const int w = static_cast<int>(w32), h = static_cast<int>(h32);
    const int channels = png_get_channels(png, info);
    const double bitsPerPixel = std::max(1, bitDepth * channels);
    // zlib cannot do better than about 1032:1.
    if (!IEImageSizeOK(w, h, ctx.Size, 1100.0 * 8.0 / bitsPerPixel)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    TIOParams& p = *ctx.Params;
    p.ImageCount = 1;
    p.BitsPerSample = bitDepth;
    p.SamplesPerPixel = channels;
    p.PngInterlaced = interlace != PNG_INTERLACE_NONE;
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX > 0 && resY > 0) {
        p.DpiX = static_cast<int>(std::min(resX * 0.0254 + 0.5, 1e6));
        p.DpiY = static_cast<int>(std::min(resY * 0.0254 + 0.5, 1e6));
    }
    png_charp iccName = nullptr;
    int iccComp = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccLen = 0;
    if (png_get_iCCP(png, info, &iccName, &iccComp, &icc, &iccLen) && icc && iccLen > 0)
        p.IccProfile.assign(icc, icc + iccLen);
    png_textp text = nullptr;
    int numText = 0;
    if (png_get_text(png, info, &text, &numText) > 0 && text)
        for (int i = 0; i < numText; ++i)
            if (text[i].key && (std::strcmp(text[i].key, "Description") == 0 || std::strcmp(text[i].key, "Comment") == 0) &&
                text[i].text) {
                p.Description = text[i].text;
                break;
            }

    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool bilevel = colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 1 && !hasTrns;
    bool alpha = false;
    if (bilevel) {
        if (!bmp.Allocate(w, h, ie1g)) {
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
        }
    } else {
        png_set_expand(png);
        if (bitDepth == 16) png_set_scale_16(png);
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        png_set_bgr(png);
        alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;
        if (!bmp.Allocate(w, h, ie24RGB)) {
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
        }
        IEPrefaultPicture(bmp);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    TIEBitmap* a = alpha ? bmp.AlphaChannel() : nullptr;
    if (alpha && (!a || a->Width() != w || a->Height() != h)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (!alpha) {
        // Decoded straight into the picture rows.
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < h; ++y) png_read_row(png, bmp.ScanLine(y), nullptr);
            if (ctx.OnProgress) ctx.OnProgress(ctx.Sender, (pass + 1) * 100 / passes);
        }
    } else if (passes == 1) {
        rowBuf.resize(static_cast<size_t>(w) * 4);
        for (int y = 0; y < h; ++y) {
            png_read_row(png, rowBuf.data(), nullptr);
            splitBGRA(rowBuf.data(), bmp.ScanLine(y), a->ScanLine(y), w);
        }
    } else {
        buffer.resize(static_cast<size_t>(w) * 4 * h);
        rows.resize(h);
        for (int y = 0; y < h; ++y) rows[y] = buffer.data() + static_cast<size_t>(y) * w * 4;
        png_read_image(png, rows.data());
        for (int y = 0; y < h; ++y) splitBGRA(rows[y], bmp.ScanLine(y), a->ScanLine(y), w);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    bmp.ColorProfile = p.IccProfile;
    if (a) {
        // A fully opaque alpha channel says nothing.
        bool opaque = true;
        for (int y = 0; y < h && opaque; ++y) {
            const uint8_t* r = a->ScanLine(y);
            for (int x = 0; x < w; ++x)
                if (r[x] != 255) {
                    opaque = false;
                    break;
                }
        }
        if (opaque) bmp.RemoveAlphaChannel();
    }
    return true;
}

void writeData(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
void flushData(png_structp) {}

bool writePNG(TIEWriteContext& ctx) {
    TIEBitmap* bmp = ctx.Bitmap;
    if (!bmp || !bmp->IsAllocated() || !ctx.Out || !ctx.Params) return false;
    const TIOParams& p = *ctx.Params;
    const int w = bmp->Width(), h = bmp->Height();
    const bool oneBit = bmp->PixelFormat() == ie1g;
    if (!oneBit && bmp->PixelFormat() != ie24RGB) return false;
    const TIEBitmap* const a = [&]() -> const TIEBitmap* {
        const TIEBitmap* al = bmp->HasAlphaChannel() && !oneBit ? bmp->AlphaChannelOrNull() : nullptr;
        return al && al->Width() == w && al->Height() == h ? al : nullptr;
    }();

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<uint8_t> rowBuf;
    ctx.Out->clear();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, ctx.Out, writeData, flushData);
    png_set_compression_level(png, std::clamp(p.PngCompression, 0, 9));
    const int colorType = oneBit ? PNG_COLOR_TYPE_GRAY : a ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), oneBit ? 1 : 8, colorType,
                 p.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int dx = p.DpiX > 0 ? p.DpiX : 300, dy = p.DpiY > 0 ? p.DpiY : 300;
    png_set_pHYs(png, info, static_cast<png_uint_32>(dx / 0.0254 + 0.5), static_cast<png_uint_32>(dy / 0.0254 + 0.5),
                 PNG_RESOLUTION_METER);
    // libpng rejects some widespread profiles (the "known incorrect" sRGB ones of many cameras)
    // as an error; that must not make the whole save fail, so such checks only warn.
    png_set_benign_errors(png, 1);
    if (!p.IccProfile.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, p.IccProfile.data(),
                     static_cast<png_uint_32>(p.IccProfile.size()));
    png_write_info(png, info);
    if (!oneBit) png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    if (a) rowBuf.resize(static_cast<size_t>(w) * 4);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < h; ++y) {
            if (a) {
                const uint8_t* s = bmp->ScanLine(y);
                const uint8_t* al = a->ScanLine(y);
                uint8_t* o = rowBuf.data();
                for (int x = 0; x < w; ++x, s += 3, o += 4) {
                    o[0] = s[0];
                    o[1] = s[1];
                    o[2] = s[2];
                    o[3] = al[x];
                }
                png_write_row(png, rowBuf.data());
            } else {
                png_write_row(png, bmp->ScanLine(y));
            }
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool testPNG(const uint8_t* d, size_t size) { return size >= 8 && png_sig_cmp(d, 0, 8) == 0; }

}  // namespace

void RegisterPNGCodec() { RegisterCodec(ioPNG, readPNG, writePNG, testPNG); }
