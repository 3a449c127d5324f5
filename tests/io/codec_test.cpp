// The five main codecs: what each writes reads back, pixel formats, alpha, frames, resolution.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "io_test_util.h"

namespace {

using namespace iotest;

// Loads bytes through a fresh view; the view is returned for inspection.
struct Loaded {
    TIEViewBase view;
    bool ok = false;
    TIEBitmap& bmp() { return *view.IEBitmap(); }
    TIOParams& params() { return IOOf(view)->Params(); }
};

std::unique_ptr<Loaded> Load(const std::vector<uint8_t>& data, int type, int index = 0) {
    auto l = std::make_unique<Loaded>();
    IOOf(l->view)->Params().ImageIndex = index;
    l->ok = IOOf(l->view)->LoadFromBuffer(data.data(), data.size(), type);
    return l;
}

TEST(Codecs, LosslessFormatsReadBackEveryPixel) {
    TIEBitmap pic;
    FillPattern(pic, 37, 23);  // odd sizes exercise row padding
    for (int type : {ioPNG, ioBMP, ioTIFF}) {
        auto l = Load(Encode(pic, type), type);
        ASSERT_TRUE(l->ok) << type;
        ASSERT_EQ(l->bmp().PixelFormat(), ie24RGB);
        ASSERT_EQ(l->bmp().Width(), 37);
        ASSERT_EQ(l->bmp().Height(), 23);
        EXPECT_FALSE(l->bmp().HasAlphaChannel());
        int wrong = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) wrong += !(PixelAt(l->bmp(), x, y) == PatternPixel(x, y));
        EXPECT_EQ(wrong, 0) << "format " << type;
    }
}

TEST(Codecs, OneBitPicturesStayOneBit) {
    TIEBitmap pic;
    FillBits(pic, 29, 17);
    for (int type : {ioPNG, ioBMP, ioTIFF}) {
        std::vector<uint8_t> data = Encode(pic, type);
        auto l = Load(data, type);
        ASSERT_TRUE(l->ok) << type;
        ASSERT_EQ(l->bmp().PixelFormat(), ie1g) << type;
        int wrong = 0;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 29; ++x) wrong += Bit(l->bmp(), x, y) != BitAt(x, y);
        EXPECT_EQ(wrong, 0) << type;
        if (type == ioTIFF) {
            auto l2 = Load(data, ioTIFF);
            EXPECT_EQ(l2->params().TiffCompression, ioTIFF_G4FAX);
        }
    }
    // JPEG and GIF have no 1-bit form: black and white in 24 bits.
    for (int type : {ioJPEG, ioGIF}) {
        auto l = Load(Encode(pic, type), type);
        ASSERT_TRUE(l->ok) << type;
        EXPECT_EQ(l->bmp().PixelFormat(), ie24RGB);
        EXPECT_GT(PixelAt(l->bmp(), 1, 1).g, 200);   // cell (0,0) is white
        EXPECT_LT(PixelAt(l->bmp(), 4, 1).g, 60);    // cell (1,0) is black
    }
}

TEST(Codecs, GifKeepsAFewColoursExactlyAndQuantisesMany) {
    TIEBitmap few;
    ASSERT_TRUE(few.Allocate(40, 30, ie24RGB));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            reinterpret_cast<TRGB*>(few.ScanLine(y))[x] = CreateRGB(uint8_t(x / 10 * 60), uint8_t(y / 10 * 90), 7);
    auto l = Load(Encode(few, ioGIF), ioGIF);
    ASSERT_TRUE(l->ok);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(PixelAt(l->bmp(), x, y), PixelAt(few, x, y));

    TIEBitmap many;
    FillGradient(many, 64, 64);
    auto m = Load(Encode(many, ioGIF), ioGIF);
    ASSERT_TRUE(m->ok);
    int worst = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            TRGB a = PixelAt(m->bmp(), x, y), b = PixelAt(many, x, y);
            worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        }
    EXPECT_LT(worst, 40);
}

