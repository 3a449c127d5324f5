// Microsoft HD Photo / JPEG XR through jxrlib: every pixel format its converter turns into 8-bit
// BGR (BGRA with alpha). Writer: 24-bit BGR (32-bit BGRA with alpha), lossless.
#include "io/codecs/more_codecs.h"

#ifdef TESSARO_HAVE_JXR
extern "C" {
#include <JXRGlue.h>
}

using namespace morecodecs;

namespace {

struct JxrFactories {
    PKCodecFactory* codecs = nullptr;
    ~JxrFactories() {
        if (codecs) codecs->Release(&codecs);
    }
};

}  // namespace

bool TestHDP(const uint8_t* d, size_t n) {
    // "II", 0xBC, version 0 or 1 (the JPEG XR / HD Photo container).
    return d && n >= 8 && d[0] == 'I' && d[1] == 'I' && d[2] == 0xBC && d[3] <= 1;
}

bool ReadHDP(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestHDP(ctx.Data, ctx.Size)) return false;
    JxrFactories f;
    if (Failed(PKCreateCodecFactory(&f.codecs, WMP_SDK_VERSION))) return false;
    // jxrlib reads through a stream it may keep; it gets its own copy of the data.
    std::vector<uint8_t> copy(ctx.Data, ctx.Data + ctx.Size);
    WMPStream* stream = nullptr;
    if (Failed(CreateWS_Memory(&stream, copy.data(), copy.size()))) return false;
    PKImageDecode* dec = nullptr;
    if (Failed(f.codecs->CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&dec))) || !dec) {
        stream->Close(&stream);
        return false;
    }
    bool ok = !Failed(dec->Initialize(dec, stream));
    if (!ok) stream->Close(&stream);  // not yet owned by the decoder
    I32 w = 0, h = 0;
    PKPixelFormatGUID pf;
    Float rx = 0, ry = 0;
    ok = ok && !Failed(dec->GetSize(dec, &w, &h)) && !Failed(dec->GetPixelFormat(dec, &pf)) && SizeOk(w, h);
    if (ok) dec->GetResolution(dec, &rx, &ry);
    const bool alpha = ok && dec->WMP.bHasAlpha;
    if (ok && alpha) dec->WMP.wmiSCP.uAlphaMode = 2;
    PKFormatConverter* conv = nullptr;
    std::vector<uint8_t> buf;
    const int step = alpha ? 4 : 3;
    const U32 stride = static_cast<U32>((static_cast<int64_t>(w) * step + 3) & ~int64_t(3));
    if (ok) {
        ok = !Failed(f.codecs->CreateFormatConverter(&conv)) && conv &&
             !Failed(conv->Initialize(conv, dec, nullptr, alpha ? GUID_PKPixelFormat32bppBGRA : GUID_PKPixelFormat24bppBGR));
    }
    if (ok) {
        try {
            buf.resize(static_cast<size_t>(stride) * h);
        } catch (...) {
            ok = false;
        }
    }
    if (ok) {
        PKRect rect = {0, 0, w, h};
        ok = !Failed(conv->Copy(conv, &rect, buf.data(), stride));
    }
    if (ok) ok = Alloc(bmp, w, h, ie24RGB);
    if (ok) {
        TIEBitmap* a = alpha ? Alpha(bmp) : nullptr;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = buf.data() + static_cast<size_t>(y) * stride;
            uint8_t* row = bmp.ScanLine(y);
            uint8_t* arow = a ? a->ScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                row[x * 3] = s[x * step];
                row[x * 3 + 1] = s[x * step + 1];
                row[x * 3 + 2] = s[x * step + 2];
                if (arow) arow[x] = s[x * 4 + 3];
            }
        }
        if (a && AlphaOpaque(a)) bmp.RemoveAlphaChannel();
        Finish(ctx, bmp, 1, rx > 0 && rx < 100000 ? static_cast<int>(rx + 0.5f) : 0,
               ry > 0 && ry < 100000 ? static_cast<int>(ry + 0.5f) : 0, 8, step);
    }
    if (conv) conv->Release(&conv);
    dec->Release(&dec);  // closes the stream it owns
    return ok;
}

bool WriteHDP(TIEWriteContext& ctx) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src) return false;
    const int w = src->Width(), h = src->Height();
    const TIEBitmap* alpha = SourceAlpha(*src);
    if (AlphaOpaque(alpha)) alpha = nullptr;
    const int step = alpha ? 4 : 3;
    const U32 stride = static_cast<U32>((static_cast<int64_t>(w) * step + 3) & ~int64_t(3));
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src->ScanLine(y);
        const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        uint8_t* o = pixels.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            RGBAt(*src, row, x, o[x * step + 2], o[x * step + 1], o[x * step]);
            if (arow) o[x * 4 + 3] = arow[x];
        }
    }
    JxrFactories f;
    if (Failed(PKCreateCodecFactory(&f.codecs, WMP_SDK_VERSION))) return false;
    // Lossless output is at most a little larger than the raw pixels.
    std::vector<uint8_t> out(pixels.size() + pixels.size() / 2 + 65536);
    WMPStream* stream = nullptr;
    if (Failed(CreateWS_Memory(&stream, out.data(), out.size()))) return false;
    PKImageEncode* enc = nullptr;
    if (Failed(f.codecs->CreateCodec(&IID_PKImageWmpEncode, reinterpret_cast<void**>(&enc))) || !enc) {
        stream->Close(&stream);
        return false;
    }
    CWMIStrCodecParam p;
    std::memset(&p, 0, sizeof p);
    p.bVerbose = FALSE;
    p.cfColorFormat = YUV_444;
    p.bdBitDepth = BD_LONG;
    p.bfBitstreamFormat = FREQUENCY;
    p.bProgressiveMode = TRUE;
    p.olOverlap = OL_NONE;
    p.sbSubband = SB_ALL;
    p.uAlphaMode = alpha ? 2 : 0;
    p.uiDefaultQPIndex = 1;  // lossless
    p.uiDefaultQPIndexAlpha = 1;
    bool ok = !Failed(enc->Initialize(enc, stream, &p, sizeof p));
    if (!ok) stream->Close(&stream);
    const int dx = ctx.Params && ctx.Params->DpiX > 0 ? ctx.Params->DpiX : 300;
    const int dy = ctx.Params && ctx.Params->DpiY > 0 ? ctx.Params->DpiY : 300;
    ok = ok && !Failed(enc->SetPixelFormat(enc, alpha ? GUID_PKPixelFormat32bppBGRA : GUID_PKPixelFormat24bppBGR)) &&
         !Failed(enc->SetSize(enc, w, h)) && !Failed(enc->SetResolution(enc, static_cast<Float>(dx), static_cast<Float>(dy))) &&
         !Failed(enc->WritePixels(enc, static_cast<U32>(h), pixels.data(), stride));
    size_t written = 0;
    if (ok) ok = !Failed(enc->pStream->GetPos(enc->pStream, &written)) && written > 0 && written <= out.size();
    enc->Release(&enc);  // closes the stream
    if (!ok) return false;
    ctx.Out->insert(ctx.Out->end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    return true;
}
#endif
