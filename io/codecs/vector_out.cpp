// PostScript (written as Encapsulated PostScript, which is also a valid PostScript file), PDF and
// SVG writers: one page holding the picture at its resolution (DpiX/DpiY; SVG at one pixel per
// pixel), drawn by cairo without smoothing so that mosaic cells stay sharp. Built into the module
// libtessaro_codec_vector.so with the metafile readers (see metafile.cpp).
#include "io/codecs/more_codecs.h"

#ifdef TESSARO_HAVE_CAIRO
#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <cairo.h>

using namespace morecodecs;

namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// The picture as a cairo image (premultiplied ARGB when it has alpha).
cairo_surface_t* pictureSurface(const TIEBitmap& src) {
    const TIEBitmap* alpha = SourceAlpha(src);
    if (AlphaOpaque(alpha)) alpha = nullptr;
    const int w = src.Width(), h = src.Height();
    cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src.ScanLine(y);
        const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        uint32_t* o = reinterpret_cast<uint32_t*>(data + static_cast<int64_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            uint8_t r, g, b;
            RGBAt(src, row, x, r, g, b);
            const uint32_t a = arow ? arow[x] : 255;
            if (a != 255) {
                r = static_cast<uint8_t>((r * a + 127) / 255);
                g = static_cast<uint8_t>((g * a + 127) / 255);
                b = static_cast<uint8_t>((b * a + 127) / 255);
            }
            o[x] = a << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

enum class Kind { PS, PDF, SVG };

bool writeVector(TIEWriteContext& ctx, Kind kind) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src) return false;
    const double dx = ctx.Params && ctx.Params->DpiX > 0 ? ctx.Params->DpiX : 300;
    const double dy = ctx.Params && ctx.Params->DpiY > 0 ? ctx.Params->DpiY : dx;
    const double sx = kind == Kind::SVG ? 1.0 : 72.0 / dx, sy = kind == Kind::SVG ? 1.0 : 72.0 / dy;
    const double pw = src->Width() * sx, ph = src->Height() * sy;
    cairo_surface_t* img = pictureSurface(*src);
    if (!img) return false;
    std::vector<uint8_t> out;
    cairo_surface_t* doc = nullptr;
    switch (kind) {
        case Kind::PS:
            doc = cairo_ps_surface_create_for_stream(append, &out, pw, ph);
            cairo_ps_surface_set_eps(doc, 1);
            break;
        case Kind::PDF: doc = cairo_pdf_surface_create_for_stream(append, &out, pw, ph); break;
        case Kind::SVG:
            doc = cairo_svg_surface_create_for_stream(append, &out, pw, ph);
            cairo_svg_surface_set_document_unit(doc, CAIRO_SVG_UNIT_PX);
            break;
    }
    bool ok = cairo_surface_status(doc) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        cairo_t* cr = cairo_create(doc);
        cairo_scale(cr, sx, sy);
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_show_page(cr);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
    }
    cairo_surface_finish(doc);
    ok = ok && cairo_surface_status(doc) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(doc);
    cairo_surface_destroy(img);
    if (!ok || out.empty()) return false;
    ctx.Out->insert(ctx.Out->end(), out.begin(), out.end());
    return true;
}

}  // namespace

extern "C" bool TessaroModuleWritePS(TIEWriteContext& ctx) { return writeVector(ctx, Kind::PS); }
extern "C" bool TessaroModuleWritePDF(TIEWriteContext& ctx) { return writeVector(ctx, Kind::PDF); }
extern "C" bool TessaroModuleWriteSVG(TIEWriteContext& ctx) { return writeVector(ctx, Kind::SVG); }
#endif