TEST(Codecs, JpegIsCloseAndRecordsItsColourSpace) {
    TIEBitmap pic;
    FillGradient(pic, 64, 48);
    for (auto cs : {ioJPEG_YCbCr, ioJPEG_RGB, ioJPEG_CMYK, ioJPEG_YCbCrK, ioJPEG_GRAYLEV}) {
        TIOParams p;
        p.JpegColorSpace = cs;
        p.JpegQuality = 95;
        auto l = Load(Encode(pic, ioJPEG, &p), ioJPEG);
        ASSERT_TRUE(l->ok) << cs;
        EXPECT_EQ(l->params().JpegColorSpace, cs);
        EXPECT_EQ(l->bmp().PixelFormat(), ie24RGB);
        int worst = 0;
        for (int y = 0; y < 48; y += 3)
            for (int x = 0; x < 64; x += 3) {
                TRGB a = PixelAt(l->bmp(), x, y), b = PixelAt(pic, x, y);
                if (cs == ioJPEG_GRAYLEV) {  // grey: compare with the luminance
                    const int grey = (b.r * 299 + b.g * 587 + b.b * 114) / 1000;
                    worst = std::max({worst, std::abs(a.r - grey), std::abs(a.g - a.b)});
                } else {
                    worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
                }
            }
        EXPECT_LT(worst, 12) << "colour space " << cs;
    }
}

TEST(Codecs, AlphaChannelSurvives) {
    TIEBitmap pic;
    FillPattern(pic, 16, 9);
    TIEBitmap* a = pic.AlphaChannel();
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 16; ++x) a->ScanLine(y)[x] = static_cast<uint8_t>(x < 8 ? 0 : 255);
    for (int type : {ioPNG, ioTIFF, ioGIF}) {
        auto l = Load(Encode(pic, type), type);
        ASSERT_TRUE(l->ok) << type;
        ASSERT_TRUE(l->bmp().HasAlphaChannel()) << type;
        TIEBitmap* la = l->bmp().AlphaChannel();
        EXPECT_EQ(la->ScanLine(4)[2], 0) << type;
        EXPECT_EQ(la->ScanLine(4)[12], 255) << type;
        if (type != ioGIF) {
            EXPECT_EQ(PixelAt(l->bmp(), 12, 4), PatternPixel(12, 4)) << type;
        }
    }
}

TEST(Codecs, ResolutionIsWrittenAndRead) {
    TIEBitmap pic;
    FillPattern(pic, 8, 8);
    TIOParams p;
    p.DpiX = 150;
    p.DpiY = 72;
    for (int type : {ioJPEG, ioPNG, ioBMP, ioTIFF}) {
        auto l = Load(Encode(pic, type, &p), type);
        ASSERT_TRUE(l->ok);
        EXPECT_EQ(l->params().DpiX, 150) << type;
        EXPECT_EQ(l->params().DpiY, 72) << type;
    }
    // GIF has no resolution: the default.
    auto g = Load(Encode(pic, ioGIF, &p), ioGIF);
    EXPECT_EQ(g->params().DpiX, 300);
}

// --- multi-frame files, built with the libraries directly ---

