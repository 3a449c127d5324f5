// Files written by other programs (ImageMagick, OpenJPEG's, GDCM's, libwebp's, libheif's and
// jxrlib's tools) read through the I/O object, and `tessaro-cli info` naming their formats.
// A test whose tool is missing is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/codecs/more_codecs.h"
#include "io/file_types.h"
#include "io_test_util.h"

using namespace iotest;

namespace {

bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string Capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The reference picture: a 64 x 48 PPM written by ImageMagick (a smooth two-way gradient, so
// that lossy encoders keep it close), read with our pixmap reader.
class MoreTools : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
        ref_ = Path("ref.ppm");
        ASSERT_EQ(Shell("convert -size 48x64 gradient:'#ff2000'-'#0040ff' -rotate 90 -depth 8 " + ref_), 0);
        ASSERT_EQ(Shell("convert " + ref_ + " " + Path("ref.png")), 0);
        std::vector<uint8_t> d = ReadBytes(ref_);
        TIOParams p;
        TIEReadContext ctx;
        ctx.Data = d.data();
        ctx.Size = d.size();
        ctx.Params = &p;
        ASSERT_TRUE(ReadPXM(ctx, refBmp_));
        ASSERT_EQ(refBmp_.Width(), 64);
        ASSERT_EQ(refBmp_.Height(), 48);
    }

    // Loads `file` as the window does and compares it with the reference picture: every
    // channel within `tolerance` on average, and no pixel off by more than 4 x tolerance + 8.
    void ExpectLoads(const std::string& file, int fileType, double tolerance) {
        SCOPED_TRACE(file);
        TIEViewBase view;
        TIEIO* io = IOOf(view);
        ASSERT_TRUE(io->LoadFromFile(file));
        EXPECT_EQ(io->Params().FileType, fileType);
        TIEBitmap* b = view.IEBitmap();
        ASSERT_EQ(b->Width(), 64);
        ASSERT_EQ(b->Height(), 48);
        ASSERT_EQ(b->PixelFormat(), ie24RGB);
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const TRGB a = PixelAt(*b, x, y), r = PixelAt(refBmp_, x, y);
                const int d[3] = {std::abs(a.r - r.r), std::abs(a.g - r.g), std::abs(a.b - r.b)};
                for (int k : d) {
                    sum += k;
                    worst = std::max(worst, k);
                }
            }
        EXPECT_LE(sum / (64 * 48 * 3), tolerance);
        EXPECT_LE(worst, 4 * tolerance + 8);
        const std::string info = Capture(Cli() + " info '" + file + "'");
        const TIEFileFormatInfo* f = IEFileFormatGetInfo(fileType);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info, file + "\t" + f->FullName + "\t64x48\tie24RGB\t1\n");
    }

    static std::string Cli() { return std::string(TESSARO_BINARY_DIR) + "/cli/tessaro-cli"; }

    std::string ref_;
    TIEBitmap refBmp_;
};

}  // namespace

TEST_F(MoreTools, ImageMagickFilesOfTheOwnCodeFormats) {
    struct Case {
        const char* name;
        const char* options;
        int type;
        double tolerance;
    } cases[] = {
        {"a.pcx", "", ioPCX, 0},
        {"a.dcx", "", ioDCX, 0},
        {"a.tga", "-compress RLE", ioTGA, 0},
        {"raw.tga", "-compress None", ioTGA, 0},
        {"a.ppm", "-compress None", ioPXM, 0},
        {"a16.ppm", "-depth 16", ioPXM, 0.6},
        {"a.ico", "", ioICO, 0},
        {"a.psd", "", ioPSD, 0},
        {"a.dds", "-define dds:compression=none", ioWIC_DDS, 0},
        {"dxt1.dds", "-define dds:compression=dxt1", ioWIC_DDS, 6},
        {"dxt5.dds", "-define dds:compression=dxt5", ioWIC_DDS, 6},
    };
    for (const Case& c : cases) {
        const std::string out = Path(c.name);
        ASSERT_EQ(Shell("convert " + ref_ + " " + c.options + " " + out), 0) << c.name;
        ExpectLoads(out, c.type, c.tolerance);
    }
}

