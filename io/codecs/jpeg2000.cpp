// JPEG 2000 file (JP2) and code stream (J2K/JPC/J2C) through OpenJPEG: grey, grey+alpha, RGB,
// RGBA, sYCC (subsampled too), any precision up to 16 bits (signed or not). Writer: 8-bit
// RGB (RGBA with alpha, grey for a 1-bit picture); lossless when J2000Rate is 1, else the
// irreversible transform at that rate (fraction of the raw size).
#include "io/codecs/more_codecs.h"

#ifdef TESSARO_HAVE_OPENJPEG
#include <openjpeg.h>

#include <cmath>

using namespace morecodecs;

namespace {

const uint8_t jp2Sig[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};

struct MemIn {
    const uint8_t* d;
    size_t n, pos;
};

OPJ_SIZE_T inRead(void* buf, OPJ_SIZE_T len, void* u) {
    auto* m = static_cast<MemIn*>(u);
    if (m->pos >= m->n) return static_cast<OPJ_SIZE_T>(-1);
    const size_t k = std::min<size_t>(len, m->n - m->pos);
    std::memcpy(buf, m->d + m->pos, k);
    m->pos += k;
    return k;
}
OPJ_OFF_T inSkip(OPJ_OFF_T k, void* u) {
    auto* m = static_cast<MemIn*>(u);
    if (k < 0) {
        const size_t back = static_cast<size_t>(-k);
        if (back > m->pos) return -1;
        m->pos -= back;
        return k;
    }
    const size_t step = std::min<size_t>(static_cast<size_t>(k), m->n - std::min(m->pos, m->n));
    m->pos += step;
    return static_cast<OPJ_OFF_T>(step);
}
OPJ_BOOL inSeek(OPJ_OFF_T p, void* u) {
    auto* m = static_cast<MemIn*>(u);
    if (p < 0 || static_cast<uint64_t>(p) > m->n) return OPJ_FALSE;
    m->pos = static_cast<size_t>(p);
    return OPJ_TRUE;
}

struct MemOut {
    std::vector<uint8_t> d;
    size_t pos = 0;
};
OPJ_SIZE_T outWrite(void* buf, OPJ_SIZE_T len, void* u) {
    auto* m = static_cast<MemOut*>(u);
    if (m->pos + len > m->d.size()) m->d.resize(m->pos + len);
    std::memcpy(m->d.data() + m->pos, buf, len);
    m->pos += len;
    return len;
}
OPJ_OFF_T outSkip(OPJ_OFF_T k, void* u) {
    auto* m = static_cast<MemOut*>(u);
    if (k < 0 && static_cast<size_t>(-k) > m->pos) return -1;
    m->pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(m->pos) + k);
    if (m->pos > m->d.size()) m->d.resize(m->pos);
    return k;
}
OPJ_BOOL outSeek(OPJ_OFF_T p, void* u) {
    auto* m = static_cast<MemOut*>(u);
    if (p < 0) return OPJ_FALSE;
    m->pos = static_cast<size_t>(p);
    if (m->pos > m->d.size()) m->d.resize(m->pos);
    return OPJ_TRUE;
}

void quiet(const char*, void*) {}

// A component's sample at picture position (x, y), scaled to 8 bits.
struct Comp {
    const opj_image_comp_t* c;
    int64_t x0, y0;  // picture origin on the reference grid
    int shift;
    int offset;
    // A picture decoded at a reduced resolution: its size; each component then covers the whole
    // picture at its own reduced size, so positions map by proportion.
    int64_t reducedW = 0, reducedH = 0;
    int64_t index(int64_t x, int64_t y) const {
        int64_t cx, cy;
        if (reducedW > 0) {
            cx = x * c->w / reducedW;
            cy = y * c->h / reducedH;
        } else {
            cx = (x0 + x) / c->dx - c->x0;
            cy = (y0 + y) / c->dy - c->y0;
        }
        const int64_t ix = std::clamp<int64_t>(cx, 0, c->w - 1), iy = std::clamp<int64_t>(cy, 0, c->h - 1);
        return iy * c->w + ix;
    }
    uint8_t at(int64_t x, int64_t y) const {
        int64_t v = static_cast<int64_t>(c->data[index(x, y)]) + offset;
        v = shift >= 0 ? v >> shift : v * 255 / ((int64_t(1) << (8 + shift)) - 1);
        return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
    }
    int full(int64_t x, int64_t y) const { return c->data[index(x, y)] + offset; }  // unscaled, offset applied
};

int64_t ceilDivPow2(int64_t v, int r) { return (v + (int64_t(1) << r) - 1) >> r; }

