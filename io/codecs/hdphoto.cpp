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

// An output stream that appends to a vector; jxrlib closes (deletes) it when the encoder is
// released, after writing the container's last parts.
struct VecStream {
    WMPStream ws;
    std::vector<uint8_t>* out;
    size_t pos;
};
ERR vsClose(WMPStream** me) {
    delete reinterpret_cast<VecStream*>(*me);
    *me = nullptr;
    return WMP_errSuccess;
}
Bool vsEOS(WMPStream* me) {
    auto* s = reinterpret_cast<VecStream*>(me);
    return s->pos >= s->out->size();
}
ERR vsRead(WMPStream* me, void* pv, size_t cb) {
    auto* s = reinterpret_cast<VecStream*>(me);
    if (s->pos > s->out->size() || s->out->size() - s->pos < cb) return WMP_errBufferOverflow;
    std::memcpy(pv, s->out->data() + s->pos, cb);
    s->pos += cb;
    return WMP_errSuccess;
}
ERR vsWrite(WMPStream* me, const void* pv, size_t cb) {
    auto* s = reinterpret_cast<VecStream*>(me);
    try {
        if (s->pos + cb > s->out->size()) s->out->resize(s->pos + cb);
    } catch (...) {
        return WMP_errOutOfMemory;
    }
    if (cb) std::memcpy(s->out->data() + s->pos, pv, cb);
    s->pos += cb;
    return WMP_errSuccess;
}
ERR vsSetPos(WMPStream* me, size_t off) {
    reinterpret_cast<VecStream*>(me)->pos = off;
    return WMP_errSuccess;
}
ERR vsGetPos(WMPStream* me, size_t* off) {
    *off = reinterpret_cast<VecStream*>(me)->pos;
    return WMP_errSuccess;
}
WMPStream* vecStream(std::vector<uint8_t>* out) {
    auto* s = new VecStream{};
    s->out = out;
    s->pos = 0;
    s->ws.Close = vsClose;
    s->ws.EOS = vsEOS;
    s->ws.Read = vsRead;
    s->ws.Write = vsWrite;
    s->ws.SetPos = vsSetPos;
    s->ws.GetPos = vsGetPos;
    return &s->ws;
}

}  // namespace

bool TestHDP(const uint8_t* d, size_t n) {
    // "II", 0xBC, version 0 or 1 (the JPEG XR / HD Photo container).
    return d && n >= 8 && d[0] == 'I' && d[1] == 'I' && d[2] == 0xBC && d[3] <= 1;
}

namespace {

bool decodeHdp(const uint8_t* data, size_t size, Decoded& out) {
    JxrFactories f;
    if (Failed(PKCreateCodecFactory(&f.codecs, WMP_SDK_VERSION))) return false;
    // jxrlib reads through a stream it may keep; it gets its own copy of the data.
    std::vector<uint8_t> copy(data, data + size);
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
    if (ok) {
        out.w = w;
        out.h = h;
        out.alpha = alpha;
        out.bgr.resize(static_cast<size_t>(w) * h * 3);
        if (alpha) out.a.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = buf.data() + static_cast<size_t>(y) * stride;
            uint8_t* row = out.bgr.data() + static_cast<size_t>(y) * w * 3;
            for (int x = 0; x < w; ++x) {
                row[x * 3] = s[x * step];
                row[x * 3 + 1] = s[x * step + 1];
                row[x * 3 + 2] = s[x * step + 2];
                if (alpha) out.a[static_cast<size_t>(y) * w + x] = s[x * 4 + 3];
            }
        }
        out.dpiX = rx > 0 && rx < 100000 ? static_cast<int>(rx + 0.5f) : 0;
        out.dpiY = ry > 0 && ry < 100000 ? static_cast<int>(ry + 0.5f) : 0;
        out.samples = step;
    }
    if (conv) conv->Release(&conv);
    dec->Release(&dec);  // closes the stream it owns
    return ok;
}

}  // namespace

bool ReadHDP(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestHDP(ctx.Data, ctx.Size)) return false;
    const uint8_t* data = ctx.Data;
    const size_t size = ctx.Size;
    Decoded d;
    if (!DecodeIsolated([&](Decoded& out) { return decodeHdp(data, size, out); }, d)) return false;
    return StoreDecoded(ctx, d, bmp);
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
    std::vector<uint8_t> out;
    WMPStream* stream = vecStream(&out);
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
    enc->Release(&enc);  // finishes the file and closes the stream
    if (!ok || out.empty()) return false;
    ctx.Out->insert(ctx.Out->end(), out.begin(), out.end());
    return true;
}
#endif
