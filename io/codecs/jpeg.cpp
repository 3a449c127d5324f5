// JPEG reader and writer over libjpeg-turbo (IJG API).
#include <algorithm>
#include <csetjmp>
#include <string>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "io/load_failure.h"
#include "io/codecs/jpeg_lossless_save.h"
#include "io/codecs/jpeg_memory.h"
#include "io/codecs/main_codecs.h"
#include "io/codecs/write_sink.h"
#include "io/codecs/main_metadata.h"
#include "io/file_types.h"

namespace {

using iejpeg::ErrorExit;
using iejpeg::ErrorMgr;

void emitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    if (level < 0) {
        // Corrupt data: keep decoding what can be decoded, but a stream that is nothing but
        // errors is refused rather than ground through.
        if (++err->warnings > 10000) ErrorExit(cinfo);
    }
}

struct Progress {
    jpeg_progress_mgr pub;
    TIEReadContext* ctx = nullptr;
    int last = -1;
};

void progressMonitor(j_common_ptr cinfo) {
    auto* p = reinterpret_cast<Progress*>(cinfo->progress);
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // A progressive stream can hold an absurd number of scans, each one a pass over every
        // coefficient: refuse it instead of spinning.
        if (d->input_scan_number > 500) ErrorExit(cinfo);
    }
    if (p->ctx && p->ctx->OnProgress && p->pub.pass_limit > 0) {
        const int per = static_cast<int>(100.0 * (p->pub.completed_passes + double(p->pub.pass_counter) / p->pub.pass_limit) /
                                         std::max(1, p->pub.total_passes));
        if (per != p->last) {
            p->last = per;
            p->ctx->OnProgress(p->ctx->Sender, std::min(per, 100));
        }
    }
}

TIOJpegColorSpace toParam(J_COLOR_SPACE cs) {
    switch (cs) {
    case JCS_GRAYSCALE: return ioJPEG_GRAYLEV;
    case JCS_RGB: return ioJPEG_RGB;
    case JCS_CMYK: return ioJPEG_CMYK;
    case JCS_YCCK: return ioJPEG_YCbCrK;
    default: return ioJPEG_YCbCr;
    }
}

