// JPEG reader and writer over libjpeg-turbo (IJG API).
#include <algorithm>
#include <csetjmp>
#include <string>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "core/orientation.h"
#include "io/load_failure.h"
#include "io/codecs/jpeg_lossless_save.h"
#include "io/codecs/jpeg_memory.h"
#include "io/codecs/jpeg_reduced.h"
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

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorMgr err;
};

// After the rows of a part: the rows to the last (of height oh, cw columns wide) are skipped,
// which still reads their data (and finds damage in it) but computes no pixel; the last one is
// decoded so that the skip goes through it.
void readToTheEnd(jpeg_decompress_struct& cinfo, int oh, int cw, std::vector<uint8_t>& row) {
    const int y = static_cast<int>(cinfo.output_scanline);
    if (oh - 1 > y) jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(oh - 1 - y));
    row.resize(static_cast<size_t>(cw) * 4);
    while (static_cast<int>(cinfo.output_scanline) < oh) {
        JSAMPROW r = row.data();
        if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) break;
    }
}

// readToTheEnd on a thread of its own, with the decoder handed over by the reader: true when the
// whole stream read without a warning.
bool readsToTheEnd(Decoder& d, int oh, int cw) {
    std::vector<uint8_t> row;
    if (setjmp(d.err.jump)) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    readToTheEnd(d.cinfo, oh, cw, row);
    jpeg_finish_decompress(&d.cinfo);
    jpeg_destroy_decompress(&d.cinfo);
    return d.err.warnings == 0;
}

// The stored rows y0..y1-1 and columns x0..x1-1 that hold the part of the shown picture asked for
// by p.JpegDecodePart, widened to whole MCUs and one MCU more on every side: the decoder's
// upsampling of a pixel reads the chroma samples of the neighbouring MCUs, so the pixels of the
// inner MCUs come out exactly as a decode of the whole picture gives them. False (decode it
// all) when the part is empty or nearly the whole picture.
bool partToDecode(const jpeg_decompress_struct& cinfo, TIOParams& p, int& x0, int& y0, int& x1, int& y1) {
    const int w = static_cast<int>(cinfo.image_width), h = static_cast<int>(cinfo.image_height);
    if (!IEOrientationValid(p.Orientation)) return false;
    const bool turned = IEOrientationSwapsSides(p.Orientation);
    const TRect s = IEShownRectToStored(p.JpegDecodePart(turned ? h : w, turned ? w : h), p.Orientation, w, h);
    if (s.Left >= s.Right || s.Top >= s.Bottom || s.Right <= 0 || s.Bottom <= 0 || s.Left >= w || s.Top >= h) return false;
    const int mcuW = cinfo.max_h_samp_factor * DCTSIZE, mcuH = cinfo.max_v_samp_factor * DCTSIZE;
    const int left = std::max(0, (std::max(s.Left, 0) / mcuW - 1) * mcuW);
    const int top = std::max(0, (std::max(s.Top, 0) / mcuH - 1) * mcuH);
    const int right = std::min(w, ((std::min(s.Right, w) + mcuW - 1) / mcuW + 1) * mcuW);
    const int bottom = std::min(h, ((std::min(s.Bottom, h) + mcuH - 1) / mcuH + 1) * mcuH);
    if (static_cast<int64_t>(right - left) * (bottom - top) >= static_cast<int64_t>(w) * h / 2) return false;
    x0 = left, y0 = top, x1 = right, y1 = bottom;
    // Without the neighbours' MCU (the picture's own edges need none).
    p.JpegExactPart = TRect{x0 > 0 ? x0 + mcuW : 0, y0 > 0 ? y0 + mcuH : 0, x1 < w ? x1 - mcuW : w, y1 < h ? y1 - mcuH : h};
    return true;
}

