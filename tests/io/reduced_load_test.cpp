// Loads at a reduced size, for previews: which size each reducible format delivers, that the
// reduced picture shows the same picture, and that the file's own size is still reported.
#include <gtest/gtest.h>

#include <cstdlib>

#include "io_test_util.h"

namespace {

using namespace iotest;

struct Reduced {
    TIEViewBase view;
    bool ok = false;
    TIEBitmap& bmp() { return *view.IEBitmap(); }
    TIOParams& params() { return IOOf(view)->Params(); }
};

std::unique_ptr<Reduced> LoadReduced(const std::vector<uint8_t>& data, int type, int side) {
    auto l = std::make_unique<Reduced>();
    IOOf(l->view)->ReducedSide = side;
    l->ok = IOOf(l->view)->LoadFromBuffer(data.data(), data.size(), type);
    return l;
}

// Mean colour of a block of a picture, to compare pictures of different sizes.
TRGB MeanOf(TIEBitmap& b, double fx0, double fy0, double fx1, double fy1) {
    const int x0 = static_cast<int>(fx0 * b.Width()), x1 = std::max(x0 + 1, static_cast<int>(fx1 * b.Width()));
    const int y0 = static_cast<int>(fy0 * b.Height()), y1 = std::max(y0 + 1, static_cast<int>(fy1 * b.Height()));
    long r = 0, g = 0, bl = 0, n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const TRGB p = PixelAt(b, x, y);
            r += p.r, g += p.g, bl += p.b, ++n;
        }
    return CreateRGB(static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n), static_cast<uint8_t>(bl / n));
}

// Each reduced pixel shows the block of the full picture it stands for.
void ExpectSamePicture(TIEBitmap& full, TIEBitmap& reduced, int tolerance) {
    const double w = reduced.Width(), h = reduced.Height();
    for (double fy : {0.1, 0.45, 0.8})
        for (double fx : {0.1, 0.45, 0.8}) {
            const int rx = static_cast<int>(fx * w), ry = static_cast<int>(fy * h);
            const TRGB a = MeanOf(full, rx / w, ry / h, (rx + 1) / w, (ry + 1) / h);
            const TRGB b = PixelAt(reduced, rx, ry);
            EXPECT_NEAR(a.r, b.r, tolerance) << rx << "," << ry;
            EXPECT_NEAR(a.g, b.g, tolerance) << rx << "," << ry;
            EXPECT_NEAR(a.b, b.b, tolerance) << rx << "," << ry;
        }
}

}  // namespace

TEST(ReducedLoad, JpegDecodesAtTheLargestEighthThatKeepsTheSide) {
    struct Case {
        int w, h, side;
        int outW, outH;
    };
    for (const Case& c : {Case{640, 480, 0, 640, 480}, Case{640, 480, 80, 80, 60}, Case{640, 480, 81, 160, 120},
                          Case{640, 480, 100, 160, 120}, Case{640, 480, 320, 320, 240}, Case{640, 480, 321, 640, 480},
                          Case{640, 480, 5000, 640, 480}, Case{641, 479, 80, 81, 60}, Case{300, 900, 113, 38, 113}}) {
        TIEBitmap pic;
        FillGradient(pic, c.w, c.h);
        TIOParams p;
        p.JpegQuality = 95;
        const auto data = Encode(pic, ioJPEG, &p);
        auto full = LoadReduced(data, ioJPEG, 0);
        auto l = LoadReduced(data, ioJPEG, c.side);
        ASSERT_TRUE(l->ok);
        EXPECT_EQ(l->bmp().Width(), c.outW) << c.w << "x" << c.h << " side " << c.side;
        EXPECT_EQ(l->bmp().Height(), c.outH) << c.w << "x" << c.h << " side " << c.side;
        EXPECT_EQ(l->params().OriginalWidth, c.w);
        EXPECT_EQ(l->params().OriginalHeight, c.h);
        EXPECT_EQ(l->params().Width, c.outW);
        ExpectSamePicture(full->bmp(), l->bmp(), 6);
    }
}

TEST(ReducedLoad, CmykJpegAndGreyJpegReduceToo) {
    TIEBitmap pic;
    FillGradient(pic, 400, 240);
    for (auto cs : {ioJPEG_CMYK, ioJPEG_GRAYLEV}) {
        TIOParams p;
        p.JpegColorSpace = cs;
        p.JpegQuality = 95;
        const auto data = Encode(pic, ioJPEG, &p);
        auto full = LoadReduced(data, ioJPEG, 0);
        auto l = LoadReduced(data, ioJPEG, 50);
        ASSERT_TRUE(l->ok);
        EXPECT_EQ(l->bmp().Width(), 50);
        EXPECT_EQ(l->bmp().Height(), 30);
        ExpectSamePicture(full->bmp(), l->bmp(), 8);
    }
}

TEST(ReducedLoad, FormatsWithoutAReducedDecodeLoadWhole) {
    TIEBitmap pic;
    FillPattern(pic, 200, 100);
    for (int type : {ioPNG, ioBMP, ioTIFF}) {
        auto l = LoadReduced(Encode(pic, type), type, 20);
        ASSERT_TRUE(l->ok) << type;
        EXPECT_EQ(l->bmp().Width(), 200) << type;
        EXPECT_EQ(l->params().OriginalWidth, 200) << type;
    }
}

TEST(ReducedLoad, Jpeg2000DropsResolutionLevels) {
    TIEBitmap pic;
    FillGradient(pic, 400, 240);
    for (int type : {ioJP2, ioJ2K}) {
        if (!IEFileFormatGetInfo(type) || !IEFileFormatGetInfo(type)->WriteFunction) GTEST_SKIP() << "no JPEG 2000 here";
        const auto data = Encode(pic, type);
        auto full = LoadReduced(data, type, 0);
        ASSERT_TRUE(full->ok);
        ASSERT_EQ(full->bmp().Width(), 400);
        struct Case {
            int side, outW, outH;
        };
        // Each level halves the picture (rounding up); never below the side asked for.
        for (const Case& c : {Case{50, 50, 30}, Case{51, 100, 60}, Case{100, 100, 60}, Case{201, 400, 240}}) {
            auto l = LoadReduced(data, type, c.side);
            ASSERT_TRUE(l->ok) << type << " side " << c.side;
            EXPECT_EQ(l->bmp().Width(), c.outW) << type << " side " << c.side;
            EXPECT_EQ(l->bmp().Height(), c.outH) << type << " side " << c.side;
            EXPECT_EQ(l->params().OriginalWidth, 400);
            EXPECT_EQ(l->params().OriginalHeight, 240);
            ExpectSamePicture(full->bmp(), l->bmp(), 6);
        }
        // Past the levels the file has: as small as it goes (the writer's five halvings).
        auto tiny = LoadReduced(data, type, 1);
        ASSERT_TRUE(tiny->ok);
        EXPECT_EQ(tiny->bmp().Width(), 13);
        EXPECT_EQ(tiny->bmp().Height(), 8);
    }
}