bool readJPEG(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (ctx.Size < 4 || !ctx.Data) return false;
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    Progress prog;
    std::vector<uint8_t> rowBuf;
    std::shared_ptr<TIEJpegSource> source;  // the copy of the file, before the jump so that a failure frees it
    iejpeg::UseErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
    err.pub.emit_message = emitMessage;
    if (setjmp(err.jump)) {
        // Samples of 12 or 16 bits: a kind of JPEG the 8-bit decoder does not read.
        if (cinfo.err->msg_code == JERR_BAD_PRECISION)
            IENoteUnsupported(std::to_string(cinfo.err->msg_parm.i[0]) + "-bit JPEG");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    prog.pub.progress_monitor = progressMonitor;
    prog.ctx = &ctx;
    cinfo.progress = &prog.pub;
    jpeg_mem_src(&cinfo, ctx.Data, static_cast<unsigned long>(ctx.Size));
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    TIOParams& p = *ctx.Params;
    const int w = static_cast<int>(cinfo.image_width), h = static_cast<int>(cinfo.image_height);
    // A Huffman-coded stream needs a couple of bits per 8 x 8 block at the very least.
    if (!IEImageSizeOK(w, h, ctx.Size, cinfo.arith_code ? 16384.0 : 1024.0)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    p.JpegColorSpace = toParam(cinfo.jpeg_color_space);
    p.JpegProgressive = cinfo.progressive_mode != 0;
    p.ImageCount = 1;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = cinfo.num_components;
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        if (cinfo.density_unit == 1) {
            p.DpiX = cinfo.X_density;
            p.DpiY = cinfo.Y_density;
        } else if (cinfo.density_unit == 2) {
            p.DpiX = static_cast<int>(cinfo.X_density * 2.54 + 0.5);
            p.DpiY = static_cast<int>(cinfo.Y_density * 2.54 + 0.5);
        }
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        TIEJpegMarker mk;
        mk.Marker = m->marker;
        mk.Data.assign(m->data, m->data + m->data_length);
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0 && p.Exif.empty()) {
            p.Exif.assign(m->data + 6, m->data + m->data_length);
            p.ExifThumbnail = IEExifThumbnail(p.Exif.data(), p.Exif.size());
        }
        if (m->marker == JPEG_COM && p.Description.empty()) p.Description.assign(m->data, m->data + m->data_length);
        p.JpegMarkers.push_back(std::move(mk));
    }
    if (!p.Exif.empty()) {
        const int o = IEExifOrientation(p.Exif.data(), p.Exif.size());
        if (o != 0) p.Orientation = o;
    }
    // Rows decoded here are the stored rows; a picture shown turned is turned by the I/O object
    // after the read, so a writer reading along must not start on them.
    if (p.Orientation != 1 && ctx.RowsDone) {
        IEPublishRows(ctx.RowsDone, IERowsFailed);
        ctx.RowsDone = nullptr;
    }
    // Without a JFIF resolution, the camera's EXIF one.
    if (!(cinfo.saw_JFIF_marker && cinfo.density_unit != 0 && cinfo.X_density > 0 && cinfo.Y_density > 0) && !p.Exif.empty()) {
        int dx = 0, dy = 0;
        if (IEExifResolution(p.Exif.data(), p.Exif.size(), dx, dy)) {
            p.DpiX = dx;
            p.DpiY = dy;
        }
    }
    JOCTET* icc = nullptr;
    unsigned int iccLen = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLen) && icc) {
        p.IccProfile.assign(icc, icc + iccLen);
        std::free(icc);
    }

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk) {
        cinfo.out_color_space = JCS_CMYK;
    } else if (cinfo.num_components == 1 || cinfo.num_components == 3) {
        cinfo.out_color_space = JCS_EXT_BGR;
    } else {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // A preview needs only a fraction of the picture: the decoder then reconstructs each 8 x 8
    // block at 1 x 1, 2 x 2 or 4 x 4 pixels, which skips most of its work.
    if (ctx.ReducedSide > 0) {
        const int side = std::max(w, h);
        for (int denom : {8, 4, 2})
            if ((side + denom - 1) / denom >= ctx.ReducedSide) {
                cinfo.scale_num = 1;
                cinfo.scale_denom = static_cast<unsigned int>(denom);
                break;
            }
    }
    p.OriginalWidth = w;
    p.OriginalHeight = h;
    if (ctx.HeaderOnly) {
        p.Width = w;
        p.Height = h;
        ctx.HeaderFormat = ie24RGB;
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    // The copy a block-keeping save needs is made first, giving the mapped file's pages back as
    // it goes, and the decoder reads on from it: the file is never held twice. Without the memory
    // for a copy the picture loads all the same.
    if (ctx.KeepJpegSource && cinfo.scale_num == cinfo.scale_denom) {
        try {
            source = std::make_shared<TIEJpegSource>();
            source->Data.reserve(ctx.Size);
        } catch (const std::bad_alloc&) {
            source.reset();
        }
    }
    if (source) {
        constexpr size_t kStep = size_t{1} << 20;
        for (size_t at = 0; at < ctx.Size; at += kStep) {
            const size_t n = std::min(kStep, ctx.Size - at);
            source->Data.insert(source->Data.end(), ctx.Data + at, ctx.Data + at + n);
            IEReleaseInput(ctx, at + n);
        }
        cinfo.src->next_input_byte = source->Data.data() + (cinfo.src->next_input_byte - ctx.Data);
    }
    jpeg_start_decompress(&cinfo);
    const int ow = static_cast<int>(cinfo.output_width), oh = static_cast<int>(cinfo.output_height);
    if (!bmp.Allocate(ow, oh, ie24RGB)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    IEPrefaultPicture(bmp);
    bmp.ColorProfile = p.IccProfile;
    IEPublishRows(ctx.RowsDone, 0);
    if (cmyk) {
        const bool inverted = cinfo.saw_Adobe_marker != 0;  // Adobe applications store CMYK inverted
        rowBuf.resize(static_cast<size_t>(ow) * 4);
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            JSAMPROW row = rowBuf.data();
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
            uint8_t* out = bmp.ScanLine(y);
            const uint8_t* in = rowBuf.data();
            for (int x = 0; x < ow; ++x, in += 4, out += 3) {
                int c = in[0], m = in[1], yy = in[2], k = in[3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yy = 255 - yy;
                    k = 255 - k;
                }
                out[0] = static_cast<uint8_t>((yy * k + 127) / 255);
                out[1] = static_cast<uint8_t>((m * k + 127) / 255);
                out[2] = static_cast<uint8_t>((c * k + 127) / 255);
            }
            if ((y & 15) == 15) IEPublishRows(ctx.RowsDone, y + 1);
        }
    } else {
        JSAMPROW rows[16];
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            const int n = std::min<int>(16, oh - y);
            for (int i = 0; i < n; ++i) rows[i] = bmp.ScanLine(y + i);
            if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;
            IEPublishRows(ctx.RowsDone, static_cast<int>(cinfo.output_scanline));
            if (!source) IEReleaseInput(ctx, static_cast<size_t>(cinfo.src->next_input_byte - ctx.Data));
        }
    }
    // Rows a truncated stream could not deliver are left as decoded (libjpeg fills them).
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // A clean stream decoded at full size can later give its untouched blocks to a save as
    // they are.
    if (source && err.warnings == 0 && ow == w && oh == h) {
        source->Width = w;
        source->Height = h;
        source->Orientation = p.Orientation;  // the I/O object turns the picture by it
        if (p.KeepJpegBlocks) IEStartJpegScanIndex(*source);
        p.JpegSource = std::move(source);
    }
    return true;
}

