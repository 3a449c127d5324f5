// Windows Metafile (rasterised by libwmf at 72 dpi, like other viewers) and Enhanced Metafile
// (our own player of the common drawing records, drawn with cairo). Large metafiles are drawn
// scaled down so that no side exceeds MaxRasterSide; OriginalWidth/Height keep the full size.
// The content tests are part of the I/O library; the readers, with cairo and libwmf (which bring
// fontconfig, freetype and X11's libraries), are built from this file into the module
// libtessaro_codec_vector.so (TESSARO_VECTOR_MODULE), loaded on first use (codec_modules.cpp).
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <string>

#include "io/codecs/more_codecs.h"

#if defined(TESSARO_HAVE_CAIRO) && defined(TESSARO_VECTOR_MODULE)
#include <cairo.h>
#endif
#if defined(TESSARO_HAVE_WMF) && defined(TESSARO_VECTOR_MODULE)
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <png.h>
#endif

using namespace morecodecs;

#ifdef TESSARO_VECTOR_MODULE
namespace {

constexpr int MaxRasterSide = 8192;

// Scale that brings w x h within MaxRasterSide on each side and within the size guard's pixel
// limit: a metafile is drawn smaller rather than refused.
double fitScale(double w, double h) {
    const double m = std::max(w, h);
    double s = m > MaxRasterSide ? MaxRasterSide / m : 1.0;
    const double limit = static_cast<double>(std::min<int64_t>(IEMaxImagePixels() > 0 ? IEMaxImagePixels() : MaxPixels, MaxPixels));
    if (w * h * s * s > limit) s = std::sqrt(limit / (w * h)) * 0.999;
    return s;
}

// Stores a rendered metafile. The renderers hand back the declared full size in the resolution
// fields; it becomes the original size, and `dpi` the picture's resolution.
[[maybe_unused]] bool storeRendered(TIEReadContext& ctx, Decoded& d, TIEBitmap& bmp, int dpi) {
    const int fullW = d.dpiX, fullH = d.dpiY;
    d.dpiX = d.dpiY = dpi;
    if (!StoreDecoded(ctx, d, bmp)) return false;
    if (ctx.Params) {
        ctx.Params->OriginalWidth = fullW;
        ctx.Params->OriginalHeight = fullH;
    }
    return true;
}

}  // namespace
#endif

bool TestWMF(const uint8_t* d, size_t n) {
    if (!d || n < 18) return false;
    if (d[0] == 0xD7 && d[1] == 0xCD && d[2] == 0xC6 && d[3] == 0x9A) return true;  // placeable header
    // Plain metafile header: type 1 (memory) or 2 (disk), header size 9 words, version 0x300/0x100.
    const unsigned type = d[0] | d[1] << 8, hsize = d[2] | d[3] << 8, ver = d[4] | d[5] << 8;
    return (type == 1 || type == 2) && hsize == 9 && (ver == 0x300 || ver == 0x100);
}

bool TestEMF(const uint8_t* d, size_t n) {
    return d && n >= 88 && d[0] == 1 && d[1] == 0 && d[2] == 0 && d[3] == 0 && std::memcmp(d + 40, " EMF", 4) == 0;
}

#if defined(TESSARO_HAVE_WMF) && defined(TESSARO_VECTOR_MODULE)
namespace {

bool decodeWmf(const uint8_t* data, size_t size, Decoded& out) {
    wmfAPI* api = nullptr;
    wmfAPI_Options options;
    std::memset(&options, 0, sizeof options);
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) return false;  // _exit frees the rest
    std::vector<uint8_t> copy(data, data + size);
    wmfD_Rect bbox;
    unsigned int w = 0, h = 0;
    if (wmf_mem_open(api, copy.data(), static_cast<long>(copy.size())) != wmf_E_None ||
        wmf_scan(api, 0, &bbox) != wmf_E_None || wmf_display_size(api, &w, &h, 72, 72) != wmf_E_None || w == 0 ||
        h == 0 || w > MaxPixels || h > MaxPixels)
        return false;
    const double s = fitScale(w, h);
    wmf_gd_t* dd = WMF_GD_GetData(api);
    char* png = nullptr;
    size_t pngLen = 0;
    FILE* f = open_memstream(&png, &pngLen);
    if (!f) return false;
    dd->type = wmf_gd_png;
    dd->flags |= WMF_GD_OUTPUT_FILE;
    dd->file = f;
    dd->bbox = bbox;
    dd->width = std::max(1u, static_cast<unsigned>(std::lround(w * s)));
    dd->height = std::max(1u, static_cast<unsigned>(std::lround(h * s)));
    const bool played = wmf_play(api, 0, &bbox) == wmf_E_None;
    std::fclose(f);
    if (!played || !png || pngLen < 8) return false;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, png, pngLen)) return false;
    img.format = PNG_FORMAT_BGR;
    if (!SizeOk(img.width, img.height)) return false;
    out.w = static_cast<int>(img.width);
    out.h = static_cast<int>(img.height);
    out.bgr.resize(static_cast<size_t>(img.width) * img.height * 3);
    if (!png_image_finish_read(&img, nullptr, out.bgr.data(), 0, nullptr)) return false;
    // The declared size travels in the resolution fields' place of the header.
    out.dpiX = static_cast<int>(w);
    out.dpiY = static_cast<int>(h);
    return true;
}

}  // namespace