tmsize_t tRead(thandle_t h, void* b, tmsize_t n) {
    auto* v = static_cast<std::pair<std::vector<uint8_t>, uint64_t>*>(h);
    const uint64_t k = v->second >= v->first.size() ? 0 : std::min<uint64_t>(n, v->first.size() - v->second);
    std::memcpy(b, v->first.data() + v->second, k);
    v->second += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t tWrite(thandle_t h, void* b, tmsize_t n) {
    auto* v = static_cast<std::pair<std::vector<uint8_t>, uint64_t>*>(h);
    if (v->first.size() < v->second + n) v->first.resize(v->second + n);
    std::memcpy(v->first.data() + v->second, b, n);
    v->second += n;
    return n;
}
toff_t tSeek(thandle_t h, toff_t off, int whence) {
    auto* v = static_cast<std::pair<std::vector<uint8_t>, uint64_t>*>(h);
    v->second = (whence == SEEK_CUR ? v->second : whence == SEEK_END ? v->first.size() : 0) + off;
    return v->second;
}
int tClose(thandle_t) { return 0; }
toff_t tSize(thandle_t h) { return static_cast<std::pair<std::vector<uint8_t>, uint64_t>*>(h)->first.size(); }
int tMap(thandle_t, void**, toff_t*) { return 0; }
void tUnmap(thandle_t, void*, toff_t) {}

// Pages of w x h, page i filled with grey level 40 * (i + 1).
std::vector<uint8_t> MultiPageTiff(int pages, int w, int h) {
    std::pair<std::vector<uint8_t>, uint64_t> buf;
    TIFF* t = TIFFClientOpen("m", "w", &buf, tRead, tWrite, tSeek, tClose, tSize, tMap, tUnmap);
    for (int i = 0; i < pages; ++i) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w + i);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<uint8_t> row(w + i, static_cast<uint8_t>(40 * (i + 1)));
        for (int y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return buf.first;
}

int gWrite(GifFileType* g, const GifByteType* b, int n) {
    auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
    v->insert(v->end(), b, b + n);
    return n;
}

// An animation of 3 frames on a 10 x 10 screen: frame i paints a 5 x 5 square at (i*2, i*2)
// in colour i+1 and is disposed of as `disposal`.
std::vector<uint8_t> AnimatedGif(int disposal) {
    std::vector<uint8_t> out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, gWrite, &err);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* cmap = GifMakeMapObject(4, colors);
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, 10, 10, 2, 0, cmap);
    std::vector<GifByteType> bg(100, 0);
    EGifPutImageDesc(g, 0, 0, 10, 10, false, nullptr);
    for (int y = 0; y < 10; ++y) EGifPutLine(g, bg.data() + y * 10, 10);
    for (int i = 0; i < 3; ++i) {
        GifByteType gce[4] = {static_cast<GifByteType>(disposal << 2), 0, 0, 0};
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        EGifPutImageDesc(g, i * 2, i * 2, 5, 5, false, nullptr);
        std::vector<GifByteType> line(5, static_cast<GifByteType>(i + 1));
        for (int y = 0; y < 5; ++y) EGifPutLine(g, line.data(), 5);
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(cmap);
    return out;
}

TEST(Codecs, ImageIndexSelectsTheTiffPage) {
    const auto data = MultiPageTiff(3, 12, 5);
    for (int i = 0; i < 3; ++i) {
        auto l = Load(data, ioTIFF, i);
        ASSERT_TRUE(l->ok) << i;
        EXPECT_EQ(l->params().ImageCount, 3);
        EXPECT_EQ(l->bmp().Width(), 12 + i);
        EXPECT_EQ(PixelAt(l->bmp(), 2, 2).g, 40 * (i + 1));
    }
    EXPECT_FALSE(Load(data, ioTIFF, 3)->ok);
}

TEST(Codecs, ImageIndexSelectsTheGifFrameAsShown) {
    const auto keep = AnimatedGif(1);
    auto f0 = Load(keep, ioGIF, 0);
    ASSERT_TRUE(f0->ok);
    EXPECT_EQ(f0->params().ImageCount, 4);
    EXPECT_EQ(PixelAt(f0->bmp(), 1, 1), CreateRGB(0, 0, 0));
    auto f3 = Load(keep, ioGIF, 3);
    ASSERT_TRUE(f3->ok);
    EXPECT_EQ(f3->bmp().Width(), 10);
    EXPECT_EQ(PixelAt(f3->bmp(), 0, 0), CreateRGB(255, 0, 0));   // frame 1 left in place
    EXPECT_EQ(PixelAt(f3->bmp(), 3, 3), CreateRGB(0, 255, 0));   // frame 2 over it
    EXPECT_EQ(PixelAt(f3->bmp(), 8, 8), CreateRGB(0, 0, 255));   // frame 3
    // Restore to background: earlier squares vanish (transparent).
    auto r3 = Load(AnimatedGif(2), ioGIF, 3);
    ASSERT_TRUE(r3->ok);
    ASSERT_TRUE(r3->bmp().HasAlphaChannel());
    EXPECT_EQ(r3->bmp().AlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(r3->bmp().AlphaChannel()->ScanLine(8)[8], 255);
    EXPECT_FALSE(Load(keep, ioGIF, 4)->ok);
}

TEST(Codecs, BmpRle8AndTopDownDecode) {
    // 4 x 2, RLE8: row 0 (bottom) = 3 x index 1, then index 2; row 1 = absolute 2,1,2,1.
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 40 + 12, 0, 0, 0};
    const uint8_t ih[40] = {40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0,
                            0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), ih, ih + 40);
    const uint8_t pal[12] = {0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};  // black, red, blue
    f.insert(f.end(), pal, pal + 12);
    const uint8_t rle[] = {3, 1, 1, 2, 0, 0, 0, 4, 2, 1, 2, 1, 0, 1};
    f.insert(f.end(), rle, rle + sizeof rle);
    auto l = Load(f, ioBMP);
    ASSERT_TRUE(l->ok);
    EXPECT_EQ(PixelAt(l->bmp(), 0, 1), CreateRGB(255, 0, 0));
    EXPECT_EQ(PixelAt(l->bmp(), 3, 1), CreateRGB(0, 0, 255));
    EXPECT_EQ(PixelAt(l->bmp(), 0, 0), CreateRGB(0, 0, 255));
    EXPECT_EQ(PixelAt(l->bmp(), 1, 0), CreateRGB(255, 0, 0));
}

