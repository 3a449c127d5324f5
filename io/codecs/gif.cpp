// GIF reader (every frame by ImageIndex, composed as shown, transparency, interlace) and
// writer (exact palette when the picture has at most 256 colours, else quantised) over giflib.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "io/codecs/main_codecs.h"
#include "io/file_types.h"

namespace {

struct MemIn {
    const uint8_t* d;
    size_t n, pos;
};

int readFn(GifFileType* gif, GifByteType* buf, int len) {
    auto* m = static_cast<MemIn*>(gif->UserData);
    const size_t k = std::min<size_t>(static_cast<size_t>(std::max(len, 0)), m->n - m->pos);
    std::memcpy(buf, m->d + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

struct Closer {
    GifFileType* g;
    ~Closer() {
        int e = 0;
        if (g) DGifCloseFile(g, &e);
    }
};

struct Frame {
    int left, top, width, height;
    int disposal = 0;
    int transparent = -1;
};

bool readGIF(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!ctx.Data || ctx.Size < 13 || std::memcmp(ctx.Data, "GIF", 3) != 0) return false;
    MemIn in{ctx.Data, ctx.Size, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&in, readFn, &err);
    if (!gif) return false;
    Closer closer{gif};
    TIOParams& p = *ctx.Params;
    const int index = std::max(0, p.ImageIndex);

    int sw = gif->SWidth, sh = gif->SHeight;
    std::vector<uint8_t> canvas;   // B, G, R, A per pixel, once the size is known
    std::vector<uint8_t> saved;    // canvas before the current frame (disposal 3)
    std::vector<uint8_t> line;
    int frameNo = 0;
    bool done = false;             // the wanted frame has been drawn
    Frame pending{};               // graphic control of the next frame
    pending.left = pending.top = pending.width = pending.height = 0;
    Frame last{};
    bool haveLast = false;
    int gceDisposal = 0, gceTransparent = -1;
    bool sawGce = false;

    auto ensureCanvas = [&](int fw, int fh) -> bool {
        if (!canvas.empty()) return true;
        if (sw <= 0 || sh <= 0) {
            sw = fw;
            sh = fh;
        }
        if (!IEImageSizeOK(sw, sh, ctx.Size, 4096.0)) return false;
        canvas.assign(size_t(sw) * sh * 4, 0);
        return true;
    };

    for (;;) {
        GifRecordType rec;
        if (DGifGetRecordType(gif, &rec) == GIF_ERROR) {
            if (done || frameNo > 0) break;  // a damaged tail: keep what was read
            return false;
        }
        if (rec == TERMINATE_RECORD_TYPE) break;
        if (rec == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                if (frameNo > 0) break;
                return false;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                gceDisposal = (ext[1] >> 2) & 7;
                gceTransparent = (ext[1] & 1) ? ext[4] : -1;
                sawGce = true;
            }
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    ext = nullptr;
                    if (frameNo == 0) return false;
                }
            }
            continue;
        }
        if (rec != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            if (frameNo > 0) break;
            return false;
        }
        Frame f;
        f.left = gif->Image.Left;
        f.top = gif->Image.Top;
        f.width = gif->Image.Width;
        f.height = gif->Image.Height;
        f.disposal = sawGce ? gceDisposal : 0;
        f.transparent = sawGce ? gceTransparent : -1;
        sawGce = false;
        gceTransparent = -1;
        gceDisposal = 0;
        const bool wanted = !done && frameNo <= index;
        if (wanted) {
            if (f.width <= 0 || f.height <= 0 || !ensureCanvas(f.width, f.height)) {
                if (frameNo == 0) return false;
            }
            // Dispose of the previous frame.
            if (haveLast) {
                if (last.disposal == 2) {
                    for (int y = std::max(0, last.top); y < std::min(sh, last.top + last.height); ++y)
                        for (int x = std::max(0, last.left); x < std::min(sw, last.left + last.width); ++x)
                            std::memset(&canvas[(size_t(y) * sw + x) * 4], 0, 4);
                } else if (last.disposal == 3 && saved.size() == canvas.size()) {
                    canvas = saved;
                }
            }
            if (f.disposal == 3) saved = canvas;
            const ColorMapObject* cmap = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
            line.resize(static_cast<size_t>(std::max(f.width, 1)));
            static const int offs[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            const int passes = gif->Image.Interlace ? 4 : 1;
            bool bad = false;
            for (int pass = 0; pass < passes && !bad; ++pass) {
                const int start = gif->Image.Interlace ? offs[pass] : 0;
                const int step = gif->Image.Interlace ? steps[pass] : 1;
                for (int fy = start; fy < f.height; fy += step) {
                    if (DGifGetLine(gif, line.data(), f.width) == GIF_ERROR) {
                        bad = true;
                        break;
                    }
                    const int y = f.top + fy;
                    if (y < 0 || y >= sh || canvas.empty()) continue;
                    for (int fx = 0; fx < f.width; ++fx) {
                        const int x = f.left + fx;
                        if (x < 0 || x >= sw) continue;
                        const int c = line[fx];
                        if (c == f.transparent) continue;
                        uint8_t* o = &canvas[(size_t(y) * sw + x) * 4];
                        if (cmap && c < cmap->ColorCount) {
                            o[0] = cmap->Colors[c].Blue;
                            o[1] = cmap->Colors[c].Green;
                            o[2] = cmap->Colors[c].Red;
                        } else {
                            o[0] = o[1] = o[2] = 0;
                        }
                        o[3] = 255;
                    }
                }
            }
            if (bad) {
                // A truncated frame shows what it has; a damaged first frame of nothing fails.
                if (frameNo == index) done = true;
                ++frameNo;
                break;
            }
            last = f;
            haveLast = true;
            if (frameNo == index) done = true;
        } else {
            // Skip the frame's data without decoding it.
            int codeSize = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) {
                ++frameNo;
                break;
            }
            bool bad = false;
            while (block) {
                if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
                    bad = true;
                    break;
                }
            }
            if (bad) {
                ++frameNo;
                break;
            }
        }
        ++frameNo;
        if (ctx.OnProgress && done) ctx.OnProgress(ctx.Sender, 50);
    }
    p.ImageCount = frameNo;
    if (!done || canvas.empty()) return false;
    if (!bmp.Allocate(sw, sh, ie24RGB)) return false;
    bool anyTransparent = false;
    for (size_t i = 3; i < canvas.size(); i += 4)
        if (canvas[i] != 255) {
            anyTransparent = true;
            break;
        }
    TIEBitmap* a = anyTransparent ? bmp.AlphaChannel() : nullptr;
    if (anyTransparent && (!a || a->Width() != sw || a->Height() != sh)) return false;
    for (int y = 0; y < sh; ++y) {
        uint8_t* r = bmp.ScanLine(y);
        const uint8_t* c = &canvas[size_t(y) * sw * 4];
        for (int x = 0; x < sw; ++x) {
            r[x * 3] = c[x * 4];
            r[x * 3 + 1] = c[x * 4 + 1];
            r[x * 3 + 2] = c[x * 4 + 2];
        }
        if (a) {
            uint8_t* ar = a->ScanLine(y);
            for (int x = 0; x < sw; ++x) ar[x] = c[x * 4 + 3];
        }
    }
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    return true;
}