// --- writer ---

bool isJfif(const TIEJpegMarker& m) {
    return m.Marker == JPEG_APP0 && m.Data.size() >= 5 && std::memcmp(m.Data.data(), "JFIF\0", 5) == 0;
}
bool isAdobe(const TIEJpegMarker& m) {
    return m.Marker == JPEG_APP0 + 14 && m.Data.size() >= 5 && std::memcmp(m.Data.data(), "Adobe", 5) == 0;
}
bool isIcc(const TIEJpegMarker& m) {
    return m.Marker == JPEG_APP0 + 2 && m.Data.size() >= 12 && std::memcmp(m.Data.data(), "ICC_PROFILE\0", 12) == 0;
}
// Multi-Picture Format index: it points at pictures after the end of the old stream, which a
// re-encoded file does not carry (and must not: they are previews of the old picture).
bool isMpf(const TIEJpegMarker& m) {
    return m.Marker == JPEG_APP0 + 2 && m.Data.size() >= 4 && std::memcmp(m.Data.data(), "MPF\0", 4) == 0;
}
bool isExif(const TIEJpegMarker& m) {
    return m.Marker == JPEG_APP0 + 1 && m.Data.size() >= 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0;
}

// The markers a save writes: every loaded APPn/COM marker except the ones the encoder writes
// itself (JFIF, Adobe, ICC), with the thumbnails of the old picture removed; with StripMetadata
// only what IEJpegMarkersWithoutIdentifyingData leaves.
// `storedRows`: the file keeps the loaded file's stored rows, so its orientation tags stay.
std::vector<TIEJpegMarker> markersToWrite(const TIOParams& p, bool storedRows = false) {
    std::vector<TIEJpegMarker> out;
    const std::vector<TIEJpegMarker> stripped =
        p.StripMetadata ? IEJpegMarkersWithoutIdentifyingData(p.JpegMarkers) : std::vector<TIEJpegMarker>{};
    for (const auto& m : p.StripMetadata ? stripped : p.JpegMarkers) {
        if (m.Marker < JPEG_APP0 || (m.Marker > JPEG_APP0 + 15 && m.Marker != JPEG_COM)) continue;
        if (isJfif(m) || isAdobe(m) || isIcc(m) || isMpf(m)) continue;
        if (m.Data.size() > 65533) continue;
        TIEJpegMarker copy = m;
        if (isExif(copy)) {
            if (!IEScrubExifThumbnail(copy.Data)) continue;
            // The pixels written are the upright ones.
            if (!storedRows) IEResetExifOrientation(copy.Data.data() + 6, copy.Data.size() - 6);
        }
        if (copy.Marker == JPEG_APP0 + 1) {
            IEScrubXmpThumbnails(copy.Data);
            if (!storedRows) IEResetXmpOrientation(copy.Data);
        }
        out.push_back(std::move(copy));
    }
    IEScrubPhotoshopThumbnails(out);
    return out;
}

