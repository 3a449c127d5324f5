// WebP through libwebp: lossy, lossless and extended files with alpha; of an animation the
// first frame as shown (composited on the canvas).
#include "io/codecs/more_codecs.h"
#include "io/codecs/main_metadata.h"

#ifdef TESSARO_HAVE_WEBP
#include <webp/decode.h>
#include <webp/demux.h>

using namespace morecodecs;

bool TestWEBP(const uint8_t* d, size_t n) {
    return d && n >= 16 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBPVP8", 7) == 0;
}

namespace {

// The EXIF chunk of an extended file: the TIFF structure, and the orientation it declares.
void readExif(const WebPDemuxer* demux, TIOParams& p) {
    if (!demux || !(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG)) return;
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, "EXIF", 1, &it)) return;
    const uint8_t* d = it.chunk.bytes;
    size_t n = it.chunk.size;
    // Some writers keep the "Exif\0\0" prefix of the JPEG marker in the chunk.
    if (n > 14 && std::memcmp(d, "Exif\0\0", 6) == 0) {
        d += 6;
        n -= 6;
    }
    if (d && n >= 8) {
        p.Exif.assign(d, d + n);
        const int o = IEExifOrientation(p.Exif.data(), p.Exif.size());
        if (o != 0) p.Orientation = o;
    }
    WebPDemuxReleaseChunkIterator(&it);
}

}  // namespace

bool ReadWEBP(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestWEBP(ctx.Data, ctx.Size)) return false;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(ctx.Data, ctx.Size, &features) != VP8_STATUS_OK) return false;
    // The animation decoder allocates its canvas at once: the size guard comes first.
    if (!SizeOk(features.width, features.height)) return false;
    WebPData data{ctx.Data, ctx.Size};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
    if (!dec) return false;
    WebPAnimInfo info;
    bool ok = WebPAnimDecoderGetInfo(dec, &info) && SizeOk(info.canvas_width, info.canvas_height);
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (ok) ok = WebPAnimDecoderGetNext(dec, &frame, &timestamp) && frame;
    if (ok) ok = Alloc(bmp, info.canvas_width, info.canvas_height, ie24RGB);
    if (ok) {
        const int w = static_cast<int>(info.canvas_width), h = static_cast<int>(info.canvas_height);
        TIEBitmap* alpha = features.has_alpha ? Alpha(bmp) : nullptr;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = frame + static_cast<size_t>(y) * w * 4;
            uint8_t* row = bmp.ScanLine(y);
            uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                row[x * 3] = s[x * 4];
                row[x * 3 + 1] = s[x * 4 + 1];
                row[x * 3 + 2] = s[x * 4 + 2];
                if (arow) arow[x] = s[x * 4 + 3];
            }
        }
        if (alpha && AlphaOpaque(alpha)) bmp.RemoveAlphaChannel();
        Finish(ctx, bmp, static_cast<int>(std::max<uint32_t>(info.frame_count, 1)), 0, 0, 8,
               bmp.HasAlphaChannel() ? 4 : 3);
        if (ctx.Params) readExif(WebPAnimDecoderGetDemuxer(dec), *ctx.Params);
    }
    WebPAnimDecoderDelete(dec);
    return ok;
}
#endif
