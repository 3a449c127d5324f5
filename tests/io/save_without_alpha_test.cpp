// A picture with transparency saved to a format that keeps colour only: the file shows the picture
// over white, so colours stored under transparent pixels do not appear; formats with an alpha
// channel keep it; the picture in the view is left as it was.
#include <gtest/gtest.h>

#include "tests/io/io_test_util.h"

namespace {

class SaveWithoutAlpha : public iotest::ScratchDir {
  protected:
    // 8 x 4: columns 0-1 transparent, 2-3 half transparent, 4-7 opaque; every colour pure red.
    static void fill(TIEViewBase& v) {
        TIEBitmap* b = v.IEBitmap();
        b->Allocate(8, 4, ie24RGB);
        TIEBitmap* a = b->AlphaChannel();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                uint8_t* p = b->ScanLine(y) + x * 3;
                p[0] = 0, p[1] = 0, p[2] = 255;
                a->ScanLine(y)[x] = x < 2 ? 0 : x < 4 ? 128 : 255;
            }
    }
    static void rgbAt(TIEViewBase& v, int x, int y, int& r, int& g, int& b) {
        TIEBitmap* bmp = v.IEBitmap();
        ASSERT_EQ(bmp->PixelFormat(), ie24RGB);
        const uint8_t* p = bmp->ScanLine(y) + x * 3;
        b = p[0], g = p[1], r = p[2];
    }
};

TEST_F(SaveWithoutAlpha, ColourOnlyFormatsGetThePictureOverWhite) {
    for (const char* ext : {"bmp", "ppm", "pcx", "dcm"}) {
        SCOPED_TRACE(ext);
        TIEViewBase src;
        fill(src);
        const std::string name = Path(std::string("out.") + ext);
        TIEIO::Of(src)->SaveToFile(name, 0);
        ASSERT_FALSE(TIEIO::Of(src)->Aborting);
        // The view keeps its colours and transparency.
        int r, g, b;
        rgbAt(src, 0, 0, r, g, b);
        EXPECT_EQ(r, 255);
        EXPECT_EQ(g, 0);
        ASSERT_TRUE(src.IEBitmap()->HasAlphaChannel());
        EXPECT_EQ(src.IEBitmap()->AlphaChannel()->ScanLine(0)[0], 0);

        TIEViewBase back;
        ASSERT_TRUE(TIEIO::Of(back)->LoadFromFile(name, true));
        rgbAt(back, 0, 1, r, g, b);
        EXPECT_EQ(r, 255);
        EXPECT_EQ(g, 255) << "a transparent pixel is white, not the red stored under it";
        EXPECT_EQ(b, 255);
        rgbAt(back, 3, 2, r, g, b);
        EXPECT_EQ(r, 255);
        EXPECT_NEAR(g, 127, 1);
        EXPECT_NEAR(b, 127, 1);
        rgbAt(back, 6, 3, r, g, b);
        EXPECT_EQ(r, 255);
        EXPECT_EQ(g, 0);
        EXPECT_EQ(b, 0);
    }
}

TEST_F(SaveWithoutAlpha, FormatsWithAlphaKeepIt) {
    TIEViewBase src;
    fill(src);
    const std::string name = Path("out.png");
    TIEIO::Of(src)->SaveToFile(name, 0);
    TIEViewBase back;
    ASSERT_TRUE(TIEIO::Of(back)->LoadFromFile(name, true));
    ASSERT_TRUE(back.IEBitmap()->HasAlphaChannel());
    EXPECT_EQ(back.IEBitmap()->AlphaChannel()->ScanLine(0)[0], 0);
    int r, g, b;
    rgbAt(back, 0, 0, r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
}

}  // namespace
