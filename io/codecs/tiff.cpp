// TIFF reader (strips and tiles, grey/palette/RGB/CMYK/YCbCr/Lab, 1-bit with G3/G4 fax,
// 16 bits, every page by ImageIndex) and writer (1 bit as G4, others LZW) over libtiff.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "io/codecs/main_codecs.h"
#include "io/file_types.h"
#include "io/parallel_work.h"

namespace {

struct MemFile {
    const uint8_t* rd = nullptr;       // reading
    std::vector<uint8_t>* wr = nullptr; // writing
    size_t size = 0;
    uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t len) {
    auto* m = static_cast<MemFile*>(h);
    if (!m->rd || len <= 0 || m->pos >= m->size) return 0;
    const size_t k = std::min<uint64_t>(static_cast<uint64_t>(len), m->size - m->pos);
    std::memcpy(buf, m->rd + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t memWrite(thandle_t h, void* buf, tmsize_t len) {
    auto* m = static_cast<MemFile*>(h);
    if (!m->wr || len < 0) return 0;
    const uint64_t end = m->pos + static_cast<uint64_t>(len);
    if (end > (uint64_t(1) << 32) * 4) return 0;
    if (m->wr->size() < end) m->wr->resize(end);
    std::memcpy(m->wr->data() + m->pos, buf, static_cast<size_t>(len));
    m->pos = end;
    return len;
}

toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    const uint64_t size = m->wr ? m->wr->size() : m->size;
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? size : 0;
    const uint64_t np = base + off;
    if (np > (uint64_t(1) << 40)) return static_cast<toff_t>(-1);
    m->pos = np;
    return np;
}

int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) {
    auto* m = static_cast<MemFile*>(h);
    return m->wr ? m->wr->size() : m->size;
}
int memMap(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<MemFile*>(h);
    if (!m->rd) return 0;
    *base = const_cast<uint8_t*>(m->rd);
    *size = m->size;
    return 1;
}
void memUnmap(thandle_t, void*, toff_t) {}

void silence() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TiffCloser {
    TIFF* t;
    ~TiffCloser() {
        if (t) TIFFClose(t);
    }
};

bool readTIFF(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!ctx.Data || ctx.Size < 8) return false;
    silence();
    MemFile mf;
    mf.rd = ctx.Data;
    mf.size = ctx.Size;
    TIFF* tif = TIFFClientOpen("memory", "rm", &mf, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (!tif) return false;
    TiffCloser closer{tif};
    TIOParams& p = *ctx.Params;
    // Count the pages (libtiff stops at loops).
    int pages = 0;
    do {
        ++pages;
    } while (pages < 65535 && TIFFReadDirectory(tif));
    p.ImageCount = pages;
    const int index = std::max(0, p.ImageIndex);
    if (index >= pages || !TIFFSetDirectory(tif, static_cast<tdir_t>(index))) return false;

    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE, unit = RESUNIT_INCH;
    uint16_t planar = PLANARCONFIG_CONTIG, fill = FILLORDER_MSB2LSB, sampleFormat = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    const bool bilevel = bps == 1 && spp == 1 &&
                         (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    // Fax and other bi-level codings pack blank pages into very little data.
    const double ratio = bilevel ? 65536.0 : 8192.0;
    if (!IEImageSizeOK(w, h, ctx.Size, ratio)) return false;
    p.BitsPerSample = bps;
    p.SamplesPerPixel = spp;
    float xr = 0, yr = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) && xr > 0 && yr > 0 &&
        xr < 1e6 && yr < 1e6) {
        const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        if (unit != RESUNIT_NONE) {
            p.DpiX = static_cast<int>(xr * f + 0.5);
            p.DpiY = static_cast<int>(yr * f + 0.5);
        }
    }
    uint32_t iccLen = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen > 0)
        p.IccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLen);
    char* desc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &desc) && desc) p.Description = desc;
    switch (compression) {
    case COMPRESSION_CCITTRLE: p.TiffCompression = ioTIFF_CCITT1D; break;
    case COMPRESSION_CCITTFAX3: p.TiffCompression = ioTIFF_G3FAX1D; break;
    case COMPRESSION_CCITTFAX4: p.TiffCompression = ioTIFF_G4FAX; break;
    case COMPRESSION_LZW: p.TiffCompression = ioTIFF_LZW; break;
    case COMPRESSION_JPEG: case COMPRESSION_OJPEG: p.TiffCompression = ioTIFF_JPEG; break;
    case COMPRESSION_PACKBITS: p.TiffCompression = ioTIFF_PACKBITS; break;
    case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE: p.TiffCompression = ioTIFF_ZIP; break;
    case COMPRESSION_NONE: p.TiffCompression = ioTIFF_UNCOMPRESSED; break;
    default: p.TiffCompression = ioTIFF_DEFAULT; break;
    }
    if (!TIFFIsCODECConfigured(compression)) return false;
    // Every path below delivers the stored rows as they are; the I/O object turns them upright.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        p.Orientation = orientation;
    const int W = static_cast<int>(w), H = static_cast<int>(h);

    // Bi-level strips: decoded straight into the 1-bit picture.
    if (bilevel && !TIFFIsTiled(tif) && sampleFormat == SAMPLEFORMAT_UINT) {
        if (!bmp.Allocate(W, H, ie1g)) return false;
        const tmsize_t lineBytes = TIFFScanlineSize(tif);
        const size_t rowBytes = size_t(W + 7) / 8;
        if (lineBytes <= 0 || static_cast<size_t>(lineBytes) < rowBytes) return false;
        std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
        const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
        for (int y = 0; y < H; ++y) {
            if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) {
                // A damaged strip: the rows read so far stay, the rest is white.
                for (int yy = y; yy < H; ++yy) std::memset(bmp.ScanLine(yy), 0xFF, rowBytes);
                if (y == 0) return false;
                break;
            }
            uint8_t* dst = bmp.ScanLine(y);
            for (size_t i = 0; i < rowBytes; ++i) dst[i] = invert ? static_cast<uint8_t>(~line[i]) : line[i];
            if (ctx.OnProgress && (y & 1023) == 0) ctx.OnProgress(ctx.Sender, static_cast<int>(int64_t(y) * 100 / H));
        }
        return true;
    }

    // 32-bit floating-point samples (0.0 .. 1.0), grey or RGB, in strips.
    if (sampleFormat == SAMPLEFORMAT_IEEEFP && bps == 32 && !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB) && spp >= 1 &&
        (photometric != PHOTOMETRIC_RGB || spp >= 3)) {
        const tmsize_t lineBytes = TIFFScanlineSize(tif);
        if (lineBytes < static_cast<tmsize_t>(sizeof(float)) * W * spp) return false;
        if (!bmp.Allocate(W, H, ie24RGB)) return false;
        std::vector<float> line(static_cast<size_t>(lineBytes) / sizeof(float) + 1);
        auto level = [](float v) { return static_cast<uint8_t>(v > 0 ? (v < 1 ? v * 255.0f + 0.5f : 255) : 0); };
        const bool rgb = photometric == PHOTOMETRIC_RGB;
        for (int y = 0; y < H; ++y) {
            if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) return false;
            uint8_t* dst = bmp.ScanLine(y);
            for (int x = 0; x < W; ++x) {
                const float* s = line.data() + size_t(x) * spp;
                dst[x * 3 + 2] = level(s[0]);
                dst[x * 3 + 1] = level(rgb ? s[1] : s[0]);
                dst[x * 3] = level(rgb ? s[2] : s[0]);
            }
        }
        return true;
    }

    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) return false;
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 0, emsg)) return false;
    struct End {
        TIFFRGBAImage* i;
        ~End() { TIFFRGBAImageEnd(i); }
    } end{&img};
    // Asking for the file's own orientation makes libtiff copy the rows without flipping them
    // (it could only flip, not turn, so the whole turn is done in one place after the read).
    img.req_orientation = img.orientation;
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(W) * H);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int got = TIFFRGBAImageGet(&img, raster.data(), w, h);
    if (!got) return false;
    const bool hasAlpha = img.alpha != 0;
    if (bilevel) {
        if (!bmp.Allocate(W, H, ie1g)) return false;
        for (int y = 0; y < H; ++y) {
            uint8_t* dst = bmp.ScanLine(y);
            std::memset(dst, 0, size_t(W + 7) / 8);
            const uint32_t* s = raster.data() + size_t(y) * W;
            for (int x = 0; x < W; ++x)
                if (TIFFGetG(s[x]) >= 128) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        return true;
    }
    if (!bmp.Allocate(W, H, ie24RGB)) return false;
    TIEBitmap* a = hasAlpha ? bmp.AlphaChannel() : nullptr;
    if (hasAlpha && (!a || a->Width() != W || a->Height() != H)) return false;
    bool opaque = true;
    for (int y = 0; y < H; ++y) {
        uint8_t* dst = bmp.ScanLine(y);
        uint8_t* ar = a ? a->ScanLine(y) : nullptr;
        const uint32_t* s = raster.data() + size_t(y) * W;
        for (int x = 0; x < W; ++x) {
            const uint32_t v = s[x];
            int r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
            if (ar) {
                const int al = TIFFGetA(v);
                ar[x] = static_cast<uint8_t>(al);
                if (al != 255) opaque = false;
                // The raster holds premultiplied colour.
                if (al > 0 && al < 255) {
                    r = std::min(255, (r * 255 + al / 2) / al);
                    g = std::min(255, (g * 255 + al / 2) / al);
                    b = std::min(255, (b * 255 + al / 2) / al);
                }
            }
            dst[x * 3] = static_cast<uint8_t>(b);
            dst[x * 3 + 1] = static_cast<uint8_t>(g);
            dst[x * 3 + 2] = static_cast<uint8_t>(r);
        }
    }
    if (a && opaque) bmp.RemoveAlphaChannel();
    if (!p.IccProfile.empty()) bmp.ColorProfile = p.IccProfile;
    return true;
}

