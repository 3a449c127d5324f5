// HEIF/HEIC (and the other image containers libheif decodes): the primary image, with its alpha.
// A module loaded on first use (see codec_modules.cpp), with libheif and its decoders.
#include "io/codecs/more_codecs.h"

#ifdef TESSARO_HAVE_HEIF
#include <libheif/heif.h>

using namespace morecodecs;

namespace {

bool decodeHeif(const uint8_t* data, size_t size, Decoded& out) {
    heif_context* hc = heif_context_alloc();
    if (!hc) return false;
    heif_context_set_maximum_image_size_limit(hc, 1 << 16);
    heif_image_handle* handle = nullptr;
    heif_image* img = nullptr;
    bool ok = heif_context_read_from_memory_without_copy(hc, data, size, nullptr).code == heif_error_Ok &&
              heif_context_get_primary_image_handle(hc, &handle).code == heif_error_Ok;
    bool hasAlpha = false;
    if (ok) {
        hasAlpha = heif_image_handle_has_alpha_channel(handle);
        ok = SizeOk(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    }
    // Without options libheif applies the file's rotation and mirror properties (irot, imir):
    // that is how HEIF stores a photo's orientation, so the picture comes out upright. An EXIF
    // block in the file repeats it for information only and is not applied a second time.
    if (ok)
        ok = heif_decode_image(handle, &img, heif_colorspace_RGB,
                               hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
                 .code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        const uint8_t* p = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(img, heif_channel_interleaved);
        const int h = heif_image_get_height(img, heif_channel_interleaved);
        ok = p && SizeOk(w, h);
        if (ok) {
            const int step = hasAlpha ? 4 : 3;
            out.w = w;
            out.h = h;
            out.alpha = hasAlpha;
            out.bgr.resize(static_cast<size_t>(w) * h * 3);
            if (hasAlpha) out.a.resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = p + static_cast<int64_t>(y) * stride;
                uint8_t* row = out.bgr.data() + static_cast<size_t>(y) * w * 3;
                for (int x = 0; x < w; ++x) {
                    Put(row, x, s[x * step], s[x * step + 1], s[x * step + 2]);
                    if (hasAlpha) out.a[static_cast<size_t>(y) * w + x] = s[x * 4 + 3];
                }
            }
            out.imageCount = heif_context_get_number_of_top_level_images(hc);
            out.samples = step;
        }
    }
    if (img) heif_image_release(img);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(hc);
    return ok;
}

}  // namespace

// libheif runs in a child process: a broken box can make it allocate whatever the box declares.
extern "C" bool TessaroModuleReadHEIF(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestHEIF(ctx.Data, ctx.Size)) return false;
    const uint8_t* data = ctx.Data;
    const size_t size = ctx.Size;
    Decoded d;
    if (!DecodeIsolated([&](Decoded& out) { return decodeHeif(data, size, out); }, d)) return false;
    return StoreDecoded(ctx, d, bmp);
}
#endif
