// Photos whose file says "shown turned" (EXIF / TIFF Orientation 1..8) are read upright in every
// format that can say so, and saved upright with the orientation set back to 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/orientation.h"
#include "io/codecs/codec.h"
#include "io/codecs/main_metadata.h"
#include "io_test_util.h"

#if defined(TESSARO_HAVE_WEBP) && defined(TESSARO_TEST_WEBP_ENCODER)
#include <webp/encode.h>
#endif
#if defined(TESSARO_HAVE_HEIF) && defined(TESSARO_TEST_HEIF_ENCODER)
#include <libheif/heif.h>
#endif

namespace {

using namespace iotest;

// --- the upright picture and its stored form ---------------------------------------------------

// Upright picture: 3 x 2 blocks of 16 x 16 pixels, six colours far apart, so every one of the
// eight orientations gives a different picture and survives lossy coding.
constexpr int kBlock = 16, kW = 3 * kBlock, kH = 2 * kBlock;
const std::array<TRGB, 6> kColours = {CreateRGB(230, 20, 20),  CreateRGB(20, 200, 20),  CreateRGB(20, 20, 230),
                                      CreateRGB(230, 230, 20), CreateRGB(20, 220, 220), CreateRGB(240, 240, 240)};
int blockOf(int x, int y) { return (y / kBlock) * 3 + x / kBlock; }
uint8_t alphaOfBlock(int b) { return static_cast<uint8_t>(255 - 40 * b); }

// Where stored pixel (sx, sy) of a sw x sh picture is shown, read straight from the meaning of
// the EXIF values: on which side of the upright picture the stored row 0 and column 0 lie.
enum Side { Top, Bottom, Left, Right };
struct Sides {
    Side row0, col0;
};
Sides sidesOf(int o) {
    static const Sides t[9] = {{Top, Left},  {Top, Left},   {Top, Right},  {Bottom, Right}, {Bottom, Left},
                               {Left, Top},  {Right, Top},  {Right, Bottom}, {Left, Bottom}};
    return t[o];
}
void shownAt(int o, int sw, int sh, int sx, int sy, int& x, int& y) {
    const Sides s = sidesOf(o);
    const bool across = s.row0 == Left || s.row0 == Right;
    const int uw = across ? sh : sw, uh = across ? sw : sh;
    x = y = 0;
    switch (s.row0) {  // the stored row index runs away from this side
    case Top: y = sy; break;
    case Bottom: y = uh - 1 - sy; break;
    case Left: x = sy; break;
    case Right: x = uw - 1 - sy; break;
    }
    switch (s.col0) {
    case Top: y = sx; break;
    case Bottom: y = uh - 1 - sx; break;
    case Left: x = sx; break;
    case Right: x = uw - 1 - sx; break;
    }
}

// The picture a camera stores for orientation `o` so that it is shown as the upright one.
void makeStored(int o, TIEBitmap& s, bool withAlpha) {
    const bool across = o >= 5;
    const int sw = across ? kH : kW, sh = across ? kW : kH;
    ASSERT_TRUE(s.Allocate(sw, sh, ie24RGB));
    TIEBitmap* a = withAlpha ? s.AlphaChannel() : nullptr;
    for (int sy = 0; sy < sh; ++sy)
        for (int sx = 0; sx < sw; ++sx) {
            int x, y;
            shownAt(o, sw, sh, sx, sy, x, y);
            reinterpret_cast<TRGB*>(s.ScanLine(sy))[sx] = kColours[blockOf(x, y)];
            if (a) a->ScanLine(sy)[sx] = alphaOfBlock(blockOf(x, y));
        }
}

int colourDistance(TRGB a, TRGB b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The loaded picture is the upright one: its size, and each block's colour (every pixel when
// the format is lossless, else the block's middle within `tolerance`).
void expectUpright(TIEBitmap& b, bool lossless, bool withAlpha, const std::string& what) {
    ASSERT_EQ(b.Width(), kW) << what;
    ASSERT_EQ(b.Height(), kH) << what;
    const int tolerance = lossless ? 0 : 40;
    const TIEBitmap* a = withAlpha ? b.AlphaChannelOrNull() : nullptr;
    if (withAlpha) {
        ASSERT_NE(a, nullptr) << what;
    }
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (!lossless && (x % kBlock != kBlock / 2 || y % kBlock != kBlock / 2)) continue;
            const int blk = blockOf(x, y);
            if (colourDistance(PixelAt(b, x, y), kColours[blk]) > tolerance) ++wrong;
            if (a && a->ScanLine(y)[x] != alphaOfBlock(blk)) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << what;
}

// --- EXIF blocks and file surgery -------------------------------------------------------------

void put16(std::vector<uint8_t>& v, uint16_t x, bool le) {
    if (le) {
        v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
    } else {
        v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
    }
}
void put32(std::vector<uint8_t>& v, uint32_t x, bool le) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * (le ? i : 3 - i))));
}

