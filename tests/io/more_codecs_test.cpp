// Round trips of the PCX, DCX, Targa, PNM, WBMP, ICO, PSD, DDS, JPEG 2000, DICOM and HD Photo
// writers through their readers; the size guard of every own-code reader; the vector writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "io/codecs/more_codecs.h"
#include "io/file_types.h"
#include "io_test_util.h"

using namespace iotest;
using morecodecs::Writer;

namespace {

struct Codec {
    const char* name;
    TIEWriteProc write;
    TIEReadProc read;
    bool alpha;     // keeps an alpha channel
    bool oneBit;    // reads a 1-bit picture back as ie1g
};

std::vector<Codec> Lossless() {
    std::vector<Codec> c = {
        {"PCX", WritePCX, ReadPCX, false, true},   {"DCX", WriteDCX, ReadDCX, false, true},
        {"TGA", WriteTGA, ReadTGA, true, false},   {"PXM", WritePXM, ReadPXM, false, true},
        {"ICO", WriteICO, ReadICO, true, false},   {"PSD", WritePSD, ReadPSD, true, false},
        {"DDS", WriteDDS, ReadDDS, true, false},
    };
#ifdef TESSARO_HAVE_OPENJPEG
    c.push_back({"JP2", WriteJP2, ReadJP2, true, false});
    c.push_back({"J2K", WriteJ2K, ReadJP2, true, false});
#endif
#ifdef TESSARO_HAVE_GDCM
    c.push_back({"DICOM", WriteDICOM, ReadDICOM, false, false});
#endif
#ifdef TESSARO_HAVE_JXR
    c.push_back({"HDP", WriteHDP, ReadHDP, true, false});
#endif
    return c;
}

std::vector<uint8_t> Write(TIEWriteProc write, TIEBitmap& picture, TIOParams* params = nullptr) {
    TIOParams p;
    std::vector<uint8_t> out;
    TIEWriteContext ctx;
    ctx.Bitmap = &picture;
    ctx.Params = params ? params : &p;
    ctx.Out = &out;
    EXPECT_TRUE(write(ctx));
    return out;
}

bool Read(TIEReadProc read, const std::vector<uint8_t>& data, TIEBitmap& out, TIOParams* params = nullptr) {
    TIOParams p;
    TIEReadContext ctx;
    ctx.Data = data.data();
    ctx.Size = data.size();
    ctx.Params = params ? params : &p;
    return read(ctx, out);
}

void AddAlpha(TIEBitmap& b) {
    TIEBitmap* a = b.AlphaChannel();
    ASSERT_NE(a, nullptr);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) a->ScanLine(y)[x] = static_cast<uint8_t>((x * 31 + y * 17) & 0xFF);
}

}  // namespace

TEST(MoreCodecs, LosslessWritersKeepEveryPixelAndTheAlpha) {
    for (const Codec& c : Lossless()) {
        SCOPED_TRACE(c.name);
        for (bool withAlpha : {false, true}) {
            TIEBitmap src;
            FillPattern(src, 37, 23);
            if (withAlpha) AddAlpha(src);
            const std::vector<uint8_t> data = Write(c.write, src);
            ASSERT_FALSE(data.empty());
            TIEBitmap back;
            ASSERT_TRUE(Read(c.read, data, back));
            ASSERT_EQ(back.Width(), 37);
            ASSERT_EQ(back.Height(), 23);
            ASSERT_EQ(back.PixelFormat(), ie24RGB);
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x) ASSERT_EQ(PixelAt(back, x, y), PatternPixel(x, y)) << x << "," << y;
            if (withAlpha && c.alpha) {
                ASSERT_TRUE(back.HasAlphaChannel());
                for (int y = 0; y < 23; ++y)
                    for (int x = 0; x < 37; ++x) {
                        const int want = (x * 31 + y * 17) & 0xFF;
                        ASSERT_EQ(back.AlphaChannel()->ScanLine(y)[x], want) << x << "," << y;
                    }
            } else if (!withAlpha) {
                EXPECT_FALSE(back.HasAlphaChannel());
            }
        }
    }
}