TEST_F(MoreTools, OneBitFilesBothWays) {
    // Black and white halves split along a diagonal, so that both colours and an inverted
    // reading would show.
    const std::string mono = Path("mono.pbm");
    ASSERT_EQ(Shell("convert -size 64x48 xc:white -fill black -draw 'polygon 0,0 63,0 0,47' " + mono), 0);
    TIEViewBase ref;
    ASSERT_TRUE(IOOf(ref)->LoadFromFile(mono));
    TIEBitmap* r = ref.IEBitmap();
    ASSERT_EQ(r->PixelFormat(), ie1g);
    EXPECT_FALSE(Bit(*r, 2, 2));   // black corner
    EXPECT_TRUE(Bit(*r, 60, 44));  // white corner
    auto sameBits = [&](TIEBitmap* b) {
        ASSERT_EQ(b->Width(), 64);
        ASSERT_EQ(b->Height(), 48);
        ASSERT_EQ(b->PixelFormat(), ie1g);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(Bit(*b, x, y), Bit(*r, x, y)) << x << "," << y;
    };
    // PCX is not among them: ImageMagick reads a 1-bit PCX with 0 as white whatever its palette
    // says (we, like other readers, follow the black-and-white palette: 1 is white).
    for (const char* ext : {"pbm", "wbmp"}) {
        SCOPED_TRACE(ext);
        {
            const std::string theirs = Path(std::string("theirs.") + ext);
            ASSERT_EQ(Shell("convert " + mono + " " + theirs), 0);
            TIEViewBase view;
            ASSERT_TRUE(IOOf(view)->LoadFromFile(theirs));
            sameBits(view.IEBitmap());
        }
        // Written by us, read by ImageMagick.
        const std::string ours = Path(std::string("ours.") + ext);
        IOOf(ref)->SaveToFile(ours);
        const std::string back = Path(std::string("back_") + ext + ".pbm");
        ASSERT_EQ(Shell("convert " + ours + " -monochrome " + back), 0);
        TIEViewBase view;
        ASSERT_TRUE(IOOf(view)->LoadFromFile(back));
        sameBits(view.IEBitmap());
    }
}

#ifdef TESSARO_HAVE_OPENJPEG
TEST_F(MoreTools, OpenJpegFiles) {
    if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
    ASSERT_EQ(Shell("opj_compress -i " + ref_ + " -o " + Path("a.jp2")), 0);
    ASSERT_EQ(Shell("opj_compress -i " + ref_ + " -o " + Path("a.j2k")), 0);
    ASSERT_EQ(Shell("opj_compress -i " + ref_ + " -o " + Path("lossy.jp2") + " -r 20"), 0);
    ExpectLoads(Path("a.jp2"), ioJP2, 0);
    ExpectLoads(Path("a.j2k"), ioJ2K, 0);
    ExpectLoads(Path("lossy.jp2"), ioJP2, 4);
}
#endif

#ifdef TESSARO_HAVE_GDCM
TEST_F(MoreTools, GdcmFiles) {
    if (!HaveTool("gdcmimg") || !HaveTool("gdcmconv")) GTEST_SKIP() << "GDCM's tools are not installed";
    ASSERT_EQ(Shell("gdcmimg -i " + ref_ + " -o " + Path("raw.dcm")), 0);
    ExpectLoads(Path("raw.dcm"), ioDICOM, 0);
    ASSERT_EQ(Shell("gdcmconv --rle " + Path("raw.dcm") + " " + Path("rle.dcm")), 0);
    ExpectLoads(Path("rle.dcm"), ioDICOM, 0);
    ASSERT_EQ(Shell("gdcmconv --j2k " + Path("raw.dcm") + " " + Path("j2k.dcm")), 0);
    ExpectLoads(Path("j2k.dcm"), ioDICOM, 0);
    ASSERT_EQ(Shell("gdcmconv --jpeg -q 95 " + Path("raw.dcm") + " " + Path("jpeg.dcm")), 0);
    ExpectLoads(Path("jpeg.dcm"), ioDICOM, 4);
}