int writeFn(GifFileType* gif, const GifByteType* buf, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + len);
    return len;
}

bool writeGIF(TIEWriteContext& ctx) {
    TIEBitmap* bmp = ctx.Bitmap;
    if (!bmp || !bmp->IsAllocated() || !ctx.Out || !ctx.Params) return false;
    const int w = bmp->Width(), h = bmp->Height();
    if (w > 65535 || h > 65535) return false;
    const bool oneBit = bmp->PixelFormat() == ie1g;
    if (!oneBit && bmp->PixelFormat() != ie24RGB) return false;
    const TIEBitmap* alpha = !oneBit && bmp->HasAlphaChannel() ? bmp->AlphaChannelOrNull() : nullptr;
    if (alpha && (alpha->Width() != w || alpha->Height() != h)) alpha = nullptr;

    const size_t n = size_t(w) * h;
    std::vector<GifByteType> idx(n);
    std::vector<GifColorType> colors;
    int transparent = -1;
    if (oneBit) {
        colors = {{0, 0, 0}, {255, 255, 255}};
        for (int y = 0; y < h; ++y) {
            const uint8_t* r = bmp->ScanLine(y);
            for (int x = 0; x < w; ++x) idx[size_t(y) * w + x] = (r[x >> 3] >> (7 - (x & 7))) & 1;
        }
    } else {
        const int maxColors = alpha ? 255 : 256;
        // Exact palette when the picture has few colours.
        std::unordered_map<uint32_t, int> map;
        bool exact = true;
        for (int y = 0; y < h && exact; ++y) {
            const uint8_t* r = bmp->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                const uint32_t c = uint32_t(r[x * 3]) | uint32_t(r[x * 3 + 1]) << 8 | uint32_t(r[x * 3 + 2]) << 16;
                auto it = map.find(c);
                if (it == map.end()) {
                    if (static_cast<int>(map.size()) >= maxColors) {
                        exact = false;
                        break;
                    }
                    it = map.emplace(c, static_cast<int>(map.size())).first;
                    colors.push_back(GifColorType{r[x * 3 + 2], r[x * 3 + 1], r[x * 3]});
                }
                idx[size_t(y) * w + x] = static_cast<GifByteType>(it->second);
            }
        }
        if (!exact) {
            std::vector<GifByteType> rr(n), gg(n), bb(n);
            for (int y = 0; y < h; ++y) {
                const uint8_t* r = bmp->ScanLine(y);
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    bb[i] = r[x * 3];
                    gg[i] = r[x * 3 + 1];
                    rr[i] = r[x * 3 + 2];
                }
            }
            int count = maxColors;
            colors.assign(256, GifColorType{0, 0, 0});
            if (GifQuantizeBuffer(static_cast<unsigned>(w), static_cast<unsigned>(h), &count, rr.data(), gg.data(), bb.data(),
                                  idx.data(), colors.data()) == GIF_ERROR)
                return false;
            colors.resize(static_cast<size_t>(std::max(count, 1)));
        }
        if (alpha) {
            transparent = static_cast<int>(colors.size());
            colors.push_back(GifColorType{0, 0, 0});
            for (int y = 0; y < h; ++y) {
                const uint8_t* ar = alpha->ScanLine(y);
                for (int x = 0; x < w; ++x)
                    if (ar[x] < 128) idx[size_t(y) * w + x] = static_cast<GifByteType>(transparent);
            }
        }
    }
    int bits = 1;
    while ((1 << bits) < static_cast<int>(colors.size())) ++bits;
    colors.resize(size_t(1) << bits, GifColorType{0, 0, 0});
    ColorMapObject* cmap = GifMakeMapObject(1 << bits, colors.data());
    if (!cmap) return false;

    ctx.Out->clear();
    int err = 0;
    GifFileType* gif = EGifOpen(ctx.Out, writeFn, &err);
    if (!gif) {
        GifFreeMapObject(cmap);
        return false;
    }
    bool ok = true;
    EGifSetGifVersion(gif, true);
    ok = ok && EGifPutScreenDesc(gif, w, h, bits, 0, cmap) != GIF_ERROR;
    if (ok && transparent >= 0) {
        GifByteType gce[4] = {0x01, 0, 0, static_cast<GifByteType>(transparent)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) != GIF_ERROR;
    }
    const bool interlaced = ctx.Params->GifInterlaced;
    ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr) != GIF_ERROR;
    if (ok) {
        static const int offs[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        const int passes = interlaced ? 4 : 1;
        for (int pass = 0; pass < passes && ok; ++pass)
            for (int y = interlaced ? offs[pass] : 0; y < h && ok; y += interlaced ? steps[pass] : 1)
                ok = EGifPutLine(gif, idx.data() + size_t(y) * w, w) != GIF_ERROR;
    }
    if (EGifCloseFile(gif, &err) == GIF_ERROR) ok = false;
    GifFreeMapObject(cmap);
    return ok;
}

bool testGIF(const uint8_t* d, size_t size) { return size > 13 && std::memcmp(d, "GIF", 3) == 0; }

}  // namespace

void RegisterGIFCodec() { RegisterCodec(ioGIF, readGIF, writeGIF, testGIF); }