// The number of resolution levels to drop so that the picture's longer side stays at least
// `side`, as far as every component's levels allow (0: decode whole).
int reductionFor(opj_codec_t* codec, const opj_image_t* image, int side) {
    if (side <= 0) return 0;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    if (!info) return 0;
    int levels = 33;
    if (info->m_default_tile_info.tccp_info)
        for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c)
            levels = std::min(levels, static_cast<int>(info->m_default_tile_info.tccp_info[c].numresolutions));
    else
        levels = 1;
    opj_destroy_cstr_info(&info);
    int r = 0;
    while (r + 1 < levels && r < 30 &&
           std::max(ceilDivPow2(image->x1, r + 1) - ceilDivPow2(image->x0, r + 1),
                    ceilDivPow2(image->y1, r + 1) - ceilDivPow2(image->y0, r + 1)) >= side)
        ++r;
    return r;
}

}  // namespace

bool TestJP2(const uint8_t* d, size_t n) { return d && n >= 12 && std::memcmp(d, jp2Sig, 12) == 0; }
bool TestJ2K(const uint8_t* d, size_t n) { return d && n >= 4 && d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51; }

namespace {

bool readJ2000(TIEReadContext& ctx, TIEBitmap& bmp, bool mayReduce) {
    const bool jp2 = TestJP2(ctx.Data, ctx.Size);
    if (!jp2 && !TestJ2K(ctx.Data, ctx.Size)) return false;
    opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!codec) return false;
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_info_handler(codec, quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    MemIn in{ctx.Data, ctx.Size, 0};
    opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
    opj_stream_set_user_data(stream, &in, nullptr);
    opj_stream_set_user_data_length(stream, ctx.Size);
    opj_stream_set_read_function(stream, inRead);
    opj_stream_set_skip_function(stream, inSkip);
    opj_stream_set_seek_function(stream, inSeek);
    opj_image_t* image = nullptr;
    bool ok = opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &image) && image;
    int64_t w = 0, h = 0;
    if (ok) {
        w = static_cast<int64_t>(image->x1) - image->x0;
        h = static_cast<int64_t>(image->y1) - image->y0;
        ok = image->numcomps >= 1 && SizeOk(w, h) &&
             static_cast<double>(w) * h * std::min<OPJ_UINT32>(image->numcomps, 4) <= static_cast<double>(MaxPixels) * 4;
    }
    // Previews: fewer resolution levels, each one halving the picture and most of the work.
    int reduce = ok && mayReduce ? reductionFor(codec, image, ctx.ReducedSide) : 0;
    while (reduce > 0 && !opj_set_decoded_resolution_factor(codec, static_cast<OPJ_UINT32>(reduce))) --reduce;
    const int64_t fullW = w, fullH = h;
    if (reduce > 0) {
        w = ceilDivPow2(image->x1, reduce) - ceilDivPow2(image->x0, reduce);
        h = ceilDivPow2(image->y1, reduce) - ceilDivPow2(image->y0, reduce);
    }
    if (ok) ok = opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    if (ok) {
        const int n = static_cast<int>(image->numcomps);
        for (int i = 0; i < n && ok; ++i) {
            const opj_image_comp_t& c = image->comps[i];
            ok = c.data && c.w > 0 && c.h > 0 && c.dx > 0 && c.dy > 0 && c.prec >= 1 && c.prec <= 31;
        }
    }
    if (ok) {
        const int n = static_cast<int>(image->numcomps);
        std::vector<Comp> comps;
        for (int i = 0; i < n; ++i) {
            const opj_image_comp_t& c = image->comps[i];
            const int prec = static_cast<int>(c.prec);
            comps.push_back(Comp{&c, image->x0, image->y0, prec - 8, c.sgnd ? 1 << (prec - 1) : 0});
            if (reduce > 0) {
                comps.back().reducedW = w;
                comps.back().reducedH = h;
            }
        }
        // Colour components and the alpha component.
        int colour = n >= 3 ? 3 : 1;
        int alphaIdx = -1;
        for (int i = 0; i < n; ++i)
            if (image->comps[i].alpha && i >= colour) alphaIdx = i;
        if (alphaIdx < 0 && (n == 2 || n == 4)) alphaIdx = n - 1;
        const bool ycc = colour == 3 && (image->color_space == OPJ_CLRSPC_SYCC ||
                                         (image->color_space != OPJ_CLRSPC_SRGB &&
                                          (image->comps[1].dx > 1 || image->comps[1].dy > 1)));
        ok = Alloc(bmp, w, h, ie24RGB);
        TIEBitmap* alpha = ok && alphaIdx >= 0 ? Alpha(bmp) : nullptr;
        for (int64_t y = 0; ok && y < h; ++y) {
            uint8_t* row = bmp.ScanLine(static_cast<int>(y));
            uint8_t* arow = alpha ? alpha->ScanLine(static_cast<int>(y)) : nullptr;
            for (int64_t x = 0; x < w; ++x) {
                uint8_t r, g, b;
                if (colour == 1) {
                    r = g = b = comps[0].at(x, y);
                } else if (ycc) {
                    const int prec = static_cast<int>(image->comps[0].prec);
                    const double half = static_cast<double>(1 << (prec - 1)), maxv = static_cast<double>((1 << prec) - 1);
                    const double Y = comps[0].full(x, y), Cb = comps[1].full(x, y) - half, Cr = comps[2].full(x, y) - half;
                    auto to8 = [&](double v) { return static_cast<uint8_t>(std::clamp(v / maxv * 255.0 + 0.5, 0.0, 255.0)); };
                    r = to8(Y + 1.402 * Cr);
                    g = to8(Y - 0.344136 * Cb - 0.714136 * Cr);
                    b = to8(Y + 1.772 * Cb);
                } else {
                    r = comps[0].at(x, y);
                    g = comps[1].at(x, y);
                    b = comps[2].at(x, y);
                }
                Put(row, static_cast<int>(x), r, g, b);
                if (arow) arow[x] = comps[alphaIdx].at(x, y);
            }
        }
        if (ok) Finish(ctx, bmp, 1, 0, 0, static_cast<int>(image->comps[0].prec), n);
        if (ok && ctx.Params) {
            ctx.Params->OriginalWidth = static_cast<int>(fullW);
            ctx.Params->OriginalHeight = static_cast<int>(fullH);
        }
    }
    if (image) opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    // A tile with fewer levels than the main header promised fails a reduced decode: whole then.
    if (!ok && reduce > 0) return readJ2000(ctx, bmp, false);
    return ok;
}

}  // namespace