bool writeJPEG(TIEWriteContext& ctx) {
    TIEBitmap* bmp = ctx.Bitmap;
    if (!bmp || !bmp->IsAllocated() || !ctx.Out || !ctx.Params) return false;
    const TIOParams& p = *ctx.Params;
    const int w = bmp->Width(), h = bmp->Height();
    if (w < 1 || h < 1 || w > 65500 || h > 65500) return false;
    const bool oneBit = bmp->PixelFormat() == ie1g;
    if (!oneBit && bmp->PixelFormat() != ie24RGB) return false;
    ctx.Params->JpegBlocksKept = false;
    if (IESaveJpegKeepingBlocks(ctx)) {
        ctx.Params->JpegBlocksKept = true;
        return true;
    }

    jpeg_compress_struct cinfo;
    ErrorMgr err;
    iejpeg::VectorDest dest;
    std::vector<uint8_t> rowBuf;
    // Straight into the file being saved when the I/O object opened one.
    std::optional<TIEWriteSink> sink;
    if (ctx.Fd >= 0) sink.emplace(ctx);
    iejpeg::UseErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    iejpeg::UseVector(&cinfo, dest, ctx.Out, sink ? &*sink : nullptr);
    if (!sink) ctx.Out->reserve(static_cast<size_t>(w) * h / 4 + 65536);

    TIOJpegColorSpace cs = p.JpegColorSpace;
    const bool cmyk = cs == ioJPEG_CMYK || cs == ioJPEG_YCbCrK;
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    if (cmyk) {
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_CMYK;
    } else {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
    }
    jpeg_set_defaults(&cinfo);
    switch (cs) {
    case ioJPEG_RGB: jpeg_set_colorspace(&cinfo, JCS_RGB); break;
    case ioJPEG_GRAYLEV: jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE); break;
    case ioJPEG_CMYK: jpeg_set_colorspace(&cinfo, JCS_CMYK); break;
    case ioJPEG_YCbCrK: jpeg_set_colorspace(&cinfo, JCS_YCCK); break;
    default: jpeg_set_colorspace(&cinfo, JCS_YCbCr); break;
    }
    jpeg_set_quality(&cinfo, std::clamp(p.JpegQuality, 1, 100), TRUE);
    if (p.JpegProgressive) jpeg_simple_progression(&cinfo);
    // jpeg_set_colorspace chose the JFIF or Adobe marker that announces the colour space.
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(std::clamp(p.DpiX > 0 ? p.DpiX : 300, 1, 65535));
    cinfo.Y_density = static_cast<UINT16>(std::clamp(p.DpiY > 0 ? p.DpiY : 300, 1, 65535));
    jpeg_start_compress(&cinfo, TRUE);
    if (!p.IccProfile.empty())
        jpeg_write_icc_profile(&cinfo, p.IccProfile.data(), static_cast<unsigned>(p.IccProfile.size()));
    for (const auto& m : markersToWrite(p))
        jpeg_write_marker(&cinfo, m.Marker, m.Data.data(), static_cast<unsigned>(m.Data.size()));

    if (cmyk || oneBit) rowBuf.resize(static_cast<size_t>(w) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        if (!IEWaitForRow(ctx.RowsReady, y)) {
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        const uint8_t* src = bmp->ScanLine(y);
        const uint8_t* line = src;
        if (oneBit) {
            uint8_t* o = rowBuf.data();
            for (int x = 0; x < w; ++x, o += 3) o[0] = o[1] = o[2] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            line = rowBuf.data();
        }
        if (cmyk) {
            // Stored the way Adobe applications store it (inverted), which the Adobe marker announces.
            uint8_t* o = rowBuf.data();
            std::vector<uint8_t> bgr;
            if (line == rowBuf.data()) {
                bgr.assign(rowBuf.begin(), rowBuf.begin() + static_cast<size_t>(w) * 3);
                line = bgr.data();
            }
            for (int x = 0; x < w; ++x, o += 4) {
                const int b = line[x * 3], g = line[x * 3 + 1], r = line[x * 3 + 2];
                const int mx = std::max(r, std::max(g, b));
                // inverted CMYK: 255 - C etc.; with K = 255 - max, the inverted inks are
                // channel * 255 / max and the inverted key is max.
                if (mx == 0) {
                    o[0] = o[1] = o[2] = 255;
                    o[3] = 0;
                } else {
                    o[0] = static_cast<uint8_t>((r * 255 + mx / 2) / mx);
                    o[1] = static_cast<uint8_t>((g * 255 + mx / 2) / mx);
                    o[2] = static_cast<uint8_t>((b * 255 + mx / 2) / mx);
                    o[3] = static_cast<uint8_t>(mx);
                }
            }
            line = rowBuf.data();
        }
        JSAMPROW row = const_cast<JSAMPROW>(line);
        jpeg_write_scanlines(&cinfo, &row, 1);
        if (ctx.OnProgress && (y & 255) == 0) ctx.OnProgress(ctx.Sender, static_cast<int>(int64_t(y) * 100 / h));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return !sink || sink->Finish();
}

bool testJPEG(const uint8_t* d, size_t size) { return size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

}  // namespace

std::vector<TIEJpegMarker> IEJpegMarkersToWrite(const TIOParams& p, bool storedRows) {
    return markersToWrite(p, storedRows);
}

void RegisterJPEGCodec() { RegisterCodec(ioJPEG, readJPEG, writeJPEG, testJPEG); }