TEST(MoreCodecs, OneBitPicturesStayOneBit) {
    for (const Codec& c : Lossless()) {
        if (!c.oneBit) continue;
        SCOPED_TRACE(c.name);
        TIEBitmap src;
        FillBits(src, 29, 13);
        TIEBitmap back;
        ASSERT_TRUE(Read(c.read, Write(c.write, src), back));
        ASSERT_EQ(back.PixelFormat(), ie1g);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 29; ++x) ASSERT_EQ(Bit(back, x, y), BitAt(x, y)) << x << "," << y;
    }
    // WBMP is 1-bit whatever the picture.
    TIEBitmap src, back;
    FillBits(src, 29, 13);
    ASSERT_TRUE(Read(ReadWBMP, Write(WriteWBMP, src), back));
    ASSERT_EQ(back.PixelFormat(), ie1g);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 29; ++x) ASSERT_EQ(Bit(back, x, y), BitAt(x, y));
}

TEST(MoreCodecs, TargaRawAndPlainPixmapOptions) {
    TIEBitmap src;
    FillPattern(src, 20, 9);
    TIOParams p;
    p.TgaCompressed = false;
    std::vector<uint8_t> raw = Write(WriteTGA, src, &p);
    EXPECT_EQ(raw[2], 2);  // uncompressed true colour
    EXPECT_EQ(raw.size(), 18u + 20 * 9 * 3 + 26);
    p.PxmPlain = true;
    std::vector<uint8_t> plain = Write(WritePXM, src, &p);
    EXPECT_TRUE(StartsWith(plain, "P3\n20 9\n255\n"));
    for (const auto* d : {&raw, &plain}) {
        TIEBitmap back;
        ASSERT_TRUE(Read(d == &raw ? ReadTGA : ReadPXM, *d, back));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 20; ++x) ASSERT_EQ(PixelAt(back, x, y), PatternPixel(x, y));
    }
}

TEST(MoreCodecs, LargeIconsAreWrittenAsPngEntries) {
    TIEBitmap src;
    FillPattern(src, 300, 260);
    const std::vector<uint8_t> d = Write(WriteICO, src);
    ASSERT_GT(d.size(), 30u);
    EXPECT_EQ(d[22], 0x89);  // PNG signature of the single entry
    TIEBitmap back;
    ASSERT_TRUE(Read(ReadICO, d, back));
    EXPECT_EQ(back.Width(), 300);
    EXPECT_EQ(back.Height(), 260);
    EXPECT_EQ(PixelAt(back, 299, 259), PatternPixel(299, 259));
}

TEST(MoreCodecs, MultiImageReadersFollowImageIndex) {
    // A DCX of two pages made from two PCX files.
    TIEBitmap a, b;
    FillPattern(a, 10, 5);
    FillBits(b, 17, 3);
    std::vector<uint8_t> pa = Write(WritePCX, a), pb = Write(WritePCX, b);
    std::vector<uint8_t> dcx;
    Writer w(dcx);
    w.le32(0x3ADE68B1);
    w.le32(16);
    w.le32(static_cast<uint32_t>(16 + pa.size()));
    w.le32(0);
    w.bytes(pa.data(), pa.size());
    w.bytes(pb.data(), pb.size());
    for (int index : {0, 1}) {
        TIOParams p;
        p.ImageIndex = index;
        TIEBitmap back;
        ASSERT_TRUE(Read(ReadDCX, dcx, back, &p));
        EXPECT_EQ(back.Width(), index ? 17 : 10);
        EXPECT_EQ(p.ImageCount, 2);
    }
    TIOParams p;
    p.ImageIndex = 2;
    TIEBitmap back;
    EXPECT_FALSE(Read(ReadDCX, dcx, back, &p));
}