// The tags that describe the written picture's samples: 8-bit RGB(A), or 1-bit white-is-zero.
void setPictureTags(TIFF* t, int w, int h, int spp, bool oneBit, uint16_t comp) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, oneBit ? 1 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, oneBit ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
}

// LZW and Deflate strips are independent of each other: groups of them are compressed at the
// same time, each group by libtiff into a TIFF of its own in memory, and their bytes go into the
// file as raw strips in order, so the file is the same as when libtiff compressed row by row.
template <class RowFn>
bool writeStripsInParallel(TIEWriteContext& ctx, TIFF* tif, int w, int h, int spp, bool oneBit, uint16_t comp,
                           const RowFn& fileRow) {
    uint32_t rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > uint32_t(h)) rowsPerStrip = static_cast<uint32_t>(h);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    const size_t lineBytes = oneBit ? size_t(w + 7) / 8 : size_t(w) * spp;
    const size_t stripBytes = lineBytes * rowsPerStrip;
    // Groups of about half a megabyte: enough work per group, enough groups per thread.
    const uint32_t perGroup = static_cast<uint32_t>(std::clamp<size_t>((512u << 10) / std::max<size_t>(stripBytes, 1), 1, strips));
    const int groups = static_cast<int>((strips + perGroup - 1) / perGroup);
    struct Group {
        std::vector<uint8_t> bytes;
        std::vector<size_t> sizes;  // one per strip
    };
    std::vector<Group> out(static_cast<size_t>(groups));
    uint16_t predictor = 1;
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);

    auto work = [&](int g) {
        const uint32_t s0 = uint32_t(g) * perGroup, s1 = std::min(strips, s0 + perGroup);
        const int y0 = static_cast<int>(s0 * rowsPerStrip);
        const int y1 = static_cast<int>(std::min<uint64_t>(uint64_t(s1) * rowsPerStrip, uint64_t(h)));
        std::vector<uint8_t> file;
        MemFile mf;
        mf.wr = &file;
        TIFF* t = TIFFClientOpen("memory", "w", &mf, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
        if (!t) return false;
        setPictureTags(t, w, y1 - y0, spp, oneBit, comp);
        TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
        if (spp == 4) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // Row by row, as the one-thread path does: libtiff may compress a whole strip given at
        // once with another Deflate implementation, and the file is to be the same.
        std::vector<uint8_t> line(lineBytes + 8);
        bool ok = true;
        for (int y = y0; y < y1 && ok; ++y) {
            fileRow(y, line.data());
            ok = TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y - y0), 0) >= 0;
        }
        ok = ok && TIFFFlushData(t) != 0;
        Group& grp = out[static_cast<size_t>(g)];
        for (uint32_t local = 0; ok && local < s1 - s0; ++local) {
            const uint64_t off = TIFFGetStrileOffset(t, local), len = TIFFGetStrileByteCount(t, local);
            ok = off + len <= file.size();
            if (ok) {
                grp.bytes.insert(grp.bytes.end(), file.begin() + static_cast<long>(off),
                                 file.begin() + static_cast<long>(off + len));
                grp.sizes.push_back(static_cast<size_t>(len));
            }
        }
        TIFFCleanup(t);  // the scratch file's directory is never needed
        return ok;
    };
    auto take = [&](int g) {
        Group& grp = out[static_cast<size_t>(g)];
        size_t at = 0;
        const uint32_t s0 = uint32_t(g) * perGroup;
        for (size_t k = 0; k < grp.sizes.size(); ++k) {
            if (TIFFWriteRawStrip(tif, s0 + static_cast<uint32_t>(k), grp.bytes.data() + at,
                                  static_cast<tmsize_t>(grp.sizes[k])) < 0)
                return false;
            at += grp.sizes[k];
        }
        std::vector<uint8_t>().swap(grp.bytes);
        if (ctx.OnProgress) ctx.OnProgress(ctx.Sender, static_cast<int>(int64_t(g + 1) * 100 / groups));
        return true;
    };
    return IERunInOrder(groups, work, take);
}