TEST_F(MoreTools, GdcmGreyFileIsWindowedAsItSays) {
    if (!HaveTool("gdcmimg") || !HaveTool("gdcmanon")) GTEST_SKIP() << "GDCM's tools are not installed";
    // A 16-bit grey ramp 0..4095 with window centre 1024 and width 512: everything below 768
    // is black, above 1280 white.
    std::string pgm = "P5\n256 16\n4095\n";
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 256; ++x) {
            const int v = x * 16;
            pgm += static_cast<char>(v >> 8);
            pgm += static_cast<char>(v & 0xFF);
        }
    WriteBytes(Path("ramp.pgm"), std::vector<uint8_t>(pgm.begin(), pgm.end()));
    ASSERT_EQ(Shell("gdcmimg -i " + Path("ramp.pgm") + " -o " + Path("ramp.dcm")), 0);
    ASSERT_EQ(Shell("gdcmanon --dumb --replace 0028,1050=1024 --replace 0028,1051=512 " + Path("ramp.dcm") + " " +
                  Path("win.dcm")),
              0);
    for (const char* name : {"ramp.dcm", "win.dcm"}) {
        SCOPED_TRACE(name);
        TIEViewBase view;
        ASSERT_TRUE(IOOf(view)->LoadFromFile(Path(name)));
        TIEBitmap* b = view.IEBitmap();
        ASSERT_EQ(b->Width(), 256);
        if (std::string(name) == "win.dcm") {
            EXPECT_EQ(PixelAt(*b, 40, 3).g, 0);     // 640
            EXPECT_EQ(PixelAt(*b, 90, 3).g, 255);   // 1440
            EXPECT_NEAR(PixelAt(*b, 64, 3).g, 128, 2);  // 1024
        } else {  // no window: the file's range
            EXPECT_EQ(PixelAt(*b, 0, 3).g, 0);
            EXPECT_EQ(PixelAt(*b, 255, 3).g, 255);
            EXPECT_NEAR(PixelAt(*b, 128, 3).g, 128, 2);
        }
    }
}
#endif

#ifdef TESSARO_HAVE_WEBP
TEST_F(MoreTools, CwebpFiles) {
    if (!HaveTool("cwebp")) GTEST_SKIP() << "cwebp is not installed";
    ASSERT_EQ(Shell("cwebp -lossless " + Path("ref.png") + " -o " + Path("l.webp")), 0);
    ASSERT_EQ(Shell("cwebp -q 95 " + Path("ref.png") + " -o " + Path("q.webp")), 0);
    ExpectLoads(Path("l.webp"), ioWEBP, 0);
    ExpectLoads(Path("q.webp"), ioWEBP, 4);
}
#endif

#ifdef TESSARO_HAVE_HEIF
TEST_F(MoreTools, HeifEncFiles) {
    if (!HaveTool("heif-enc")) GTEST_SKIP() << "heif-enc is not installed";
    if (Shell("heif-enc -q 95 " + Path("ref.png") + " -o " + Path("a.heic")) != 0)
        GTEST_SKIP() << "heif-enc has no HEVC encoder here";
    ExpectLoads(Path("a.heic"), ioHEIF, 5);
}
#endif

#ifdef TESSARO_HAVE_JXR
TEST_F(MoreTools, JxrEncAppFiles) {
    if (!HaveTool("JxrEncApp")) GTEST_SKIP() << "JxrEncApp is not installed";
    ASSERT_EQ(Shell("convert " + ref_ + " -type TrueColor BMP3:" + Path("ref.bmp")), 0);
    ASSERT_EQ(Shell("JxrEncApp -i " + Path("ref.bmp") + " -o " + Path("a.jxr") + " -q 1"), 0);
    ExpectLoads(Path("a.jxr"), ioWIC_HDP, 0);
    ASSERT_EQ(Shell("JxrEncApp -i " + Path("ref.bmp") + " -o " + Path("b.wdp") + " -q 20"), 0);
    ExpectLoads(Path("b.wdp"), ioWIC_HDP, 5);
    // And the other way round: our file decoded by jxrlib's own tool.
    TIEViewBase view;
    ASSERT_TRUE(IOOf(view)->LoadFromFile(ref_));
    IOOf(view)->SaveToFile(Path("ours.wdp"));
    ASSERT_EQ(Shell("JxrDecApp -i " + Path("ours.wdp") + " -o " + Path("ours.bmp")), 0);
    ASSERT_EQ(Shell("convert " + Path("ours.bmp") + " " + Path("ours.ppm")), 0);
    ExpectLoads(Path("ours.ppm"), ioPXM, 0);
}
#endif