TEST(MoreCodecs, SizeGuardRefusesHugeDeclaredPictures) {
    // Headers that declare 60000 x 60000 (or more) with almost no data behind them.
    std::vector<std::pair<TIEReadProc, std::vector<uint8_t>>> cases;
    {
        std::vector<uint8_t> pcx(200, 0);
        pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
        pcx[8] = 0x5F, pcx[9] = 0xEA, pcx[10] = 0x5F, pcx[11] = 0xEA;  // 60000 x 60000
        pcx[65] = 3, pcx[66] = 0x60, pcx[67] = 0xEA;
        cases.push_back({ReadPCX, pcx});
    }
    {
        std::vector<uint8_t> tga(64, 0);
        tga[2] = 10, tga[12] = 0xFF, tga[13] = 0xFF, tga[14] = 0xFF, tga[15] = 0xFF, tga[16] = 24;
        cases.push_back({ReadTGA, tga});
    }
    {
        std::string s = "P6\n60000 60000\n255\n";
        cases.push_back({ReadPXM, std::vector<uint8_t>(s.begin(), s.end())});
        s = "P1\n60000 60000\n0 1";
        cases.push_back({ReadPXM, std::vector<uint8_t>(s.begin(), s.end())});
    }
    cases.push_back({ReadWBMP, {0, 0, 0x83, 0xD4, 0x60, 0x83, 0xD4, 0x60, 0xFF}});
    {
        std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 0, 8, 0, 3};
        psd.insert(psd.end(), 12, 0);
        psd.push_back(0), psd.push_back(1);
        psd.insert(psd.end(), 100, 0);
        cases.push_back({ReadPSD, psd});
    }
    {
        std::vector<uint8_t> dds(200, 0);
        std::memcpy(dds.data(), "DDS ", 4);
        dds[4] = 124;
        dds[12] = 0x60, dds[13] = 0xEA, dds[16] = 0x60, dds[17] = 0xEA;
        dds[76] = 32, dds[80] = 4;
        std::memcpy(&dds[84], "DXT1", 4);
        cases.push_back({ReadDDS, dds});
    }
    {
        std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
        std::vector<uint8_t> dib(40, 0);
        dib[0] = 40, dib[4] = 0x60, dib[5] = 0xEA, dib[8] = 0xC0, dib[9] = 0xD4, dib[10] = 1, dib[12] = 1, dib[14] = 32;
        ico.insert(ico.end(), dib.begin(), dib.end());
        cases.push_back({ReadICO, ico});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TIEBitmap out;
        EXPECT_FALSE(Read(cases[i].first, cases[i].second, out));
        EXPECT_LT(out.Width() * static_cast<int64_t>(out.Height()), 1 << 20);
    }
}