// A TIFF structure with IFD0 {Make = "Tessa", Orientation = o}: what a camera writes, reduced.
std::vector<uint8_t> exifTiff(int o, bool le) {
    std::vector<uint8_t> t = le ? std::vector<uint8_t>{'I', 'I', 42, 0} : std::vector<uint8_t>{'M', 'M', 0, 42};
    put32(t, 8, le);
    put16(t, 2, le);
    put16(t, 0x010F, le);  // Make, ASCII, 6 bytes at 38
    put16(t, 2, le);
    put32(t, 6, le);
    put32(t, 38, le);
    put16(t, 0x0112, le);  // Orientation, SHORT
    put16(t, 3, le);
    put32(t, 1, le);
    put16(t, static_cast<uint16_t>(o), le);
    put16(t, 0, le);
    put32(t, 0, le);  // no IFD1
    const char make[6] = {'T', 'e', 's', 's', 'a', 0};
    t.insert(t.end(), make, make + 6);
    return t;
}

std::vector<uint8_t> withJpegSegment(const std::vector<uint8_t>& jpeg, int marker, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(marker));
    put16(out, static_cast<uint16_t>(payload.size() + 2), false);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::vector<uint8_t> exifApp1(int o, bool le) {
    std::vector<uint8_t> p = {'E', 'x', 'i', 'f', 0, 0};
    const auto t = exifTiff(o, le);
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

uint32_t crc32(const uint8_t* d, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= d[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A PNG with an eXIf chunk right after IHDR, or (`late`) right before IEND.
std::vector<uint8_t> withPngExif(const std::vector<uint8_t>& png, const std::vector<uint8_t>& exif, bool late = false) {
    const size_t afterIhdr = late ? png.size() - 12 : 8 + 12 + 13;
    std::vector<uint8_t> chunk;
    put32(chunk, static_cast<uint32_t>(exif.size()), false);
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), exif.begin(), exif.end());
    put32(chunk, crc32(chunk.data() + 4, chunk.size() - 4), false);
    std::vector<uint8_t> out(png.begin(), png.begin() + afterIhdr);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + afterIhdr, png.end());
    return out;
}

// The value of a SHORT tag of a TIFF file's first directory (-1 when absent); with `set`, it is
// overwritten first.
int tiffTag(std::vector<uint8_t>& f, uint16_t tag, int set = -1) {
    if (f.size() < 8) return -1;
    const bool le = f[0] == 'I';
    auto u16 = [&](size_t o) { return le ? f[o] | f[o + 1] << 8 : f[o] << 8 | f[o + 1]; };
    auto u32 = [&](size_t o) {
        return le ? uint32_t(f[o]) | uint32_t(f[o + 1]) << 8 | uint32_t(f[o + 2]) << 16 | uint32_t(f[o + 3]) << 24
                  : uint32_t(f[o]) << 24 | uint32_t(f[o + 1]) << 16 | uint32_t(f[o + 2]) << 8 | uint32_t(f[o + 3]);
    };
    const size_t ifd = u32(4);
    for (int i = 0, n = u16(ifd); i < n; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        if (u16(e) != tag) continue;
        if (set >= 0) {
            f[e + 8] = static_cast<uint8_t>(le ? set : set >> 8);
            f[e + 9] = static_cast<uint8_t>(le ? set >> 8 : set);
        }
        return u16(e + 8);
    }
    return -1;
}