TEST(Codecs, CorpusFeatures) {
    const std::string c = std::string(TESSARO_CORPUS_DIR) + "/image-rs/";
    if (!std::filesystem::exists(c)) GTEST_SKIP() << "no corpus";
    struct Case {
        const char* file;
        int type;
        bool alpha;
        TIEPixelFormat format;
    };
    const Case cases[] = {
        {"png/transparency/tbbn3p08.png", ioPNG, true, ie24RGB},   // palette with tRNS
        {"png/16bpc/basn6a16.png", ioPNG, true, ie24RGB},          // 16-bit RGBA
        {"png/interlaced/basi2c08.png", ioPNG, false, ie24RGB},
        {"tiff/testsuite/fax4.tiff", ioTIFF, false, ie1g},
        {"tiff/testsuite/planar.tiff", ioTIFF, false, ie24RGB},
        {"tiff/testsuite/rgb-3c-16b.tiff", ioTIFF, false, ie24RGB},
        {"bmp/images/rgba32abf.bmp", ioBMP, true, ie24RGB},
        {"bmp/images/Info_1_Bit.bmp", ioBMP, false, ie1g},
        {"jpg/progressive/cat.jpg", ioJPEG, false, ie24RGB},
    };
    for (const auto& k : cases) {
        auto l = Load(ReadBytes(c + k.file), k.type);
        ASSERT_TRUE(l->ok) << k.file;
        EXPECT_EQ(l->bmp().HasAlphaChannel(), k.alpha) << k.file;
        EXPECT_EQ(l->bmp().PixelFormat(), k.format) << k.file;
    }
    auto p = Load(ReadBytes(c + "jpg/progressive/cat.jpg"), ioJPEG);
    EXPECT_TRUE(p->params().JpegProgressive);
}

}  // namespace

namespace {

using namespace iotest;

// A 16 x 16 CMYK JPEG of one colour written with libjpeg directly: with the Adobe marker the
// inks are stored inverted, as Adobe applications store them; without it they are stored as is.
std::vector<uint8_t> CmykJpeg(uint8_t c, uint8_t m, uint8_t y, uint8_t k, bool adobe) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&cinfo, &buf, &len);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = adobe;
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(16 * 4);
    for (int x = 0; x < 16; ++x) {
        const uint8_t v[4] = {c, m, y, k};
        for (int i = 0; i < 4; ++i) row[x * 4 + i] = adobe ? uint8_t(255 - v[i]) : v[i];
    }
    for (int i = 0; i < 16; ++i) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buf, buf + len);
    std::free(buf);
    return out;
}

TEST(Codecs, CmykJpegWithAndWithoutTheAdobeMarker) {
    for (bool adobe : {true, false}) {
        auto l = Load(CmykJpeg(0, 255, 255, 0, adobe), ioJPEG);  // full magenta and yellow: red
        ASSERT_TRUE(l->ok) << adobe;
        EXPECT_EQ(l->params().JpegColorSpace, ioJPEG_CMYK);
        const TRGB p = PixelAt(l->bmp(), 8, 8);
        EXPECT_GT(p.r, 240) << adobe;
        EXPECT_LT(p.g, 15) << adobe;
        EXPECT_LT(p.b, 15) << adobe;
        auto k = Load(CmykJpeg(0, 0, 0, 128, adobe), ioJPEG);  // half black: mid grey
        ASSERT_TRUE(k->ok);
        EXPECT_NEAR(PixelAt(k->bmp(), 8, 8).g, 127, 4) << adobe;
    }
}

}  // namespace