TEST(MoreCodecs, TruncatedFilesNeverCrash) {
    // Every prefix of every written file is read or refused without a fault.
    for (const Codec& c : Lossless()) {
        SCOPED_TRACE(c.name);
        TIEBitmap src;
        FillPattern(src, 9, 7);
        AddAlpha(src);
        const std::vector<uint8_t> d = Write(c.write, src);
        const size_t step = std::max<size_t>(1, d.size() / 60);
        for (size_t n = 0; n < d.size(); n += step) {
            std::vector<uint8_t> part(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
            TIEBitmap out;
            if (Read(c.read, part, out)) {
                EXPECT_EQ(out.Width(), 9);
                EXPECT_EQ(out.Height(), 7);
            }
        }
    }
}

#ifdef TESSARO_HAVE_CAIRO
TEST(MoreCodecs, VectorWritersHoldOnePageAtThePictureResolution) {
    TIEBitmap src;
    FillPattern(src, 150, 75);
    TIOParams p;
    p.DpiX = p.DpiY = 150;  // 1 inch x 0.5 inch: 72 x 36 points
    const std::vector<uint8_t> ps = Write(WritePS, src, &p);
    const std::string pss(ps.begin(), ps.end());
    EXPECT_TRUE(StartsWith(ps, "%!PS-Adobe-3.0 EPSF-3.0"));
    EXPECT_NE(pss.find("%%BoundingBox: 0 0 72 36"), std::string::npos);
    const std::vector<uint8_t> pdf = Write(WritePDF, src, &p);
    const std::string pdfs(pdf.begin(), pdf.end());
    EXPECT_TRUE(StartsWith(pdf, "%PDF-"));
    EXPECT_NE(pdfs.find("/MediaBox [ 0 0 72 36 ]"), std::string::npos);
    EXPECT_NE(pdfs.find("/Count 1"), std::string::npos);
    const std::vector<uint8_t> svg = Write(WriteSVG, src, &p);
    const std::string svgs(svg.begin(), svg.end());
    EXPECT_NE(svgs.find("<svg"), std::string::npos);
    EXPECT_NE(svgs.find("width=\"150px\""), std::string::npos);
    EXPECT_NE(svgs.find("height=\"75px\""), std::string::npos);
}
#endif

TEST(MoreCodecs, ContentTestsKnowTheirOwnFiles) {
    TIEBitmap src;
    FillPattern(src, 12, 8);
    struct T {
        TIEWriteProc write;
        TIETestProc test;
    } tests[] = {{WritePCX, TestPCX}, {WriteDCX, TestDCX}, {WriteTGA, TestTGA}, {WritePXM, TestPXM},
                 {WriteWBMP, TestWBMP}, {WriteICO, TestICO}, {WritePSD, TestPSD}, {WriteDDS, TestDDS}};
    for (const T& t : tests) {
        const std::vector<uint8_t> d = Write(t.write, src);
        EXPECT_TRUE(t.test(d.data(), d.size()));
        const char text[] = "hello world, this is plain text and not an image at all";
        EXPECT_FALSE(t.test(reinterpret_cast<const uint8_t*>(text), sizeof text - 1));
        EXPECT_FALSE(t.test(nullptr, 0));
    }
}

namespace {
// A raw (uncompressed) PSD of one row: header, no colour data, no resources, no layers.
std::vector<uint8_t> RawPsd(int mode, int depth, int channels, int width, const std::vector<uint8_t>& planes) {
    std::vector<uint8_t> d;
    Writer w(d);
    w.str("8BPS");
    w.be16(1);
    w.zeros(6);
    w.be16(channels);
    w.be32(1);
    w.be32(static_cast<uint32_t>(width));
    w.be16(depth);
    w.be16(mode);
    w.be32(0);
    w.be32(0);
    w.be32(0);
    w.be16(0);
    w.bytes(planes.data(), planes.size());
    return d;
}
}  // namespace

TEST(MoreCodecs, PhotoshopLabAndBitmapModes) {
    // Lab: white, black and a saturated red (L 53, a +80, b +67).
    const std::vector<uint8_t> lab = RawPsd(9, 8, 3, 3, {255, 0, 135, 128, 128, 208, 128, 128, 195});
    TIEBitmap b;
    ASSERT_TRUE(Read(ReadPSD, lab, b));
    EXPECT_EQ(PixelAt(b, 0, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(PixelAt(b, 1, 0), CreateRGB(0, 0, 0));
    const TRGB red = PixelAt(b, 2, 0);
    EXPECT_GT(red.r, 230);
    EXPECT_LT(red.g, 40);
    EXPECT_LT(red.b, 40);
    // Bitmap mode: 1 is black; the picture stays 1-bit.
    TIEBitmap m;
    ASSERT_TRUE(Read(ReadPSD, RawPsd(0, 1, 1, 10, {0xA0, 0x40}), m));
    ASSERT_EQ(m.PixelFormat(), ie1g);
    const bool want[10] = {false, true, false, true, true, true, true, true, true, false};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(Bit(m, x, 0), want[x]) << x;
}

#ifdef TESSARO_HAVE_CAIRO
namespace {
// An enhanced metafile of 40 x 30 device pixels: a 40 x 30 mm frame on a reference device of
// one pixel per millimetre.
struct Emf {
    std::vector<uint8_t> d;
    Writer w{d};
    size_t records = 0;
    Emf() {
        begin(1);
        for (int v : {0, 0, 39, 29}) w.le32(static_cast<uint32_t>(v));  // bounds
        for (int v : {0, 0, 4000, 3000}) w.le32(static_cast<uint32_t>(v));  // frame, 0.01 mm
        w.str(" EMF");
        w.le32(0x10000);
        w.le32(0);  // size, patched
        w.le32(0);  // records, patched
        w.le16(4);  // handles (objects 1..3)
        w.le16(0);
        w.le32(0);
        w.le32(0);
        w.le32(0);
        w.le32(100);  // device: 100 x 100 pixels ...
        w.le32(100);
        w.le32(100);  // ... on 100 x 100 mm
        w.le32(100);
        end();
    }
    size_t start = 0;
    void begin(uint32_t type) {
        start = d.size();
        w.le32(type);
        w.le32(0);
    }
    void end() {
        w.patchLe32(start + 4, static_cast<uint32_t>(d.size() - start));
        ++records;
    }
    std::vector<uint8_t> finish() {
        begin(14);  // EOF
        w.le32(0);
        w.le32(0);
        w.le32(20);
        end();
        w.patchLe32(48, static_cast<uint32_t>(d.size()));
        w.patchLe32(52, static_cast<uint32_t>(records));
        return d;
    }
};
}  // namespace

TEST(MoreCodecs, EnhancedMetafileRecordsAreDrawn) {
    Emf e;
    // A solid blue brush, a null pen, a rectangle on the left half.
    e.begin(39);  // CREATEBRUSHINDIRECT
    e.w.le32(1);
    e.w.le32(0);
    e.w.le32(0x00FF0000);  // COLORREF blue
    e.w.le32(0);
    e.end();
    e.begin(37);  // SELECTOBJECT brush
    e.w.le32(1);
    e.end();
    e.begin(37);  // SELECTOBJECT NULL_PEN
    e.w.le32(0x80000008);
    e.end();
    e.begin(43);  // RECTANGLE
    for (int v : {0, 0, 20, 30}) e.w.le32(static_cast<uint32_t>(v));
    e.end();
    // A 2 x 2 bitmap (red, green / white, black) stretched over the right half's top 10 x 10.
    e.begin(81);  // STRETCHDIBITS
    for (int v : {20, 0, 40, 10}) e.w.le32(static_cast<uint32_t>(v));
    for (int v : {30, 0, 0, 0, 2, 2}) e.w.le32(static_cast<uint32_t>(v));
    e.w.le32(80);  // header offset
    e.w.le32(40);
    e.w.le32(120);  // bits offset
    e.w.le32(16);
    e.w.le32(0);
    e.w.le32(0x00CC0020);
    e.w.le32(10);
    e.w.le32(10);
    e.w.le32(40);
    e.w.le32(2);
    e.w.le32(2);
    e.w.le16(1);
    e.w.le16(24);
    e.w.zeros(24);
    // Bottom-up rows of B, G, R padded to 8 bytes: white, black then red, green.
    for (int v : {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}) e.w.u8(v);
    e.end();
    // Red text "WW" in a 20-unit font at (4, 32) of a second picture band below: drawn from
    // its top edge (the default alignment).
    e.begin(82);  // EXTCREATEFONTINDIRECTW
    e.w.le32(2);
    e.w.le32(static_cast<uint32_t>(-16));
    e.w.zeros(12);
    e.w.le32(700);  // bold
    e.w.zeros(8);
    const char16_t face[32] = u"DejaVu Sans";
    for (char16_t c : face) e.w.le16(c);
    e.end();
    e.begin(37);
    e.w.le32(2);
    e.end();
    e.begin(24);  // SETTEXTCOLOR
    e.w.le32(0x000000FF);
    e.end();
    e.begin(84);  // EXTTEXTOUTW
    e.w.zeros(16);
    e.w.le32(1);
    e.w.zeros(8);
    e.w.le32(22);
    e.w.le32(12);
    e.w.le32(2);
    e.w.le32(76);
    e.w.zeros(24);
    e.w.le16('W');
    e.w.le16('W');
    e.end();
    const std::vector<uint8_t> emf = e.finish();
    ASSERT_TRUE(TestEMF(emf.data(), emf.size()));
    TIEBitmap b;
    TIOParams p;
    ASSERT_TRUE(Read(ReadEMF, emf, b, &p));
    ASSERT_EQ(b.Width(), 40);
    ASSERT_EQ(b.Height(), 30);
    EXPECT_EQ(PixelAt(b, 5, 15), CreateRGB(0, 0, 255));       // the rectangle
    EXPECT_EQ(PixelAt(b, 25, 29), CreateRGB(255, 255, 255));  // background
    EXPECT_EQ(PixelAt(b, 32, 2), CreateRGB(255, 0, 0));       // bitmap, top left
    EXPECT_EQ(PixelAt(b, 37, 2), CreateRGB(0, 255, 0));       // top right
    EXPECT_EQ(PixelAt(b, 32, 7), CreateRGB(255, 255, 255));   // bottom left
    EXPECT_EQ(PixelAt(b, 37, 7), CreateRGB(0, 0, 0));         // bottom right
    int red = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 40; ++x) {
            const TRGB c = PixelAt(b, x, y);
            if (c.r > 200 && c.g < 80 && c.b < 80) ++red;
        }
    EXPECT_GT(red, 15);  // the text's ink
    for (int x = 20; x < 40; ++x) EXPECT_EQ(PixelAt(b, x, 11), CreateRGB(255, 255, 255)) << x;  // nothing above its top
}
#endif

TEST(MoreCodecs, PamHeaderEndingWithTheFileIsRefused) {
    // Found by fuzzing: the header's end-of-line skipped past the end of the data.
    const std::string s = "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR";
    TIEBitmap b;
    EXPECT_FALSE(Read(ReadPXM, std::vector<uint8_t>(s.begin(), s.end()), b));
}

TEST(MoreCodecs, OneBitPcxFollowsItsTwoColours) {
    TIEBitmap src;
    FillBits(src, 16, 2);
    std::vector<uint8_t> d = Write(WritePCX, src);
    struct C {
        uint8_t c0[3], c1[3];
        bool oneBit;
        bool inverted;
    } cases[] = {{{0, 0, 0}, {255, 255, 255}, true, false},
                 {{0, 0, 0}, {0, 0, 0}, true, false},  // unset: black and white
                 {{255, 255, 255}, {0, 0, 0}, true, true},
                 {{0, 0, 255}, {255, 255, 0}, false, false}};
    for (const C& c : cases) {
        std::memcpy(&d[16], c.c0, 3);
        std::memcpy(&d[19], c.c1, 3);
        TIEBitmap b;
        ASSERT_TRUE(Read(ReadPCX, d, b));
        if (c.oneBit) {
            ASSERT_EQ(b.PixelFormat(), ie1g);
            EXPECT_EQ(Bit(b, 0, 0), BitAt(0, 0) != c.inverted);
            EXPECT_EQ(Bit(b, 3, 0), BitAt(3, 0) != c.inverted);
        } else {
            ASSERT_EQ(b.PixelFormat(), ie24RGB);
            EXPECT_EQ(PixelAt(b, 0, 0), BitAt(0, 0) ? CreateRGB(255, 255, 0) : CreateRGB(0, 0, 255));
            EXPECT_EQ(PixelAt(b, 3, 0), BitAt(3, 0) ? CreateRGB(255, 255, 0) : CreateRGB(0, 0, 255));
        }
    }
}