bool readJPEG(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (ctx.Size < 4 || !ctx.Data) return false;
    // On the heap: a picture decoded in part hands the decoder to a thread that reads the rest.
    auto decoder = std::make_unique<Decoder>();
    jpeg_decompress_struct& cinfo = decoder->cinfo;
    ErrorMgr& err = decoder->err;
    Progress prog;
    std::vector<uint8_t> rowBuf;
    // The copy of the file kept for a block-keeping save, and a row of a part; made before the setjmp below, which
    // would skip their destructors.
    std::shared_ptr<TIEJpegSource> source;
    std::vector<uint8_t> scratch;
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
    // The stored rows and columns decoded into the picture: all of them, or the part asked for.
    int x0 = 0, y0 = 0, x1 = ow, y1 = oh;
    const bool inPart = p.JpegDecodePart && ow == w && oh == h && !ctx.RowsDone && partToDecode(cinfo, p, x0, y0, x1, y1);
    if (!bmp.Allocate(ow, oh, ie24RGB)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // A part leaves the rest of the picture untouched (never paged in).
    if (!inPart) IEPrefaultPicture(bmp);
    bmp.ColorProfile = p.IccProfile;
    IEPublishRows(ctx.RowsDone, 0);
    // The source kept for a save that copies the untouched blocks: its scan is indexed while
    // the picture is decoded (and the source dropped if the stream turns out damaged).
    if (source && ow == w && oh == h) {
        source->Width = w;
        source->Height = h;
        source->Orientation = p.Orientation;  // the I/O object turns the picture by it
        if (p.KeepJpegBlocks) IEStartJpegScanIndex(*source);
    }
    if (inPart && x1 - x0 < ow) {
        JDIMENSION left = static_cast<JDIMENSION>(x0), width = static_cast<JDIMENSION>(x1 - x0);
        jpeg_crop_scanline(&cinfo, &left, &width);
        x0 = static_cast<int>(left);
        x1 = x0 + static_cast<int>(width);
    }
    const int cw = static_cast<int>(cinfo.output_width);  // the columns decoded from x0 on
    if (y0 > 0) jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(y0));
    // Rows up to `end` into the picture (or, with `discard`, into a scratch row).
    auto readRows = [&](int end, bool discard) {
        if (cmyk) {
            const bool inverted = cinfo.saw_Adobe_marker != 0;  // Adobe applications store CMYK inverted
            rowBuf.resize(static_cast<size_t>(cw) * 4);
            while (static_cast<int>(cinfo.output_scanline) < end) {
                const int y = static_cast<int>(cinfo.output_scanline);
                JSAMPROW row = rowBuf.data();
                if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return;
                if (discard) continue;
                uint8_t* out = bmp.ScanLine(y) + static_cast<size_t>(x0) * 3;
                const uint8_t* in = rowBuf.data();
                for (int x = 0; x < cw; ++x, in += 4, out += 3) {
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
            while (static_cast<int>(cinfo.output_scanline) < end) {
                const int y = static_cast<int>(cinfo.output_scanline);
                const int n = std::min<int>(16, end - y);
                if (discard) scratch.resize(static_cast<size_t>(cw) * 3 * 16);
                for (int i = 0; i < n; ++i)
                    rows[i] = discard ? scratch.data() + static_cast<size_t>(i) * cw * 3 : bmp.ScanLine(y + i) + static_cast<size_t>(x0) * 3;
                if (jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n)) == 0) return;
                if (!discard) IEPublishRows(ctx.RowsDone, static_cast<int>(cinfo.output_scanline));
                // Reading from the mapped file (not from the copy): its pages go back as it goes.
                if (!source) IEReleaseInput(ctx, static_cast<size_t>(cinfo.src->next_input_byte - ctx.Data));
            }
        }
    };
    readRows(y1, false);
    if (y1 < oh && source) {
        // The rows below the part hold no pixel anybody reads, but damage in them would still
        // make the file one whose blocks are not kept: a thread of its own reads them from the
        // kept copy while the picture is edited, and the save waits for what it found.
        // (The decoder reads from the kept copy already.)
        cinfo.progress = nullptr;
        TIEJpegSource* kept = source.get();
        kept->Verified = std::async(std::launch::async, [d = std::move(decoder), oh, cw] { return readsToTheEnd(*d, oh, cw); }).share();
        p.JpegSource = std::move(source);
        p.JpegDecodedInPart = true;
        return true;
    }
    if (y1 < oh) readToTheEnd(cinfo, oh, cw, scratch);
    // Rows a truncated stream could not deliver are left as decoded (libjpeg fills them).
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // A clean stream decoded at full size can later give its untouched blocks to a save as
    // they are.
    if (source && err.warnings == 0 && ow == w && oh == h) p.JpegSource = std::move(source);
    p.JpegDecodedInPart = inPart;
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
    // A picture decoded only in part has no pixels to encode outside that part.
    if (p.JpegDecodedInPart) return false;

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

// --- reduced decode for previews ---

namespace {

// The scan of a progressive stream after which a reduced decode has every coefficient it
// uses (1-based; 0: none such, the stream is read whole). `all[c]`: component c (in frame
// order) is reconstructed at more than 1 x 1 and is taken to use all its coefficients; the
// others use their DC value only. A scan changes only its own band of its own components, so
// no later scan can change what the decode shows.
// Only for a stream that, up to its end marker, brings the DC and the first nine AC
// coefficients of every component to full precision: the reader shows that without block
// smoothing, as the reduced decode does. A stream cut short (no end marker), one whose scans
// leave any of them coarse, or one this walk cannot follow gives 0: the reader smooths such a
// picture, from what the whole stream holds.
int lastNeededScan(const uint8_t* d, size_t n, const bool all[4]) {
    int ids[4] = {-1, -1, -1, -1};
    int components = 0, scans = 0, last = 0;
    int bits[4][10];
    for (auto& c : bits) std::fill(std::begin(c), std::end(c), -1);
    size_t pos = 2;
    while (pos + 2 <= n) {
        if (d[pos] != 0xFF) return 0;
        const uint8_t m = d[pos + 1];
        if (m == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (m == 0xD9) {
            if (components == 0) return 0;
            for (int c = 0; c < components; ++c)
                for (int k = 0; k < 10; ++k)
                    if (bits[c][k] != 0) return 0;
            return last;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > n) return 0;
        const size_t len = (static_cast<size_t>(d[pos + 2]) << 8) | d[pos + 3];
        if (len < 2 || len > n - pos - 2) return 0;
        const uint8_t* seg = d + pos + 4;
        pos += 2 + len;
        if (m == 0xC2 || m == 0xCA) {  // progressive frame, Huffman or arithmetic
            if (len < 8 || components != 0) return 0;
            components = seg[5];
            if (components < 1 || components > 4 || len < 8 + 3 * static_cast<size_t>(components)) return 0;
            for (int c = 0; c < components; ++c) ids[c] = seg[6 + 3 * c];
        }
        if (m != 0xDA) continue;
        const size_t ns = seg[0];
        if (components == 0 || ns < 1 || ns > 4 || len < 6 + 2 * ns) return 0;
        const int ss = seg[1 + 2 * ns], se = seg[2 + 2 * ns], al = seg[3 + 2 * ns] & 15;
        ++scans;
        for (size_t i = 0; i < ns; ++i) {
            const int c = static_cast<int>(std::find(ids, ids + components, seg[1 + 2 * i]) - ids);
            if (c == components) return 0;
            for (int k = ss; k <= std::min(se, 9); ++k) bits[c][k] = al;
            if (ss == 0 || all[c]) last = scans;
        }
        // The coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
        for (;;) {
            const void* f = std::memchr(d + pos, 0xFF, n - pos);
            if (!f) return 0;
            pos = static_cast<size_t>(static_cast<const uint8_t*>(f) - d);
            while (pos + 1 < n && d[pos + 1] == 0xFF) ++pos;
            if (pos + 1 >= n) return 0;
            const uint8_t b = d[pos + 1];
            if (b != 0x00 && (b < 0xD0 || b > 0xD7)) break;
            pos += 2;
        }
    }
    return 0;
}

}  // namespace

bool IEReadJpegReduced(const uint8_t* data, size_t size, int side, TIEBitmap& bmp, TIEJpegReducedInfo& info) {
    if (!data || size < 4 || !testJPEG(data, size)) return false;
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    Progress prog;  // no progress to report; it refuses streams of absurdly many scans
    // Everything with a destructor lives outside the jumps' reach.
    TIEBitmap out;
    std::string comment;
    iejpeg::UseErrors(reinterpret_cast<j_common_ptr>(&cinfo), err);
    err.pub.emit_message = emitMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    prog.pub.progress_monitor = progressMonitor;
    cinfo.progress = &prog.pub;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const int w = static_cast<int>(cinfo.image_width), h = static_cast<int>(cinfo.image_height);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk || (cinfo.num_components != 1 && cinfo.num_components != 3) ||
        !IEImageSizeOK(w, h, size, cinfo.arith_code ? 16384.0 : 1024.0)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The same markers the reader takes: the first EXIF block, the first comment with text.
    int orientation = 1;
    bool exifSeen = false;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && !exifSeen && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            exifSeen = true;
            const int o = IEExifOrientation(m->data + 6, m->data_length - 6);
            if (o >= 1 && o <= 8) orientation = o;
        }
        if (m->marker == JPEG_COM && comment.empty()) comment.assign(m->data, m->data + m->data_length);
    }
    cinfo.out_color_space = JCS_EXT_BGR;
    unsigned int denom = 1;
    if (side > 0)
        for (unsigned int d : {8u, 4u, 2u})
            if ((std::max(w, h) + static_cast<int>(d) - 1) / static_cast<int>(d) >= side) {
                denom = d;
                break;
            }
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    // A progressive stream sends coefficients in bands and bits, the finest bits of the
    // brightness last: a reduced picture is complete before them, and the reading stops there.
    // A stream the reader would show smoothed is read whole, as the reader reads it.
    int last = 0;
    if (cinfo.progressive_mode && denom > 1) {
        jpeg_calc_output_dimensions(&cinfo);
        bool all[4] = {false, false, false, false};
        for (int c = 0; c < cinfo.num_components && c < 4; ++c) all[c] = cinfo.comp_info[c].DCT_scaled_size > 1;
        last = lastNeededScan(data, size, all);
    }
    if (last > 0) {
        cinfo.buffered_image = TRUE;
        cinfo.do_block_smoothing = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    if (last > 0) {
        bool complete = false;
        for (;;) {
            if (cinfo.input_scan_number > 500) iejpeg::ErrorExit(reinterpret_cast<j_common_ptr>(&cinfo));
            const int r = jpeg_consume_input(&cinfo);
            if (r == JPEG_SUSPENDED || r == JPEG_REACHED_EOI) break;
            if (r == JPEG_SCAN_COMPLETED && cinfo.input_scan_number >= last) {
                complete = true;
                break;
            }
        }
        // Read to the end after all (the stream was not what the walk saw): the reader's output.
        if (!complete) cinfo.do_block_smoothing = TRUE;
        jpeg_start_output(&cinfo, cinfo.input_scan_number);
    }
    const int ow = static_cast<int>(cinfo.output_width), oh = static_cast<int>(cinfo.output_height);
    if (!out.Allocate(ow, oh, ie24RGB)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        const int n = std::min(16, oh - y);
        for (int i = 0; i < n; ++i) rows[i] = out.ScanLine(y + i);
        if (jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n)) == 0) break;
    }
    // Not finished, which would read the rest of the stream: what was read is all that is needed.
    jpeg_destroy_decompress(&cinfo);
    bmp.MoveFrom(&out);
    info.Width = w;
    info.Height = h;
    info.Orientation = orientation;
    info.Comment = std::move(comment);
    return true;
}

std::vector<TIEJpegMarker> IEJpegMarkersToWrite(const TIOParams& p, bool storedRows) {
    return markersToWrite(p, storedRows);
}

void RegisterJPEGCodec() { RegisterCodec(ioJPEG, readJPEG, writeJPEG, testJPEG); }