extern "C" bool TessaroModuleReadWMF(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestWMF(ctx.Data, ctx.Size) || ctx.Size > (size_t(1) << 30)) return false;
    const uint8_t* data = ctx.Data;
    const size_t size = ctx.Size;
    Decoded d;
    if (!DecodeIsolated([&](Decoded& out) { return decodeWmf(data, size, out); }, d)) return false;
    return storeRendered(ctx, d, bmp, 72);
}
#endif

#if defined(TESSARO_HAVE_CAIRO) && defined(TESSARO_VECTOR_MODULE)
namespace {

enum {
    EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5, EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9, EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12, EMR_EOF = 14, EMR_SETPIXELV = 15, EMR_SETMAPMODE = 17,
    EMR_SETPOLYFILLMODE = 19, EMR_MOVETOEX = 27, EMR_SAVEDC = 33, EMR_RESTOREDC = 34, EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37, EMR_CREATEPEN = 38, EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40, EMR_ELLIPSE = 42, EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_LINETO = 54,
    EMR_BEGINPATH = 59, EMR_ENDPATH = 60, EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62, EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64, EMR_ABORTPATH = 68, EMR_FILLRGN = 71, EMR_STRETCHDIBITS = 81, EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86, EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90, EMR_POLYPOLYGON16 = 91, EMR_EXTCREATEPEN = 95, EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24, EMR_EXTCREATEFONTINDIRECTW = 82, EMR_EXTTEXTOUTW = 84,
};

struct Pen {
    bool null = false;
    double width = 0;
    double r = 0, g = 0, b = 0;
};
struct Brush {
    bool null = false;
    double r = 1, g = 1, b = 1;
};
struct Font {
    double height = 12;  // logical units; negative: character height, positive: cell height
    bool bold = false, italic = false;
    std::string face = "sans-serif";
};
struct Obj {
    int kind = 0;  // 0 none, 1 pen, 2 brush, 3 font
    Pen pen;
    Brush brush;
    Font font;
};

struct DC {
    cairo_matrix_t world;
    double wox = 0, woy = 0, wex = 1, wey = 1, vox = 0, voy = 0, vex = 1, vey = 1;
    int mapMode = 1;
    Pen pen;
    Brush brush;
    bool winding = false;
    double curX = 0, curY = 0;
    Font font;
    uint32_t textColour = 0, textAlign = 0;
};

// UTF-16LE to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf8(const uint8_t* p, size_t chars) {
    std::string out;
    for (size_t i = 0; i < chars; ++i) {
        uint32_t c = p[i * 2] | p[i * 2 + 1] << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
            const uint32_t d = p[i * 2 + 2] | p[i * 2 + 3] << 8;
            if (d >= 0xDC00 && d < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c == 0) break;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void colourOf(uint32_t c, double& r, double& g, double& b) {
    r = (c & 0xFF) / 255.0;
    g = ((c >> 8) & 0xFF) / 255.0;
    b = ((c >> 16) & 0xFF) / 255.0;
}

struct Player {
    explicit Player(cairo_t* c) : cr(c) {}
    cairo_t* cr;
    cairo_matrix_t deviceToOut;  // device units -> output pixels
    DC dc;
    std::vector<DC> stack;
    std::vector<Obj> objects;
    bool inPath = false;
    cairo_path_t* path = nullptr;

    ~Player() {
        if (path) cairo_path_destroy(path);
    }

    void apply() {
        cairo_matrix_t page, m;
        if (dc.mapMode == 7 || dc.mapMode == 8) {  // anisotropic / isotropic
            const double sx = dc.wex != 0 ? dc.vex / dc.wex : 1, sy = dc.wey != 0 ? dc.vey / dc.wey : 1;
            cairo_matrix_init(&page, sx, 0, 0, sy, dc.vox - dc.wox * sx, dc.voy - dc.woy * sy);
        } else {
            cairo_matrix_init(&page, 1, 0, 0, 1, dc.vox - dc.wox, dc.voy - dc.woy);
        }
        cairo_matrix_multiply(&m, &dc.world, &page);
        cairo_matrix_multiply(&m, &m, &deviceToOut);
        cairo_set_matrix(cr, &m);
    }

    void begin() {
        if (!inPath) cairo_new_path(cr);
        apply();
    }
    void fill(bool keep) {
        if (dc.brush.null) return;
        cairo_set_source_rgb(cr, dc.brush.r, dc.brush.g, dc.brush.b);
        cairo_set_fill_rule(cr, dc.winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        if (keep) cairo_fill_preserve(cr);
        else cairo_fill(cr);
    }
    void stroke() {
        if (dc.pen.null) return;
        cairo_set_source_rgb(cr, dc.pen.r, dc.pen.g, dc.pen.b);
        if (dc.pen.width <= 1) {  // cosmetic: one output pixel
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_set_line_width(cr, 1.0);
            cairo_stroke_preserve(cr);
            cairo_restore(cr);
        } else {
            cairo_set_line_width(cr, dc.pen.width);
            cairo_stroke_preserve(cr);
        }
    }
    // Draws the current (non-bracketed) figure.
    void finish(bool closed) {
        if (inPath) return;
        if (closed) fill(true);
        stroke();
        cairo_new_path(cr);
    }
};

Obj stockObject(uint32_t id) {
    Obj o;
    switch (id & 0x7FFFFFFF) {
        case 0: o.kind = 2; break;  // white brush
        case 1: o.kind = 2, o.brush.r = o.brush.g = o.brush.b = 0.75; break;
        case 2: o.kind = 2, o.brush.r = o.brush.g = o.brush.b = 0.5; break;
        case 3: o.kind = 2, o.brush.r = o.brush.g = o.brush.b = 0.25; break;
        case 4: o.kind = 2, o.brush.r = o.brush.g = o.brush.b = 0; break;
        case 5: o.kind = 2, o.brush.null = true; break;
        case 6: o.kind = 1, o.pen.r = o.pen.g = o.pen.b = 1; break;
        case 7: o.kind = 1; break;
        case 8: o.kind = 1, o.pen.null = true; break;
        default: break;
    }
    return o;
}

// A device-independent bitmap of a record (header at `bmi`, pixels at `bits`) as a cairo image;
// null for what is not drawn (compressed or unusual bitmaps, sizes the data cannot hold).
cairo_surface_t* dibSurface(const uint8_t* bmi, size_t bmiLen, const uint8_t* bits, size_t bitsLen) {
    Reader r(bmi, bmiLen);
    const uint32_t hs = r.le32();
    const int32_t w = static_cast<int32_t>(r.le32()), h0 = static_cast<int32_t>(r.le32());
    r.le16();
    const int bpp = r.le16();
    const uint32_t compression = r.le32();
    r.skip(12);
    const uint32_t clrUsed = r.le32();
    if (!r.ok || hs < 40 || hs > bmiLen || w <= 0 || h0 == 0 || h0 == INT32_MIN) return nullptr;
    const bool topDown = h0 < 0;
    const int32_t h = topDown ? -h0 : h0;
    if (static_cast<int64_t>(w) * h > (int64_t(1) << 26)) return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
    if (compression != 0 && !(compression == 3 && bpp == 32)) return nullptr;
    const int64_t stride = IERowLen(w, bpp);
    if (static_cast<double>(stride) * h > static_cast<double>(bitsLen)) return nullptr;
    uint32_t pal[256] = {};
    if (bpp <= 8) {
        const uint32_t n = clrUsed && clrUsed <= (1u << bpp) ? clrUsed : 1u << bpp;
        if (hs + static_cast<size_t>(n) * 4 > bmiLen) return nullptr;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* q = bmi + hs + i * 4;
            pal[i] = 0xFF000000u | static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[0];
        }
    }
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        return nullptr;
    }
    cairo_surface_flush(img);
    uint8_t* data = cairo_image_surface_get_data(img);
    const int dstride = cairo_image_surface_get_stride(img);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = bits + static_cast<int64_t>(topDown ? y : h - 1 - y) * stride;
        uint32_t* o = reinterpret_cast<uint32_t*>(data + static_cast<int64_t>(y) * dstride);
        for (int32_t x = 0; x < w; ++x) {
            if (bpp <= 8) {
                const int perByte = 8 / bpp;
                const int idx = (s[x / perByte] >> (8 - bpp * (1 + x % perByte))) & ((1 << bpp) - 1);
                o[x] = pal[idx];
            } else {
                const uint8_t* q = s + static_cast<int64_t>(x) * (bpp / 8);
                o[x] = 0xFF000000u | static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[0];
            }
        }
    }
    cairo_surface_mark_dirty(img);
    return img;
}