TEST_F(MoreTools, OurFilesReadByImageMagick) {
    // Written by the I/O object, read back by ImageMagick and compared with the reference.
    TIEViewBase view;
    ASSERT_TRUE(IOOf(view)->LoadFromFile(ref_));
    for (const char* name : {"o.pcx", "o.dcx", "o.tga", "o.ppm", "o.ico", "o.psd", "o.dds", "o.jp2", "o.j2k"}) {
        SCOPED_TRACE(name);
        IOOf(view)->SaveToFile(Path(name));
        const std::string back = Path(std::string(name) + ".ppm");
        ASSERT_EQ(Shell("convert '" + Path(name) + "[0]' -depth 8 " + back), 0);
        ExpectLoads(back, ioPXM, 0);
    }
}

#ifdef TESSARO_HAVE_LIBRAW
TEST_F(MoreTools, CameraRawDngMadeWithTiffTools) {
    if (!HaveTool("tiffset")) GTEST_SKIP() << "libtiff's tiffset is not installed";
    // A 16-bit RGGB mosaic: an orange left half and a dark grey right half, written as a grey
    // TIFF by ImageMagick and turned into a DNG (colour filter array photometric, CFA pattern,
    // DNG version) by tiffset.
    std::string pgm = "P5\n64 48\n65535\n";
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            int v;
            if (x < 32) v = (y % 2 == 0 && x % 2 == 0) ? 40000 : (y % 2 == 1 && x % 2 == 1) ? 6000 : 20000;
            else v = 9000;
            pgm += static_cast<char>(v >> 8);
            pgm += static_cast<char>(v & 0xFF);
        }
    WriteBytes(Path("bayer.pgm"), std::vector<uint8_t>(pgm.begin(), pgm.end()));
    const std::string dng = Path("mosaic.dng");
    ASSERT_EQ(Shell("convert " + Path("bayer.pgm") + " -depth 16 -compress none TIFF:" + dng), 0);
    ASSERT_EQ(Shell("tiffset -s 262 32803 " + dng), 0);
    ASSERT_EQ(Shell("tiffset -s 50706 1 4 0 0 " + dng), 0);
    ASSERT_EQ(Shell("tiffset -s 33421 2 2 2 " + dng), 0);
    ASSERT_EQ(Shell("tiffset -s 33422 4 0 1 1 2 " + dng), 0);
    ASSERT_EQ(Shell("tiffset -s 50717 1 65535 " + dng), 0);  // white level
    TIEViewBase view;
    TIEIO* io = IOOf(view);
    ASSERT_TRUE(io->LoadFromFile(dng));
    EXPECT_EQ(io->Params().FileType, ioRAW);
    TIEBitmap* b = view.IEBitmap();
    ASSERT_EQ(b->Width(), 64);
    ASSERT_EQ(b->Height(), 48);
    const TRGB left = PixelAt(*b, 12, 24), right = PixelAt(*b, 52, 24);
    EXPECT_GT(left.r, left.b + 40);  // orange: red well above blue
    // Without colour matrices the flat right half has no particular hue; it is still unlike
    // the orange half.
    EXPECT_GT(std::abs(left.r - right.r) + std::abs(left.b - right.b), 60);
    EXPECT_EQ(Capture(Cli() + " info '" + dng + "'"), dng + "\tCamera Raw Image\t64x48\tie24RGB\t1\n");
}
#endif

