// Camera raw files through LibRaw: demosaiced with the camera's white balance, 8 bits, sRGB.
// A module loaded on first use (see codec_modules.cpp).
#include "io/codecs/more_codecs.h"

#ifdef TESSARO_HAVE_LIBRAW
#include <libraw/libraw.h>

#include <memory>

using namespace morecodecs;

extern "C" bool TessaroModuleTestRAW(const uint8_t* d, size_t n) {
    if (!d || n < 16) return false;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    const bool ok = raw->open_buffer(const_cast<uint8_t*>(d), n) == LIBRAW_SUCCESS && raw->imgdata.idata.raw_count > 0;
    raw->recycle();
    return ok;
}

extern "C" bool TessaroModuleReadRAW(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!ctx.Data || ctx.Size < 16) return false;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    if (raw->open_buffer(const_cast<uint8_t*>(ctx.Data), ctx.Size) != LIBRAW_SUCCESS) return false;
    const auto& s = raw->imgdata.sizes;
    if (!SizeOk(s.raw_width, s.raw_height) || !SizeOk(s.iwidth ? s.iwidth : s.width, s.iheight ? s.iheight : s.height))
        return false;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_color = 1;  // sRGB
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return false;
    int err = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&err);
    if (!img) return false;
    bool ok = img->type == LIBRAW_IMAGE_BITMAP && img->bits == 8 && (img->colors == 3 || img->colors == 1) &&
              img->data_size >= static_cast<unsigned>(img->width) * img->height * img->colors &&
              Alloc(bmp, img->width, img->height, ie24RGB);
    if (ok) {
        const int w = img->width, h = img->height, c = img->colors;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = img->data + static_cast<size_t>(y) * w * c;
            uint8_t* row = bmp.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                if (c == 3) Put(row, x, p[x * 3], p[x * 3 + 1], p[x * 3 + 2]);
                else Put(row, x, p[x], p[x], p[x]);
            }
        }
        Finish(ctx, bmp);
    }
    LibRaw::dcraw_clear_mem(img);
    return ok;
}
#endif