// Plays the records onto a white picture of the frame's size (scaled to the limits); the full
// size travels in dpiX/dpiY.
bool renderEmf(const uint8_t* data, size_t dataSize, Decoded& out) {
    struct {
        const uint8_t* Data;
        size_t Size;
    } ctx{data, dataSize};
    Reader h(ctx.Data, ctx.Size);
    h.seek(8);
    const int32_t bl = static_cast<int32_t>(h.le32()), bt = static_cast<int32_t>(h.le32());
    const int32_t br = static_cast<int32_t>(h.le32()), bb = static_cast<int32_t>(h.le32());
    const int32_t fl = static_cast<int32_t>(h.le32()), ft = static_cast<int32_t>(h.le32());
    const int32_t fr = static_cast<int32_t>(h.le32()), fb = static_cast<int32_t>(h.le32());
    h.seek(52);
    const uint32_t nRecords = h.le32();
    const uint32_t nHandles = h.le16();
    h.seek(72);
    const int32_t devW = static_cast<int32_t>(h.le32()), devH = static_cast<int32_t>(h.le32());
    const int32_t mmW = static_cast<int32_t>(h.le32()), mmH = static_cast<int32_t>(h.le32());
    if (!h.ok) return false;
    // The picture is the frame (0.01 mm) in reference-device pixels; the bounds when the frame
    // or the device size is unusable.
    double left = bl, top = bt, w = double(br) - bl, ht = double(bb) - bt;
    if (fr > fl && fb > ft && devW > 0 && devH > 0 && mmW > 0 && mmH > 0) {
        const double px = devW / (mmW * 100.0), py = devH / (mmH * 100.0);
        left = fl * px;
        top = ft * py;
        w = (double(fr) - fl) * px;
        ht = (double(fb) - ft) * py;
    }
    if (!(w >= 1 && ht >= 1 && w <= MaxPixels && ht <= MaxPixels)) return false;
    const int64_t fullW = std::llround(w), fullH = std::llround(ht);
    const double s = fitScale(w, ht);
    const int ow = std::max(1, static_cast<int>(std::lround(w * s))), oh = std::max(1, static_cast<int>(std::lround(ht * s)));
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ow, oh);
    if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surf);
        return false;
    }
    cairo_t* cr = cairo_create(surf);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    bool drewText = false;
    {
        Player p(cr);
        cairo_matrix_init(&p.deviceToOut, s, 0, 0, s, -left * s, -top * s);
        cairo_matrix_init_identity(&p.dc.world);
        p.dc.pen = stockObject(0x80000007).pen;
        p.dc.brush = stockObject(0x80000000).brush;
        p.objects.resize(std::min<uint32_t>(nHandles, 65535) + 1);
        size_t pos = 0;
        uint32_t count = 0;
        const uint32_t maxRecords = std::min<uint32_t>(nRecords ? nRecords : 0xFFFFFFFF, 4000000);
        while (pos + 8 <= ctx.Size && count++ < maxRecords) {
            Reader r(ctx.Data + pos, ctx.Size - pos);
            const uint32_t type = r.le32(), size = r.le32();
            if (size < 8 || (size & 3) || size > ctx.Size - pos) break;
            Reader a(ctx.Data + pos + 8, size - 8);
            pos += size;
            if (type == EMR_EOF) break;
            auto pt16 = [&](double& x, double& y) {
                x = static_cast<int16_t>(a.le16());
                y = static_cast<int16_t>(a.le16());
            };
            auto pt32 = [&](double& x, double& y) {
                x = static_cast<int32_t>(a.le32());
                y = static_cast<int32_t>(a.le32());
            };
            switch (type) {
                case EMR_SETWINDOWEXTEX: p.dc.wex = static_cast<int32_t>(a.le32()), p.dc.wey = static_cast<int32_t>(a.le32()); break;
                case EMR_SETWINDOWORGEX: p.dc.wox = static_cast<int32_t>(a.le32()), p.dc.woy = static_cast<int32_t>(a.le32()); break;
                case EMR_SETVIEWPORTEXTEX: p.dc.vex = static_cast<int32_t>(a.le32()), p.dc.vey = static_cast<int32_t>(a.le32()); break;
                case EMR_SETVIEWPORTORGEX: p.dc.vox = static_cast<int32_t>(a.le32()), p.dc.voy = static_cast<int32_t>(a.le32()); break;
                case EMR_SETMAPMODE: p.dc.mapMode = static_cast<int>(a.le32()); break;
                case EMR_SETPOLYFILLMODE: p.dc.winding = a.le32() == 2; break;
                case EMR_SAVEDC:
                    if (p.stack.size() < 1024) p.stack.push_back(p.dc);
                    break;
                case EMR_RESTOREDC: {
                    const int32_t k = static_cast<int32_t>(a.le32());
                    int64_t idx = k < 0 ? static_cast<int64_t>(p.stack.size()) + k : k - 1;
                    if (idx >= 0 && idx < static_cast<int64_t>(p.stack.size())) {
                        p.dc = p.stack[static_cast<size_t>(idx)];
                        p.stack.resize(static_cast<size_t>(idx));
                    }
                    break;
                }
                case EMR_SETWORLDTRANSFORM:
                case EMR_MODIFYWORLDTRANSFORM: {
                    float f[6];
                    for (float& v : f) {
                        const uint32_t u = a.le32();
                        std::memcpy(&v, &u, 4);
                        if (!std::isfinite(v)) v = 0;
                    }
                    const uint32_t mode = type == EMR_SETWORLDTRANSFORM ? 4 : a.le32();
                    cairo_matrix_t x;
                    cairo_matrix_init(&x, f[0], f[1], f[2], f[3], f[4], f[5]);
                    if (mode == 1) cairo_matrix_init_identity(&p.dc.world);
                    else if (mode == 2) cairo_matrix_multiply(&p.dc.world, &x, &p.dc.world);
                    else if (mode == 3) cairo_matrix_multiply(&p.dc.world, &p.dc.world, &x);
                    else if (mode == 4) p.dc.world = x;
                    break;
                }
                case EMR_CREATEPEN: {
                    const uint32_t ih = a.le32(), style = a.le32();
                    const int32_t wx = static_cast<int32_t>(a.le32());
                    a.le32();
                    const uint32_t c = a.le32();
                    if (ih < p.objects.size()) {
                        Obj& o = p.objects[ih];
                        o = Obj{};
                        o.kind = 1;
                        o.pen.null = (style & 15) == 5;
                        o.pen.width = std::abs(wx);
                        colourOf(c, o.pen.r, o.pen.g, o.pen.b);
                    }
                    break;
                }
                case EMR_EXTCREATEPEN: {
                    const uint32_t ih = a.le32();
                    a.skip(16);
                    const uint32_t style = a.le32(), width = a.le32();
                    const uint32_t brushStyle = a.le32(), c = a.le32();
                    if (ih < p.objects.size()) {
                        Obj& o = p.objects[ih];
                        o = Obj{};
                        o.kind = 1;
                        o.pen.null = (style & 15) == 5 || brushStyle == 1;
                        o.pen.width = std::min<uint32_t>(width, 1u << 20);
                        colourOf(c, o.pen.r, o.pen.g, o.pen.b);
                    }
                    break;
                }
                case EMR_CREATEBRUSHINDIRECT: {
                    const uint32_t ih = a.le32(), style = a.le32(), c = a.le32();
                    if (ih < p.objects.size()) {
                        Obj& o = p.objects[ih];
                        o = Obj{};
                        o.kind = 2;
                        o.brush.null = style == 1;
                        colourOf(c, o.brush.r, o.brush.g, o.brush.b);
                    }
                    break;
                }
                case EMR_SELECTOBJECT: {
                    const uint32_t ih = a.le32();
                    const Obj o = (ih & 0x80000000) ? stockObject(ih) : (ih < p.objects.size() ? p.objects[ih] : Obj{});
                    if (o.kind == 1) p.dc.pen = o.pen;
                    if (o.kind == 2) p.dc.brush = o.brush;
                    if (o.kind == 3) p.dc.font = o.font;
                    break;
                }
                case EMR_DELETEOBJECT: {
                    const uint32_t ih = a.le32();
                    if (ih < p.objects.size()) p.objects[ih] = Obj{};
                    break;
                }
                case EMR_MOVETOEX:
                    pt32(p.dc.curX, p.dc.curY);
                    if (p.inPath) {
                        p.apply();
                        cairo_move_to(cr, p.dc.curX, p.dc.curY);
                    }
                    break;
                case EMR_LINETO: {
                    double x, y;
                    pt32(x, y);
                    p.begin();
                    if (!p.inPath || !cairo_has_current_point(cr)) cairo_move_to(cr, p.dc.curX, p.dc.curY);
                    cairo_line_to(cr, x, y);
                    p.dc.curX = x, p.dc.curY = y;
                    p.finish(false);
                    break;
                }
                case EMR_RECTANGLE:
                case EMR_ELLIPSE:
                case EMR_ROUNDRECT: {
                    const double l = static_cast<int32_t>(a.le32()), t = static_cast<int32_t>(a.le32());
                    const double rr = static_cast<int32_t>(a.le32()), b = static_cast<int32_t>(a.le32());
                    p.begin();
                    if (type == EMR_ELLIPSE) {
                        const double cx = (l + rr) / 2, cy = (t + b) / 2, rx = std::abs(rr - l) / 2, ry = std::abs(b - t) / 2;
                        if (rx > 0 && ry > 0) {
                            cairo_save(cr);
                            cairo_translate(cr, cx, cy);
                            cairo_scale(cr, rx, ry);
                            cairo_new_sub_path(cr);
                            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                            cairo_close_path(cr);
                            cairo_restore(cr);
                        }
                    } else {
                        cairo_rectangle(cr, l, t, rr - l, b - t);
                    }
                    p.finish(true);
                    break;
                }
                case EMR_POLYGON:
                case EMR_POLYLINE:
                case EMR_POLYBEZIER:
                case EMR_POLYBEZIERTO:
                case EMR_POLYLINETO:
                case EMR_POLYGON16:
                case EMR_POLYLINE16:
                case EMR_POLYBEZIER16:
                case EMR_POLYBEZIERTO16:
                case EMR_POLYLINETO16: {
                    a.skip(16);
                    const uint32_t n = a.le32();
                    const bool s16 = type >= EMR_POLYBEZIER16;
                    if (!a.ok || n > a.left() / (s16 ? 4 : 8)) break;
                    const bool bez = type == EMR_POLYBEZIER || type == EMR_POLYBEZIERTO || type == EMR_POLYBEZIER16 ||
                                     type == EMR_POLYBEZIERTO16;
                    const bool to = type == EMR_POLYBEZIERTO || type == EMR_POLYLINETO || type == EMR_POLYBEZIERTO16 ||
                                    type == EMR_POLYLINETO16;
                    const bool closed = type == EMR_POLYGON || type == EMR_POLYGON16;
                    std::vector<double> v(static_cast<size_t>(n) * 2);
                    for (uint32_t i = 0; i < n; ++i) {
                        if (s16) pt16(v[i * 2], v[i * 2 + 1]);
                        else pt32(v[i * 2], v[i * 2 + 1]);
                    }
                    p.begin();
                    uint32_t i = 0;
                    if (to) {
                        if (!p.inPath || !cairo_has_current_point(cr)) cairo_move_to(cr, p.dc.curX, p.dc.curY);
                    } else if (n > 0) {
                        cairo_move_to(cr, v[0], v[1]);
                        i = 1;
                    }
                    if (bez) {
                        for (; i + 3 <= n; i += 3)
                            cairo_curve_to(cr, v[i * 2], v[i * 2 + 1], v[i * 2 + 2], v[i * 2 + 3], v[i * 2 + 4], v[i * 2 + 5]);
                    } else {
                        for (; i < n; ++i) cairo_line_to(cr, v[i * 2], v[i * 2 + 1]);
                    }
                    if (n > 0) p.dc.curX = v[(n - 1) * 2], p.dc.curY = v[(n - 1) * 2 + 1];
                    if (closed) cairo_close_path(cr);
                    p.finish(closed);
                    break;
                }
                case EMR_POLYPOLYLINE:
                case EMR_POLYPOLYGON:
                case EMR_POLYPOLYLINE16:
                case EMR_POLYPOLYGON16: {
                    a.skip(16);
                    const uint32_t polys = a.le32(), n = a.le32();
                    const bool s16 = type >= EMR_POLYPOLYLINE16;
                    if (!a.ok || polys > a.left() / 4) break;
                    std::vector<uint32_t> counts(polys);
                    for (auto& c : counts) c = a.le32();
                    if (!a.ok || n > a.left() / (s16 ? 4 : 8)) break;
                    const bool closed = type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16;
                    p.begin();
                    uint32_t used = 0;
                    for (uint32_t c : counts) {
                        if (c > n - used) break;
                        for (uint32_t i = 0; i < c; ++i) {
                            double x, y;
                            if (s16) pt16(x, y);
                            else pt32(x, y);
                            if (i == 0) cairo_move_to(cr, x, y);
                            else cairo_line_to(cr, x, y);
                        }
                        used += c;
                        if (closed) cairo_close_path(cr);
                    }
                    p.finish(closed);
                    break;
                }
                case EMR_BEGINPATH:
                    p.inPath = true;
                    cairo_new_path(cr);
                    p.apply();
                    break;
                case EMR_ENDPATH:
                    p.inPath = false;
                    if (p.path) cairo_path_destroy(p.path);
                    cairo_identity_matrix(cr);
                    p.path = cairo_copy_path(cr);  // kept in output pixels
                    cairo_new_path(cr);
                    break;
                case EMR_CLOSEFIGURE:
                    if (p.inPath && cairo_has_current_point(cr)) cairo_close_path(cr);
                    break;
                case EMR_ABORTPATH:
                    p.inPath = false;
                    cairo_new_path(cr);
                    break;
                case EMR_FILLPATH:
                case EMR_STROKEANDFILLPATH:
                case EMR_STROKEPATH:
                    if (p.path && p.path->status == CAIRO_STATUS_SUCCESS) {
                        cairo_new_path(cr);
                        cairo_identity_matrix(cr);
                        cairo_append_path(cr, p.path);
                        p.apply();  // pen width in logical units
                        if (type != EMR_STROKEPATH) p.fill(true);
                        if (type != EMR_FILLPATH) p.stroke();
                        cairo_new_path(cr);
                        cairo_path_destroy(p.path);
                        p.path = nullptr;
                    }
                    break;
                case EMR_SETTEXTCOLOR: p.dc.textColour = a.le32(); break;
                case EMR_SETTEXTALIGN: p.dc.textAlign = a.le32(); break;
                case EMR_EXTCREATEFONTINDIRECTW: {
                    const uint32_t ih = a.le32();
                    const int32_t height = static_cast<int32_t>(a.le32());
                    a.skip(12);
                    const int32_t weight = static_cast<int32_t>(a.le32());
                    const uint8_t italic = a.u8();
                    a.skip(7);
                    const uint8_t* face = a.take(64);
                    if (!a.ok || ih >= p.objects.size()) break;
                    Obj& o = p.objects[ih];
                    o = Obj{};
                    o.kind = 3;
                    o.font.height = height == 0 ? 12 : std::clamp<double>(height, -1e6, 1e6);
                    o.font.bold = weight >= 600;
                    o.font.italic = italic != 0;
                    const std::string name = utf8(face, 32);
                    if (!name.empty()) o.font.face = name;
                    break;
                }
                case EMR_EXTTEXTOUTW: {
                    a.skip(16 + 12);  // bounds, graphics mode, scales
                    const double x = static_cast<int32_t>(a.le32()), y = static_cast<int32_t>(a.le32());
                    const uint32_t chars = a.le32(), off = a.le32();
                    if (!a.ok || chars == 0 || chars > 65536 || off > size || (size - off) / 2 < chars) break;
                    const std::string str = utf8(ctx.Data + (pos - size) + off, chars);
                    if (str.empty()) break;
                    drewText = true;  // fonts are looked up from here on
                    cairo_save(cr);
                    p.apply();
                    cairo_new_path(cr);
                    cairo_select_font_face(cr, p.dc.font.face.c_str(),
                                           p.dc.font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                           p.dc.font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
                    // Logical units may run upwards (negative window extent): keep glyphs upright.
                    cairo_matrix_t m;
                    cairo_get_matrix(cr, &m);
                    const double size8 = std::abs(p.dc.font.height) * (p.dc.font.height > 0 ? 0.85 : 1.0);
                    cairo_matrix_t fm;
                    cairo_matrix_init_scale(&fm, size8 * (m.xx < 0 ? -1 : 1), size8 * (m.yy < 0 ? -1 : 1));
                    cairo_set_font_matrix(cr, &fm);
                    cairo_text_extents_t te;
                    cairo_font_extents_t fe;
                    cairo_text_extents(cr, str.c_str(), &te);
                    cairo_font_extents(cr, &fe);
                    double tx = x, ty = y;
                    const uint32_t ha = p.dc.textAlign & 6, va = p.dc.textAlign & 24;
                    if (ha == 6) tx -= te.x_advance / 2;
                    else if (ha == 2) tx -= te.x_advance;
                    if (va == 0) ty += fe.ascent;          // top
                    else if (va == 8) ty -= fe.descent;    // bottom
                    double r, g, b;
                    colourOf(p.dc.textColour, r, g, b);
                    cairo_set_source_rgb(cr, r, g, b);
                    cairo_move_to(cr, tx, ty);
                    cairo_show_text(cr, str.c_str());
                    drewText = true;
                    cairo_restore(cr);
                    break;
                }
                case EMR_STRETCHDIBITS: {
                    a.skip(16);
                    const double xd = static_cast<int32_t>(a.le32()), yd = static_cast<int32_t>(a.le32());
                    const double xs = static_cast<int32_t>(a.le32()), ys = static_cast<int32_t>(a.le32());
                    const double cxs = static_cast<int32_t>(a.le32()), cys = static_cast<int32_t>(a.le32());
                    const uint32_t offBmi = a.le32(), cbBmi = a.le32(), offBits = a.le32(), cbBits = a.le32();
                    a.le32();  // colour usage
                    a.le32();  // raster operation: drawn as a copy
                    const double cxd = static_cast<int32_t>(a.le32()), cyd = static_cast<int32_t>(a.le32());
                    if (!a.ok || cxs == 0 || cys == 0 || cxd == 0 || cyd == 0) break;
                    if (offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits) break;
                    const uint8_t* rec = ctx.Data + (pos - size);
                    cairo_surface_t* img = dibSurface(rec + offBmi, cbBmi, rec + offBits, cbBits);
                    if (!img) break;
                    cairo_save(cr);
                    p.apply();
                    cairo_new_path(cr);
                    cairo_translate(cr, xd, yd);
                    cairo_scale(cr, cxd / cxs, cyd / cys);
                    cairo_set_source_surface(cr, img, -xs, -ys);
                    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
                    cairo_rectangle(cr, 0, 0, cxs, cys);
                    cairo_fill(cr);
                    cairo_restore(cr);
                    cairo_surface_destroy(img);
                    break;
                }
                default: break;  // clipping, regions, raster operations and the rest are not drawn
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surf);
    (void)drewText;
    const uint8_t* px = cairo_image_surface_get_data(surf);
    const int stride = cairo_image_surface_get_stride(surf);
    out.w = ow;
    out.h = oh;
    out.bgr.resize(static_cast<size_t>(ow) * oh * 3);
    for (int y = 0; y < oh; ++y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(px + static_cast<int64_t>(y) * stride);
        uint8_t* row = out.bgr.data() + static_cast<size_t>(y) * ow * 3;
        for (int x = 0; x < ow; ++x) Put(row, x, (s[x] >> 16) & 0xFF, (s[x] >> 8) & 0xFF, s[x] & 0xFF);
    }
    cairo_surface_destroy(surf);
    out.dpiX = static_cast<int>(fullW);
    out.dpiY = static_cast<int>(fullH);
    return true;
}

// True when a record draws text: fonts are then looked up, which brings fontconfig's caches
// (and its faults on broken font data) into the process.
bool emfHasText(const uint8_t* d, size_t n) {
    size_t pos = 0;
    for (int i = 0; pos + 8 <= n && i < 4000000; ++i) {
        Reader r(d + pos, n - pos);
        const uint32_t type = r.le32(), size = r.le32();
        if (size < 8 || (size & 3) || size > n - pos) break;
        if (type == EMR_EXTTEXTOUTW) return true;
        if (type == EMR_EOF) break;
        pos += size;
    }
    return false;
}

}  // namespace

// A metafile with text is drawn in a child process (see emfHasText); every other one here.
extern "C" bool TessaroModuleReadEMF(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestEMF(ctx.Data, ctx.Size)) return false;
    const uint8_t* data = ctx.Data;
    const size_t size = ctx.Size;
    Decoded d;
    bool ok;
    if (emfHasText(data, size)) ok = DecodeIsolated([&](Decoded& out) { return renderEmf(data, size, out); }, d);
    else ok = renderEmf(data, size, d);
    if (!ok) return false;
    return storeRendered(ctx, d, bmp, 0);
}
#endif