bool ReadJP2(TIEReadContext& ctx, TIEBitmap& bmp) { return readJ2000(ctx, bmp, true); }

namespace {

bool writeJ2000(TIEWriteContext& ctx, bool jp2) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src) return false;
    const int w = src->Width(), h = src->Height();
    const bool mono = src->PixelFormat() == ie1g;
    const TIEBitmap* alpha = SourceAlpha(*src);
    if (AlphaOpaque(alpha)) alpha = nullptr;
    const int n = (mono ? 1 : 3) + (alpha ? 1 : 0);
    opj_image_cmptparm_t cp[4];
    std::memset(cp, 0, sizeof cp);
    for (int i = 0; i < n; ++i) {
        cp[i].dx = cp[i].dy = 1;
        cp[i].w = static_cast<OPJ_UINT32>(w);
        cp[i].h = static_cast<OPJ_UINT32>(h);
        cp[i].prec = 8;
        cp[i].sgnd = 0;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(n), cp, mono ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!image) return false;
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(w);
    image->y1 = static_cast<OPJ_UINT32>(h);
    if (alpha) image->comps[n - 1].alpha = 1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src->ScanLine(y);
        const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            uint8_t r, g, b;
            RGBAt(*src, row, x, r, g, b);
            image->comps[0].data[i] = r;
            if (!mono) {
                image->comps[1].data[i] = g;
                image->comps[2].data[i] = b;
            }
            if (arow) image->comps[n - 1].data[i] = arow[x];
        }
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    const double rate = ctx.Params ? ctx.Params->J2000Rate : 1.0;
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 1;
    if (rate > 0 && rate < 1.0) {
        p.irreversible = 1;
        p.tcp_rates[0] = static_cast<float>(1.0 / rate);
    } else {
        p.irreversible = 0;
        p.tcp_rates[0] = 0;
    }
    p.tcp_mct = mono ? 0 : 1;
    while (p.numresolution > 1 && (1 << (p.numresolution - 1)) > std::min(w, h)) --p.numresolution;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_info_handler(codec, quiet, nullptr);
    MemOut out;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, outWrite);
    opj_stream_set_skip_function(stream, outSkip);
    opj_stream_set_seek_function(stream, outSeek);
    bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok || out.d.empty()) return false;
    ctx.Out->insert(ctx.Out->end(), out.d.begin(), out.d.end());
    return true;
}

}  // namespace

bool WriteJP2(TIEWriteContext& ctx) { return writeJ2000(ctx, true); }
bool WriteJ2K(TIEWriteContext& ctx) { return writeJ2000(ctx, false); }
#endif
