// PNG reader and writer over libpng.
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/codecs/main_codecs.h"
#include "io/codecs/write_sink.h"
#include "io/codecs/main_metadata.h"
#include "io/file_types.h"
#include "io/parallel_work.h"

namespace {

// The file's bytes: read from the open file in blocks of 64 KB when there is one, so that none of
// its pages become the process's memory, else from the bytes in memory.
class Input {
public:
    explicit Input(const TIEReadContext& ctx) : ctx_(ctx) {}
    size_t Size() const { return ctx_.Size; }
    // Copies `n` bytes from offset `at`; false when the file holds fewer.
    bool At(size_t at, void* out, size_t n) {
        if (n > ctx_.Size || at > ctx_.Size - n) return false;
        if (ctx_.Fd < 0) {
            std::memcpy(out, ctx_.Data + at, n);
            return true;
        }
        if (at >= from_ && at - from_ <= len_ && len_ - (at - from_) >= n) {
            std::memcpy(out, block_.data() + (at - from_), n);
            return true;
        }
        if (n >= kBlock) return readAll(at, static_cast<uint8_t*>(out), n);
        block_.resize(kBlock);
        len_ = std::min(kBlock, ctx_.Size - at);
        from_ = at;
        if (!readAll(at, block_.data(), len_)) {
            len_ = 0;
            return false;
        }
        std::memcpy(out, block_.data(), n);
        return true;
    }

private:
    static constexpr size_t kBlock = size_t{64} << 10;
    bool readAll(size_t at, uint8_t* out, size_t n) const {
        while (n > 0) {
            const ssize_t k = ::pread(ctx_.Fd, out, n, static_cast<off_t>(at));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            out += k;
            at += static_cast<size_t>(k);
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    const TIEReadContext& ctx_;
    std::vector<uint8_t> block_;
    size_t from_ = 0, len_ = 0;
};

struct Reader {
    Input* in;
    size_t pos;
    TIEReadContext* ctx;  // a mapped file's pages go back as they are read
};

void readData(png_structp png, png_bytep out, png_size_t len) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (!r->in->At(r->pos, out, len)) png_error(png, "truncated");
    r->pos += len;
    if (r->ctx->Fd < 0) IEReleaseInput(*r->ctx, r->pos);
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
// would otherwise make libpng allocate its declared length before noticing the end. Only the
// chunk headers are read.
bool chunksFit(Input& in) {
    const size_t size = in.Size();
    size_t pos = 8;
    while (pos + 12 <= size) {
        uint8_t head[8];
        if (!in.At(pos, head, 8)) return false;
        const uint32_t len = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        if (len > 0x7FFFFFFFu || len > size - pos - 12) return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        pos += 12 + size_t(len);
    }
    return pos <= size;  // the data ends on a chunk boundary (libpng reports the missing IEND)
}

// The eXIf chunk: the EXIF TIFF structure, and the orientation it declares.
void readExif(png_structp png, png_infop info, TIOParams& p) {
#ifdef PNG_eXIf_SUPPORTED
    png_bytep exif = nullptr;
    png_uint_32 len = 0;
    if (!png_get_eXIf_1(png, info, &len, &exif) || !exif || len < 8) return;
    // Some writers keep the "Exif\0\0" prefix of the JPEG marker in the chunk.
    if (len > 14 && std::memcmp(exif, "Exif\0\0", 6) == 0) {
        exif += 6;
        len -= 6;
    }
    p.Exif.assign(exif, exif + len);
    const int o = IEExifOrientation(p.Exif.data(), p.Exif.size());
    if (o != 0) p.Orientation = o;
#else
    (void)png;
    (void)info;
    (void)p;
#endif
}

// An eXIf chunk after the picture data, found without decoding it (the chunks were checked to fit).
void lateExif(const uint8_t* d, size_t size, TIOParams& p) {
    for (size_t pos = 8; pos + 12 <= size;) {
        const uint32_t len = uint32_t(d[pos]) << 24 | uint32_t(d[pos + 1]) << 16 | uint32_t(d[pos + 2]) << 8 | d[pos + 3];
        if (len > size - pos - 12 || std::memcmp(d + pos + 4, "IEND", 4) == 0) return;
        if (std::memcmp(d + pos + 4, "eXIf", 4) == 0) {
            const uint8_t* e = d + pos + 8;
            size_t n = len;
            if (n > 14 && std::memcmp(e, "Exif\0\0", 6) == 0) {
                e += 6;
                n -= 6;
            }
            p.Exif.assign(e, e + n);
            const int o = IEExifOrientation(p.Exif.data(), p.Exif.size());
            if (o != 0) p.Orientation = o;
            return;
        }
        pos += 12 + size_t(len);
    }
}

bool readPNG(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!ctx.Data || ctx.Size < 8) return false;
    Input in(ctx);
    uint8_t signature[8];
    if (!in.At(0, signature, 8) || png_sig_cmp(signature, 0, 8) != 0) return false;
    if (!chunksFit(in)) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Reader src{&in, 0, &ctx};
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
    // zlib cannot do better than about 1032:1. Low bit depths pack 8 (or 4, 2) pixels a byte
    // before that, but their pictures are expanded to at least a byte a pixel here: they get the
    // bound the other formats with small pixels have, 4096 pixels a byte of file.
    if (!IEImageSizeOK(w, h, ctx.Size, std::min(4096.0, 1100.0 * 8.0 / bitsPerPixel))) {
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

    readExif(png, info, p);

    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool bilevel = colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 1 && !hasTrns;
    if (ctx.HeaderOnly) {
        if (p.Exif.empty()) lateExif(ctx.Data, ctx.Size, p);
        p.Width = p.OriginalWidth = w;
        p.Height = p.OriginalHeight = h;
        ctx.HeaderFormat = bilevel ? ie1g : ie24RGB;
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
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
    // Every 256 rows, the share of all rows of all passes read so far.
    auto report = [&](int pass, int y) {
        if (ctx.OnProgress && (y & 255) == 0)
            ctx.OnProgress(ctx.Sender, static_cast<int>((int64_t(pass) * h + y) * 100 / (int64_t(passes) * h)));
    };
    if (!alpha) {
        // Decoded straight into the picture rows.
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < h; ++y) {
                report(pass, y);
                png_read_row(png, bmp.ScanLine(y), nullptr);
            }
        }
    } else if (passes == 1) {
        rowBuf.resize(static_cast<size_t>(w) * 4);
        for (int y = 0; y < h; ++y) {
            report(0, y);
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
    // An eXIf chunk after the picture data is late, but still says how the picture stands.
    png_read_end(png, info);
    if (p.Exif.empty()) readExif(png, info, p);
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

// --- rows compressed in parallel bands ---
//
// The filtered rows are cut into bands that are deflated at the same time, each as raw deflate
// data primed with the 32 KB of filtered rows before it as its dictionary (so matches reach back
// across the cut as in one stream) and ended with a sync flush on a byte boundary; the last one
// ends the stream. Put one after the other behind one zlib header, with the Adler-32 checksums
// combined, they are one ordinary zlib stream, compressed almost exactly as well as by one
// deflate call.

void putBE32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

void appendChunk(TIEWriteSink& out, const char type[4], const uint8_t* data, size_t len) {
    std::vector<uint8_t> word;
    putBE32(word, static_cast<uint32_t>(len));
    out.Write(word.data(), 4);
    out.Write(type, 4);
    if (len) out.Write(data, len);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    if (len) crc = crc32(crc, data, static_cast<uInt>(len));
    word.clear();
    putBE32(word, static_cast<uint32_t>(crc));
    out.Write(word.data(), 4);
}

// One filtered row (filter type byte first), chosen as libpng chooses by default: of None, Sub,
// Up, Average and Paeth the one whose bytes, read as signed, have the smallest sum of absolute
// values; the first of equal ones.
class RowFilter {
public:
    RowFilter(size_t rowBytes, int bpp) : n_(rowBytes), bpp_(bpp), try_(4 * rowBytes) {}

    void Filter(const uint8_t* cur, const uint8_t* prev, uint8_t* out) {
        uint8_t* sub = try_.data();
        uint8_t* up = sub + n_;
        uint8_t* avg = up + n_;
        uint8_t* pae = avg + n_;
        const size_t b = static_cast<size_t>(bpp_);
        size_t sums[5] = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < n_; ++i) {
            const int a = i >= b ? cur[i - b] : 0;
            const int u = prev[i];
            const int c = i >= b ? prev[i - b] : 0;
            const int x = cur[i];
            int p = a + u - c;
            int pa = std::abs(p - a), pb = std::abs(p - u), pc = std::abs(p - c);
            const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? u : c;
            sub[i] = uint8_t(x - a);
            up[i] = uint8_t(x - u);
            avg[i] = uint8_t(x - ((a + u) >> 1));
            pae[i] = uint8_t(x - pred);
            sums[0] += weight(uint8_t(x));
            sums[1] += weight(sub[i]);
            sums[2] += weight(up[i]);
            sums[3] += weight(avg[i]);
            sums[4] += weight(pae[i]);
        }
        int best = 0;
        for (int f = 1; f < 5; ++f)
            if (sums[f] < sums[best]) best = f;
        out[0] = static_cast<uint8_t>(best);
        std::memcpy(out + 1, best == 0 ? cur : try_.data() + (best - 1) * n_, n_);
    }

private:
    static unsigned weight(uint8_t v) { return v < 128 ? v : 256u - v; }
    size_t n_;
    int bpp_;
    std::vector<uint8_t> try_;
};

struct Band {
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t length = 0;  // filtered bytes in the band
};

// The picture's row y in PNG byte order (R, G, B[, A]).
void pngRow(const TIEBitmap& bmp, const TIEBitmap* alpha, int y, uint8_t* out) {
    const uint8_t* s = bmp.ScanLine(y);
    const int w = bmp.Width();
    if (alpha) {
        const uint8_t* al = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x, s += 3, out += 4) {
            out[0] = s[2];
            out[1] = s[1];
            out[2] = s[0];
            out[3] = al[x];
        }
    } else {
        for (int x = 0; x < w; ++x, s += 3, out += 3) {
            out[0] = s[2];
            out[1] = s[1];
            out[2] = s[0];
        }
    }
}

// Deflates [data, data + len) as raw deflate data after `dict`, ending on a byte boundary or,
// for the last band, the stream.
bool deflateBand(const uint8_t* dict, size_t dictLen, const uint8_t* data, size_t len, int level, bool last,
                 std::vector<uint8_t>& out) {
    z_stream z{};
    // libpng's settings for filtered rows: 32 KB window, memory level 8, the "filtered" strategy
    // (level 0 stores).
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
    bool ok = dictLen == 0 || deflateSetDictionary(&z, dict, static_cast<uInt>(dictLen)) == Z_OK;
    out.resize(deflateBound(&z, static_cast<uLong>(len)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(len);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t produced = 0;
    while (ok) {
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        const int r = deflate(&z, flush);
        produced = out.size() - z.avail_out;
        if (r == Z_STREAM_END || (r == Z_OK && !last && z.avail_in == 0 && z.avail_out > 0)) break;
        if ((r == Z_OK || r == Z_BUF_ERROR) && z.avail_out == 0) out.resize(out.size() * 2);
        else ok = false;
    }
    deflateEnd(&z);
    out.resize(produced);
    return ok;
}

// The zlib stream header libpng's settings produce at `level`.
void zlibHeader(int level, uint8_t out[2]) {
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned h = (Z_DEFLATED + (7 << 4)) << 8 | flags << 6;
    h += 31 - h % 31;
    out[0] = uint8_t(h >> 8);
    out[1] = uint8_t(h);
}

// Writes the IDAT chunks of a non-interlaced 8-bit RGB or RGBA picture to `out`.
bool writeRowsInBands(TIEWriteContext& ctx, const TIEBitmap& bmp, const TIEBitmap* alpha, int level,
                      TIEWriteSink& out) {
    const int w = bmp.Width(), h = bmp.Height();
    const int bpp = alpha ? 4 : 3;
    const size_t rowBytes = size_t(w) * bpp, lineBytes = rowBytes + 1;
    // Bands of about a megabyte keep every core busy to the end; smaller ones on small pictures
    // still give each thread a few.
    const size_t total = lineBytes * size_t(h);
    const int threads = IEEffectiveWorkers(h);
    size_t bandBytes = IEPngBandBytes() > 0 ? IEPngBandBytes()
                                            : std::clamp<size_t>(total / (4 * size_t(threads)), 64 << 10, 1 << 20);
    const int bandRows = static_cast<int>(std::clamp<size_t>(bandBytes / lineBytes, 1, size_t(h)));
    const int count = (h + bandRows - 1) / bandRows;
    const int dictRows = static_cast<int>((32768 + lineBytes - 1) / lineBytes);
    std::vector<Band> bands(static_cast<size_t>(count));

    auto work = [&](int i) {
        const int y0 = i * bandRows, y1 = std::min(h, y0 + bandRows);
        const int from = std::max(0, y0 - dictRows);
        std::vector<uint8_t> rows(2 * rowBytes, 0);
        std::vector<uint8_t> filtered(lineBytes * size_t(y1 - from));
        RowFilter filter(rowBytes, bpp);
        uint8_t* prev = rows.data();
        uint8_t* cur = prev + rowBytes;
        if (from > 0) pngRow(bmp, alpha, from - 1, prev);
        for (int y = from; y < y1; ++y) {
            pngRow(bmp, alpha, y, cur);
            filter.Filter(cur, prev, filtered.data() + lineBytes * size_t(y - from));
            std::swap(prev, cur);
        }
        const size_t dictAll = lineBytes * size_t(y0 - from);
        const size_t dictLen = std::min<size_t>(dictAll, 32768);
        const uint8_t* data = filtered.data() + dictAll;
        Band& b = bands[static_cast<size_t>(i)];
        b.length = filtered.size() - dictAll;
        b.adler = adler32(1L, data, static_cast<uInt>(b.length));
        return deflateBand(data - dictLen, dictLen, data, b.length, level, i == count - 1, b.deflated);
    };
    uLong adler = 1;
    std::vector<uint8_t> chunk;
    auto take = [&](int i) {
        Band& b = bands[static_cast<size_t>(i)];
        chunk.clear();
        if (i == 0) {
            uint8_t hdr[2];
            zlibHeader(level, hdr);
            chunk.insert(chunk.end(), hdr, hdr + 2);
        }
        chunk.insert(chunk.end(), b.deflated.begin(), b.deflated.end());
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
        if (i == count - 1) putBE32(chunk, static_cast<uint32_t>(adler));
        std::vector<uint8_t>().swap(b.deflated);
        appendChunk(out, "IDAT", chunk.data(), chunk.size());
        if (ctx.OnProgress) ctx.OnProgress(ctx.Sender, static_cast<int>(int64_t(i + 1) * 100 / count));
        return true;
    };
    return IERunInOrder(count, work, take);
}

bool writePNG(TIEWriteContext& ctx) {
    TIEBitmap* bmp = ctx.Bitmap;
    if (!bmp || !bmp->IsAllocated() || !ctx.Out || !ctx.Params) return false;
    const TIOParams& p = *ctx.Params;
    const int w = bmp->Width(), h = bmp->Height();
    const bool oneBit = bmp->PixelFormat() == ie1g;
    if (!oneBit && bmp->PixelFormat() != ie24RGB) return false;
    const TIEBitmap* const volatile a = [&]() -> const TIEBitmap* {
        const TIEBitmap* al = bmp->HasAlphaChannel() && !oneBit ? bmp->AlphaChannelOrNull() : nullptr;
        return al && al->Width() == w && al->Height() == h ? al : nullptr;
    }();
    const volatile int level = std::clamp(p.PngCompression, 0, 9);  // read after setjmp
    // Interlaced and 1-bit pictures go through libpng row by row; the others are compressed in
    // parallel bands after libpng wrote the chunks before the image data.
    const volatile bool inBands = !oneBit && !p.PngInterlaced;  // read after setjmp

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
    png_set_compression_level(png, level);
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
    if (inBands) {
        png_destroy_write_struct(&png, &info);
        // Into the file being saved when the I/O object opened one, after the chunks so far.
        TIEWriteSink sink(ctx);
        if (ctx.Fd >= 0) {
            std::vector<uint8_t> head;
            head.swap(*ctx.Out);
            sink.Write(head.data(), head.size());
        }
        if (!writeRowsInBands(ctx, *bmp, a, level, sink)) return false;
        appendChunk(sink, "IEND", nullptr, 0);
        return sink.Finish();
    }
    if (!oneBit) png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    if (a) rowBuf.resize(static_cast<size_t>(w) * 4);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < h; ++y) {
            if (ctx.OnProgress && (y & 255) == 0)
                ctx.OnProgress(ctx.Sender, static_cast<int>((int64_t(pass) * h + y) * 100 / (int64_t(passes) * h)));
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
        if (ctx.OnProgress) ctx.OnProgress(ctx.Sender, (pass + 1) * 100 / passes);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool testPNG(const uint8_t* d, size_t size) { return size >= 8 && png_sig_cmp(d, 0, 8) == 0; }

}  // namespace

size_t& IEPngBandBytes() {
    static size_t n = 0;
    return n;
}

void RegisterPNGCodec() { RegisterCodec(ioPNG, readPNG, writePNG, testPNG); }