bool writeTIFF(TIEWriteContext& ctx) {
    TIEBitmap* bmp = ctx.Bitmap;
    if (!bmp || !bmp->IsAllocated() || !ctx.Out || !ctx.Params) return false;
    silence();
    const TIOParams& p = *ctx.Params;
    const int w = bmp->Width(), h = bmp->Height();
    const bool oneBit = bmp->PixelFormat() == ie1g;
    if (!oneBit && bmp->PixelFormat() != ie24RGB) return false;
    const TIEBitmap* alpha = !oneBit && bmp->HasAlphaChannel() ? bmp->AlphaChannelOrNull() : nullptr;
    if (alpha && (alpha->Width() != w || alpha->Height() != h)) alpha = nullptr;

    ctx.Out->clear();
    MemFile mf;
    mf.wr = ctx.Out;
    TIFF* tif = TIFFClientOpen("memory", "w", &mf, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (!tif) return false;
    uint16_t comp;
    switch (p.TiffCompression) {
    case ioTIFF_UNCOMPRESSED: comp = COMPRESSION_NONE; break;
    case ioTIFF_CCITT1D: comp = oneBit ? COMPRESSION_CCITTRLE : COMPRESSION_LZW; break;
    case ioTIFF_G3FAX1D: case ioTIFF_G3FAX2D: comp = oneBit ? COMPRESSION_CCITTFAX3 : COMPRESSION_LZW; break;
    case ioTIFF_G4FAX: comp = oneBit ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW; break;
    case ioTIFF_JPEG: comp = oneBit || alpha ? COMPRESSION_LZW : COMPRESSION_JPEG; break;
    case ioTIFF_PACKBITS: comp = COMPRESSION_PACKBITS; break;
    case ioTIFF_ZIP: comp = COMPRESSION_ADOBE_DEFLATE; break;
    case ioTIFF_LZW: comp = COMPRESSION_LZW; break;
    default: comp = oneBit ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW; break;
    }
    const int spp = oneBit ? 1 : alpha ? 4 : 3;
    setPictureTags(tif, w, h, spp, oneBit, comp);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (alpha) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (comp == COMPRESSION_LZW || comp == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(tif, TIFFTAG_PREDICTOR, oneBit ? 1 : 2);
    if (comp == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(p.JpegQuality, 1, 100));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(p.DpiX > 0 ? p.DpiX : 300));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(p.DpiY > 0 ? p.DpiY : 300));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (!p.IccProfile.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(p.IccProfile.size()), p.IccProfile.data());
    // Row y in the file's sample order.
    auto fileRow = [&](int y, uint8_t* line) {
        const uint8_t* s = bmp->ScanLine(y);
        if (oneBit) {
            const size_t n = size_t(w + 7) / 8;
            for (size_t i = 0; i < n; ++i) line[i] = static_cast<uint8_t>(~s[i]);
        } else {
            const uint8_t* ar = alpha ? alpha->ScanLine(y) : nullptr;
            uint8_t* o = line;
            for (int x = 0; x < w; ++x, s += 3, o += spp) {
                o[0] = s[2];
                o[1] = s[1];
                o[2] = s[0];
                if (ar) o[3] = ar[x];
            }
        }
    };
    bool ok = true;
    const bool parallel = (comp == COMPRESSION_LZW || comp == COMPRESSION_ADOBE_DEFLATE) && TIFFNumberOfStrips(tif) > 1 &&
                          IEEffectiveWorkers(static_cast<int>(TIFFNumberOfStrips(tif))) > 1;
    if (parallel) {
        ok = writeStripsInParallel(ctx, tif, w, h, spp, oneBit, comp, fileRow);
    } else {
        std::vector<uint8_t> line(static_cast<size_t>(w) * spp + 8);
        for (int y = 0; y < h && ok; ++y) {
            fileRow(y, line.data());
            ok = TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) >= 0;
            if (ctx.OnProgress && (y & 1023) == 0) ctx.OnProgress(ctx.Sender, static_cast<int>(int64_t(y) * 100 / h));
        }
    }
    if (ok) ok = TIFFWriteDirectory(tif) != 0;
    TIFFClose(tif);
    if (ok) ctx.Out->resize(mf.wr->size());
    return ok;
}

bool testTIFF(const uint8_t* d, size_t size) {
    return size >= 8 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                         (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

}  // namespace

void RegisterTIFFCodec() { RegisterCodec(ioTIFF, readTIFF, writeTIFF, testTIFF); }