#if defined(TESSARO_HAVE_WEBP) && defined(TESSARO_TEST_WEBP_ENCODER)
// A lossless WebP of the picture in the extended layout, with an EXIF chunk.
std::vector<uint8_t> webpWithExif(TIEBitmap& b, const std::vector<uint8_t>& exif) {
    const int w = b.Width(), h = b.Height();
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) std::memcpy(bgr.data() + size_t(y) * w * 3, b.ScanLine(y), size_t(w) * 3);
    uint8_t* enc = nullptr;
    const size_t n = WebPEncodeLosslessBGR(bgr.data(), w, h, w * 3, &enc);
    std::vector<uint8_t> simple(enc, enc + n);
    WebPFree(enc);
    if (n < 20) return {};
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    put32(body, 10, true);
    body.insert(body.end(), {0x08, 0, 0, 0});  // flags: EXIF
    for (int v : {w - 1, h - 1})
        body.insert(body.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
    body.insert(body.end(), simple.begin() + 12, simple.end());  // the VP8L chunk
    body.insert(body.end(), {'E', 'X', 'I', 'F'});
    put32(body, static_cast<uint32_t>(exif.size()), true);
    body.insert(body.end(), exif.begin(), exif.end());
    if (exif.size() & 1) body.push_back(0);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    put32(out, static_cast<uint32_t>(body.size()), true);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
#endif

#if defined(TESSARO_HAVE_HEIF) && defined(TESSARO_TEST_HEIF_ENCODER)
heif_error writeHeif(heif_context*, const void* data, size_t size, void* out) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    v->insert(v->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// A HEIC file of the stored picture whose rotation and mirror properties say `o`; empty when
// libheif has no HEVC encoder here.
std::vector<uint8_t> encodeHeic(TIEBitmap& b, int o) {
    std::vector<uint8_t> out;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        return out;
    }
    heif_encoder_set_lossy_quality(encoder, 95);
    const int w = b.Width(), h = b.Height();
    heif_image* img = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRGB c = PixelAt(b, x, y);
            p[y * stride + x * 3] = c.r;
            p[y * stride + x * 3 + 1] = c.g;
            p[y * stride + x * 3 + 2] = c.b;
        }
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = static_cast<heif_orientation>(o);
    heif_image_handle* handle = nullptr;
    bool ok = heif_context_encode_image(ctx, img, encoder, options, &handle).code == heif_error_Ok;
    heif_writer writer{1, writeHeif};
    if (ok) ok = heif_context_write(ctx, &writer, &out).code == heif_error_Ok;
    if (!ok) out.clear();
    if (handle) heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(img);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

// The encoder keeps a few blocks until the process ends, which the leak checker would report
// against this test: it runs in a child that leaves without the exit-time checks.
std::vector<uint8_t> heicWithOrientation(TIEBitmap& b, int o) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const auto bytes = encodeHeic(b, o);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(done == bytes.size() ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    return out;
}
#endif

// --- the table ---------------------------------------------------------------------------------

enum class Container { JpegMM, JpegII, PngII, PngMM, PngLate, Tiff, TiffAlpha, PngAlpha, Webp, Heic };

struct Case {
    Container c;
    const char* name;
    const char* ext;
    bool lossless, alpha;
};

const Case kCases[] = {
    {Container::JpegMM, "JPEG, big-endian EXIF", "jpg", false, false},
    {Container::JpegII, "JPEG, little-endian EXIF", "jpg", false, false},
    {Container::PngII, "PNG eXIf, little-endian", "png", true, false},
    {Container::PngMM, "PNG eXIf, big-endian", "png", true, false},
    {Container::PngAlpha, "PNG eXIf, with alpha", "png", true, true},
    {Container::PngLate, "PNG eXIf after the picture data", "png", true, false},
    {Container::Tiff, "TIFF Orientation tag", "tif", true, false},
    // (colour under partial alpha goes through libtiff's premultiplied raster: not exact)
    {Container::TiffAlpha, "TIFF Orientation tag, with alpha", "tif", false, true},
    {Container::Webp, "WebP EXIF chunk", "webp", true, false},
    {Container::Heic, "HEIF rotation and mirror properties", "heic", false, false},
};

// The bytes of a file of `kind` that stores `stored` and declares orientation `o`; empty when
// this machine cannot make such a file.
std::vector<uint8_t> makeFile(const Case& k, TIEBitmap& stored, int o) {
    TIOParams q;
    q.JpegQuality = 95;
    switch (k.c) {
    case Container::JpegMM: return withJpegSegment(Encode(stored, ioJPEG, &q), 0xE1, exifApp1(o, false));
    case Container::JpegII: return withJpegSegment(Encode(stored, ioJPEG, &q), 0xE1, exifApp1(o, true));
    case Container::PngII:
    case Container::PngAlpha: return withPngExif(Encode(stored, ioPNG), exifTiff(o, true));
    case Container::PngMM: return withPngExif(Encode(stored, ioPNG), exifTiff(o, false));
    case Container::PngLate: return withPngExif(Encode(stored, ioPNG), exifTiff(o, true), true);
    case Container::Tiff:
    case Container::TiffAlpha: {
        auto f = Encode(stored, ioTIFF);
        EXPECT_EQ(tiffTag(f, 0x0112, o), o);
        return f;
    }
    case Container::Webp:
#if defined(TESSARO_HAVE_WEBP) && defined(TESSARO_TEST_WEBP_ENCODER)
        return webpWithExif(stored, exifTiff(o, (o & 1) != 0));
#else
        return {};
#endif
    case Container::Heic:
#if defined(TESSARO_HAVE_HEIF) && defined(TESSARO_TEST_HEIF_ENCODER)
        return heicWithOrientation(stored, o);
#else
        return {};
#endif
    }
    return {};
}

class Orientation : public ScratchDir {};

TEST_F(Orientation, EveryValueIsReadUprightInEveryFormatThatDeclaresIt) {
    for (const Case& k : kCases) {
        for (int o = 1; o <= 8; ++o) {
            const std::string what = std::string(k.name) + ", orientation " + std::to_string(o);
            TIEBitmap stored;
            makeStored(o, stored, k.alpha);
            const auto bytes = makeFile(k, stored, o);
            if (bytes.empty()) {
                ADD_FAILURE() << "no fixture could be made: " << what;
                continue;
            }
            const std::string path = Path("photo." + std::string(k.ext));
            WriteBytes(path, bytes);
            TIEViewBase view;
            TIEIO* io = IOOf(view);
            ASSERT_TRUE(io->LoadFromFile(path, true)) << what;
            expectUpright(*view.IEBitmap(), k.lossless, k.alpha, what);
            // HEIF turns by its own properties; the others report what their EXIF / TIFF said.
            EXPECT_EQ(io->Params().Orientation, k.c == Container::Heic ? 1 : o) << what;
            EXPECT_EQ(io->Params().Width, kW) << what;
            EXPECT_EQ(io->Params().Height, kH) << what;
            // What is read without the pixels (tessaro-cli info) is the upright size too.
            TIEViewBase facts;
            ASSERT_TRUE(IOOf(facts)->ParamsFromFile(path)) << what;
            EXPECT_EQ(IOOf(facts)->Params().Width, kW) << what;
            EXPECT_EQ(IOOf(facts)->Params().Height, kH) << what;
            EXPECT_EQ(IOOf(facts)->Params().OriginalWidth, kW) << what;
        }
    }
}

// A picture turned at load is written as it is shown, and the file says "as stored": reading it
// back (here, or in any other viewer) shows it upright once, not turned a second time.
TEST_F(Orientation, SavedFilesAreUprightAndDeclareOrientationOne) {
    const int outTypes[] = {ioJPEG, ioPNG, ioTIFF};
    for (int o : {3, 6, 7, 8}) {
        TIEBitmap stored;
        makeStored(o, stored, false);
        TIOParams q;
        q.JpegQuality = 95;
        std::vector<uint8_t> xmp;
        const std::string ns = "http://ns.adobe.com/xap/1.0/";
        xmp.assign(ns.begin(), ns.end());
        xmp.push_back(0);
        const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description tiff:Orientation=\"" +
                                   std::to_string(o) + "\"/></rdf:RDF></x:xmpmeta>";
        xmp.insert(xmp.end(), packet.begin(), packet.end());
        const auto jpeg = withJpegSegment(withJpegSegment(Encode(stored, ioJPEG, &q), 0xE1, xmp), 0xE1, exifApp1(o, false));
        const std::string in = Path("in.jpg");
        WriteBytes(in, jpeg);
        for (int type : outTypes) {
            const std::string what = "orientation " + std::to_string(o) + " to type " + std::to_string(type);
            TIEViewBase view;
            TIEIO* io = IOOf(view);
            ASSERT_TRUE(io->LoadFromFile(in, true)) << what;
            const std::string out = Path("out." + std::string(type == ioJPEG ? "jpg" : type == ioPNG ? "png" : "tif"));
            io->SaveToFile(out, type);
            auto saved = ReadBytes(out);
            TIEViewBase again;
            TIEIO* io2 = IOOf(again);
            ASSERT_TRUE(io2->LoadFromFile(out, true)) << what;
            expectUpright(*again.IEBitmap(), false, false, what);
            EXPECT_EQ(io2->Params().Orientation, 1) << what;
            if (type == ioTIFF) {
                EXPECT_EQ(tiffTag(saved, 0x0112), 1) << what;
            }
            if (type == ioJPEG) {
                // The camera's EXIF block is kept, with the orientation reset in it and in the XMP.
                ASSERT_FALSE(io2->Params().Exif.empty()) << what;
                EXPECT_EQ(IEExifOrientation(io2->Params().Exif.data(), io2->Params().Exif.size()), 1) << what;
                const std::string text(saved.begin(), saved.end());
                EXPECT_NE(text.find("Tessa"), std::string::npos) << what;
                EXPECT_NE(text.find("tiff:Orientation=\"1\""), std::string::npos) << what;
                EXPECT_EQ(text.find("tiff:Orientation=\"" + std::to_string(o) + "\""), std::string::npos) << what;
            }
        }
    }
}

// The conversion that encodes while it decodes must not start on the stored rows of a turned photo.
TEST_F(Orientation, JpegToJpegConversionWritesTheUprightPicture) {
    TIEBitmap stored;
    makeStored(6, stored, false);
    TIOParams q;
    q.JpegQuality = 95;
    WriteBytes(Path("in.jpg"), withJpegSegment(Encode(stored, ioJPEG, &q), 0xE1, exifApp1(6, true)));
    {
        TIEViewBase view;
        ASSERT_TRUE(IOOf(view)->LoadAndSave(Path("in.jpg"), Path("out.jpg")));
    }
    TIEViewBase view;
    TIEIO* io = IOOf(view);
    ASSERT_TRUE(io->LoadFromFile(Path("out.jpg"), true));
    expectUpright(*view.IEBitmap(), false, false, "converted");
    EXPECT_EQ(io->Params().Orientation, 1);

    // The reader itself tells a writer waiting on its rows to give up before it decodes one,
    // and publishes its rows as usual for a picture stored upright.
    for (int o : {1, 6}) {
        TIEBitmap s;
        makeStored(o, s, false);
        const auto bytes = withJpegSegment(Encode(s, ioJPEG, &q), 0xE1, exifApp1(o, true));
        std::atomic<int> rows{IERowsPending};
        TIOParams p;
        TIEReadContext ctx;
        ctx.Data = bytes.data();
        ctx.Size = bytes.size();
        ctx.Params = &p;
        ctx.RowsDone = &rows;
        TIEBitmap out;
        ASSERT_TRUE(IEFileFormatGetInfo(ioJPEG)->ReadFunction(ctx, out));
        EXPECT_EQ(p.Orientation, o);
        EXPECT_EQ(rows.load(), o == 1 ? s.Height() : IERowsFailed) << o;
        EXPECT_EQ(ctx.RowsDone == nullptr, o != 1) << o;
    }
}

// A third tool's view of the same files: exiftool writes the orientation into a real camera-like
// EXIF block, and reads back what a save wrote.
TEST_F(Orientation, ExiftoolAgreesOnWhatIsReadAndWritten) {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    for (int o = 1; o <= 8; ++o) {
        const std::string what = "orientation " + std::to_string(o);
        TIEBitmap stored;
        makeStored(o, stored, false);
        TIOParams q;
        q.JpegQuality = 95;
        const std::string in = Path("cam.jpg"), out = Path("saved.jpg");
        std::remove(in.c_str());
        std::remove(out.c_str());
        WriteBytes(in, Encode(stored, ioJPEG, &q));
        const std::string set = "exiftool -q -overwrite_original -n -Make=Tessa -Orientation=" + std::to_string(o) + " '" + in + "'";
        ASSERT_EQ(std::system(set.c_str()), 0) << what;
        TIEViewBase view;
        TIEIO* io = IOOf(view);
        ASSERT_TRUE(io->LoadFromFile(in, true)) << what;
        expectUpright(*view.IEBitmap(), false, false, what);
        io->SaveToFile(out, ioJPEG);
        const std::string get = "exiftool -n -s3 -Orientation -Make '" + out + "'";
        FILE* p = ::popen(get.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
        ::pclose(p);
        EXPECT_EQ(std::string(buf, n), "1\nTessa\n") << what;
    }
}

// Photos written by another program (Pillow's test pictures): each one turned upright equals the
// picture stored without orientation.
TEST(OrientationCorpus, PillowsTurnedWebpPicturesMatchTheUprightOne) {
#ifndef TESSARO_HAVE_WEBP
    GTEST_SKIP() << "built without WebP";
#else
    const std::string dir = std::string(TESSARO_CORPUS_DIR) + "/pillow/";
    if (!std::filesystem::exists(dir + "hopper.webp")) GTEST_SKIP() << "no corpus at " << dir;
    TIEViewBase ref;
    ASSERT_TRUE(IOOf(ref)->LoadFromFile(dir + "hopper.webp", true));
    TIEBitmap& r = *ref.IEBitmap();
    for (int o = 2; o <= 8; ++o) {
        TIEViewBase view;
        TIEIO* io = IOOf(view);
        ASSERT_TRUE(io->LoadFromFile(dir + "hopper_orientation_" + std::to_string(o) + ".webp", true)) << o;
        EXPECT_EQ(io->Params().Orientation, o);
        TIEBitmap& b = *view.IEBitmap();
        ASSERT_EQ(b.Width(), r.Width());
        ASSERT_EQ(b.Height(), r.Height());
        // Lossy copies of one picture: on average close, where a turned one would be far off.
        int64_t diff = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) diff += colourDistance(PixelAt(b, x, y), PixelAt(r, x, y));
        EXPECT_LT(diff / (b.Width() * b.Height()), 12) << "orientation " << o;
    }
#endif
}

// The pixel transform alone, on a 1-bit and an 8-bit picture too: every pixel lands where the
// EXIF meaning says, for pictures whose sides are not multiples of a byte or a tile.
TEST(OrientBitmap, EveryPixelLandsWhereTheValueSays) {
    const TIEPixelFormat formats[] = {ie1g, ie8g, ie24RGB};
    for (TIEPixelFormat f : formats) {
        for (int o = 1; o <= 8; ++o) {
            const int sw = 71, sh = 13;  // over one tile wide, odd sides
            auto value = [](int x, int y) { return static_cast<uint8_t>((x * 31 + y * 17) & 0xFF); };
            TIEBitmap b;
            ASSERT_TRUE(b.Allocate(sw, sh, f));
            TIEBitmap* a = f == ie24RGB ? b.AlphaChannel() : nullptr;
            for (int y = 0; y < sh; ++y) {
                uint8_t* row = b.ScanLine(y);
                for (int x = 0; x < sw; ++x) {
                    const uint8_t v = value(x, y);
                    if (f == ie1g) {
                        if (v & 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                        else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
                    } else if (f == ie8g) {
                        row[x] = v;
                    } else {
                        reinterpret_cast<TRGB*>(row)[x] = CreateRGB(v, uint8_t(x), uint8_t(y));
                        a->ScanLine(y)[x] = uint8_t(255 - v);
                    }
                }
            }
            ASSERT_TRUE(IEOrientBitmap(b, o));
            const bool across = o >= 5;
            ASSERT_EQ(b.Width(), across ? sh : sw);
            ASSERT_EQ(b.Height(), across ? sw : sh);
            int wrong = 0;
            for (int sy = 0; sy < sh; ++sy)
                for (int sx = 0; sx < sw; ++sx) {
                    int x, y;
                    shownAt(o, sw, sh, sx, sy, x, y);
                    const uint8_t v = value(sx, sy);
                    if (f == ie1g) wrong += Bit(b, x, y) != (v & 1);
                    else if (f == ie8g) wrong += b.ScanLine(y)[x] != v;
                    else {
                        wrong += !(PixelAt(b, x, y) == CreateRGB(v, uint8_t(sx), uint8_t(sy)));
                        wrong += b.AlphaChannelOrNull()->ScanLine(y)[x] != uint8_t(255 - v);
                    }
                }
            EXPECT_EQ(wrong, 0) << "format " << int(f) << ", orientation " << o;
        }
    }
}

// Values a file may carry that are no orientation leave the picture as stored.
TEST(OrientBitmap, ValuesOutsideOneToEightChangeNothing) {
    for (int o : {0, 9, 255, -1}) {
        TIEBitmap b;
        FillPattern(b, 5, 3);
        ASSERT_TRUE(IEOrientBitmap(b, o));
        EXPECT_EQ(b.Width(), 5);
        EXPECT_TRUE(PixelAt(b, 4, 0) == PatternPixel(4, 0));
    }
    const auto t = exifTiff(9, true);
    EXPECT_EQ(IEExifOrientation(t.data(), t.size()), 0);
    EXPECT_EQ(IEExifOrientation(t.data(), 12), 0);  // cut off inside the directory
}

}  // namespace