TEST_F(MoreTools, PhotoshopColourModesAsImageMagickSeesThem) {
    // Each PSD is compared with ImageMagick's own reading of it, converted to RGB.
    struct Case {
        const char* name;
        const char* options;
        double tolerance;
    } cases[] = {
        {"cmyk.psd", "-colorspace CMYK", 1.5}, {"grey.psd", "-colorspace Gray", 0.5}, {"deep.psd", "-depth 16", 0.5},
        {"index.psd", "-type Palette", 3},   {"big.psb", "", 0},                   {"cmyk16.psb", "-colorspace CMYK -depth 16", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path(c.name), check = Path(std::string(c.name) + ".ppm");
        const std::string prefix = std::string(c.name).find(".psb") != std::string::npos ? "PSB:" : "";
        ASSERT_EQ(Shell("convert " + ref_ + " " + c.options + " " + prefix + file), 0);
        // ImageMagick cannot read back its own indexed PSD; that one is compared with the
        // reference picture it was made from.
        const bool againstReference = std::string(c.name) == "index.psd";
        TIEViewBase theirs, ours;
        if (againstReference) {
            theirs.IEBitmap()->Assign(&refBmp_);
        } else {
            ASSERT_EQ(Shell("convert '" + prefix + file + "[0]' -colorspace sRGB -depth 8 " + check), 0);
            ASSERT_TRUE(IOOf(theirs)->LoadFromFile(check));
        }
        ASSERT_TRUE(IOOf(ours)->LoadFromFile(file));
        EXPECT_EQ(IOOf(ours)->Params().FileType, ioPSD);
        TIEBitmap *a = ours.IEBitmap(), *b = theirs.IEBitmap();
        ASSERT_EQ(a->Width(), 64);
        ASSERT_EQ(a->Height(), 48);
        double sum = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const TRGB p = PixelAt(*a, x, y), q = PixelAt(*b, x, y);
                sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
            }
        EXPECT_LE(sum / (64 * 48 * 3), c.tolerance);
    }
}

#ifdef TESSARO_HAVE_CAIRO
TEST_F(MoreTools, VectorFilesRenderedByPopplerRsvgAndGhostscript) {
    TIEViewBase view;
    ASSERT_TRUE(IOOf(view)->LoadFromFile(ref_));  // 300 dpi: the default resolution
    bool any = false;
    if (HaveTool("pdftoppm")) {
        any = true;
        IOOf(view)->SaveToFile(Path("o.pdf"));
        ASSERT_EQ(Shell("pdftoppm -r 300 " + Path("o.pdf") + " " + Path("pdf")), 0);
        ExpectLoads(Path("pdf-1.ppm"), ioPXM, 3);  // resampled by the renderer
    }
    if (HaveTool("rsvg-convert")) {
        any = true;
        IOOf(view)->SaveToFile(Path("o.svg"));
        ASSERT_EQ(Shell("rsvg-convert " + Path("o.svg") + " -o " + Path("svg.png")), 0);
        ExpectLoads(Path("svg.png"), ioPNG, 3);
    }
    if (HaveTool("gs")) {
        any = true;
        // The bounding box is in whole points, so the rendered page may differ by a pixel or
        // two; the middle of the picture must be there.
        IOOf(view)->SaveToFile(Path("o.eps"));
        ASSERT_EQ(Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ppmraw -r300 -sOutputFile=" + Path("eps.ppm") +
                        " " + Path("o.eps")),
                  0);
        TIEViewBase eps;
        ASSERT_TRUE(IOOf(eps)->LoadFromFile(Path("eps.ppm")));
        TIEBitmap* b = eps.IEBitmap();
        EXPECT_NEAR(b->Width(), 64, 4);
        EXPECT_NEAR(b->Height(), 48, 4);
        const TRGB c = PixelAt(*b, 32, b->Height() / 2), r = PixelAt(refBmp_, 32, 24);
        EXPECT_NEAR(c.r, r.r, 24);
        EXPECT_NEAR(c.b, r.b, 24);
    }
    if (!any) GTEST_SKIP() << "no PDF, SVG or PostScript renderer installed";
}
#endif
