#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "core/pixelize.h"

namespace {

TEST(Pixelize, BlockSizeFollowsExtendedPrecisionCeiling) {
    struct Case {
        double factor;
        int w, h, expected;
    } cases[] = {
        {0.01, 800, 600, 8},    {0.01, 1024, 768, 9},  {0.01, 1920, 1080, 16}, {0.01, 4000, 3000, 36},
        {0.05, 100, 100, 6},    {0.015, 200, 200, 3},  {0.005, 640, 480, 3},   {0.03, 100, 100, 3},
        {0.045, 200, 200, 9},   {0.02, 100, 100, 3},   {0.01, 1, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PixelizeBlockSize(c.factor, c.w, c.h), c.expected) << c.factor << " on " << c.w << "x" << c.h;
}

// A plain reading of the routine, cell by cell, for comparison.
void referencePixelize(TIEBitmap& b, const TIEMask* mask, int bs, int X1, int Y1, int X2, int Y2) {
    const int W = b.Width(), H = b.Height();
    const int R = std::min(X2, W) - 1, B = std::min(Y2, H) - 1;
    if (R < X1 || B < Y1) return;
    const int C = (R - X1 + bs) / bs, N = (B - Y1 + bs) / bs;
    std::vector<long> sr(C * N), sg(C * N), sb(C * N), n(C * N);
    for (int y = Y1; y <= std::min(Y1 + bs * N - 1, H - 1); ++y)
        for (int x = X1; x <= std::min(X1 + bs * C - 1, W - 1); ++x) {
            const int c = ((y - Y1) / bs) * C + (x - X1) / bs;
            const uint8_t* p = b.ScanLine(y) + 3 * x;
            sb[c] += p[0];
            sg[c] += p[1];
            sr[c] += p[2];
            n[c]++;
        }
    const bool useMask = mask && !mask->IsEmpty();
    for (int y = Y1; y <= B; ++y)
        for (int x = X1; x <= R; ++x) {
            if (useMask && !mask->GetPixel(x, y)) continue;
            const int c = ((y - Y1) / bs) * C + (x - X1) / bs;
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(sb[c] / n[c]);
            p[1] = static_cast<uint8_t>(sg[c] / n[c]);
            p[2] = static_cast<uint8_t>(sr[c] / n[c]);
        }
}

void randomFill(TIEBitmap& b, unsigned seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < b.Height(); ++y)
        for (int64_t i = 0; i < b.RowLen(); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(rng());
}

bool samePixels(TIEBitmap& a, TIEBitmap& b) {
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * a.Width()) != 0) return false;
    return true;
}

TEST(Pixelize, WorkedExampleUsesPixelsBeyondTheRegionForEdgeCells) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(6, 4, ie24RGB));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) std::memset(b.ScanLine(y) + 3 * x, x * 40 + y, 3);
    PixelizeBitmap(&b, nullptr, 2, 1, 1, 4, 3);
    // cell 1 averages columns 3-4 of rows 1-2: (121+122+161+162)/4 = 141
    EXPECT_EQ(b.ScanLine(1)[3 * 3], 141);
    EXPECT_EQ(b.ScanLine(2)[3 * 3], 141);
    // cell 0: columns 1-2, rows 1-2: (41+42+81+82)/4 = 61
    EXPECT_EQ(b.ScanLine(1)[3 * 1], 61);
    EXPECT_EQ(b.ScanLine(2)[3 * 2], 61);
    // column 4 and everything outside the region keep their values
    EXPECT_EQ(b.ScanLine(1)[3 * 4], 161);
    EXPECT_EQ(b.ScanLine(0)[3 * 1], 40);
    EXPECT_EQ(b.ScanLine(3)[3 * 2], 83);
    EXPECT_EQ(b.ScanLine(1)[0], 1);
}

TEST(Pixelize, MatchesThePlainRoutineOnRandomRegionsAndMasks) {
    std::mt19937 rng(7);
    for (int iter = 0; iter < 60; ++iter) {
        const int W = 1 + rng() % 70, H = 1 + rng() % 50;
        TIEBitmap a, b;
        ASSERT_TRUE(a.Allocate(W, H, ie24RGB));
        randomFill(a, iter);
        b.Assign(&a);
        const int X1 = rng() % W, Y1 = rng() % H;
        const int X2 = (rng() % 4 == 0) ? INT_MAX : X1 + 1 + rng() % (W + 5);
        const int Y2 = (rng() % 4 == 0) ? INT_MAX : Y1 + 1 + rng() % (H + 5);
        const int bs = 1 + rng() % 12;
        TIEMask mask;
        mask.SetSize(W, H, (iter % 3 == 0) ? 8 : 1);
        const bool withMask = iter % 2 == 0;
        if (withMask) {
            const TPoint tri[] = {{static_cast<int>(rng() % (W + 1)), 0},
                                  {W, static_cast<int>(rng() % (H + 1))},
                                  {0, H}};
            mask.FillPolygon(1, tri, 3);
        }
        PixelizeBitmap(&a, withMask ? &mask : nullptr, bs, X1, Y1, X2, Y2);
        referencePixelize(b, withMask ? &mask : nullptr, bs, X1, Y1, X2, Y2);
        ASSERT_TRUE(samePixels(a, b)) << "iteration " << iter << " " << W << "x" << H << " bs " << bs;
    }
}

TEST(Pixelize, GridStartsAtTheRegionCorner) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(40, 30, ie24RGB));
    randomFill(b, 3);
    PixelizeBitmap(&b, nullptr, 8, 13, 7, 40, 30);
    // Column 13..20 is one cell, 21 starts the next.
    const uint8_t* row = b.ScanLine(7);
    for (int x = 13; x <= 20; ++x) EXPECT_EQ(row[3 * x], row[3 * 13]);
    EXPECT_EQ(b.ScanLine(14)[3 * 13], row[3 * 13]);
}

TEST(Pixelize, MeansRoundDownAndFlatCellsStayFlat) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(2, 1, ie24RGB));
    std::memset(b.ScanLine(0), 255, 3);
    std::memset(b.ScanLine(0) + 3, 254, 3);
    PixelizeBitmap(&b, nullptr, 2, 0, 0, INT_MAX, INT_MAX);
    EXPECT_EQ(b.ScanLine(0)[0], 254);
    EXPECT_EQ(b.ScanLine(0)[5], 254);

    TIEBitmap c, d;
    ASSERT_TRUE(c.Allocate(24, 16, ie24RGB));
    randomFill(c, 9);
    PixelizeBitmap(&c, nullptr, 4, 0, 0, 24, 16);
    d.Assign(&c);
    PixelizeBitmap(&c, nullptr, 4, 0, 0, 24, 16);
    EXPECT_TRUE(samePixels(c, d));
}

TEST(Pixelize, EllipseEdgeCellsArePaintedOnlyInsideWithTheWholeSquareMean) {
    TIEBitmap b, orig;
    ASSERT_TRUE(b.Allocate(20, 20, ie24RGB));
    randomFill(b, 11);
    orig.Assign(&b);
    TIEMask mask;
    mask.SetSize(20, 20);
    std::vector<TPoint> poly;
    for (int i = 0; i < 32; ++i) {
        const double a = i * 2 * 3.14159265358979 / 32;
        poly.push_back({static_cast<int>(10 + 9 * std::cos(a)), static_cast<int>(10 + 9 * std::sin(a))});
    }
    mask.FillPolygon(1, poly.data(), static_cast<int>(poly.size()));
    PixelizeBitmap(&b, &mask, 5, mask.X1, mask.Y1, mask.X2 + 1, mask.Y2 + 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            if (!mask.GetPixel(x, y)) {
                ASSERT_EQ(std::memcmp(b.ScanLine(y) + 3 * x, orig.ScanLine(y) + 3 * x, 3), 0) << x << "," << y;
            }
        }
}

TEST(Pixelize, EmptyMaskMeansWholeRegionAndLevelsAllSelect) {
    TIEBitmap a, b;
    ASSERT_TRUE(a.Allocate(10, 10, ie24RGB));
    randomFill(a, 5);
    b.Assign(&a);
    TIEMask empty;
    empty.SetSize(10, 10);
    PixelizeBitmap(&a, &empty, 3, 0, 0, 10, 10);
    PixelizeBitmap(&b, nullptr, 3, 0, 0, 10, 10);
    EXPECT_TRUE(samePixels(a, b));

    TIEBitmap c, d;
    ASSERT_TRUE(c.Allocate(10, 1, ie24RGB));
    randomFill(c, 6);
    d.Assign(&c);
    TIEMask levels;
    levels.SetSize(10, 1, 8);
    for (int x = 0; x < 10; ++x) levels.SetPixel(x, 0, 1 + x * 28);
    PixelizeBitmap(&c, &levels, 10, 0, 0, 10, 1);
    PixelizeBitmap(&d, nullptr, 10, 0, 0, 10, 1);
    EXPECT_TRUE(samePixels(c, d));
}

TEST(Pixelize, OutsideRegionsAndTinyBlocksChangeNothing) {
    TIEBitmap a, b;
    ASSERT_TRUE(a.Allocate(8, 8, ie24RGB));
    randomFill(a, 1);
    b.Assign(&a);
    PixelizeBitmap(&a, nullptr, 4, 8, 0, 20, 8);   // no column inside
    PixelizeBitmap(&a, nullptr, 4, 0, 5, 8, 5);    // no row
    PixelizeBitmap(&a, nullptr, 1, 0, 0, 8, 8);    // 1-pixel cells
    PixelizeBitmap(&a, nullptr, 0, 0, 0, 8, 8);    // below 1 acts as 1
    PixelizeBitmap(&a, nullptr, -7, 0, 0, 8, 8);
    EXPECT_TRUE(samePixels(a, b));
}

TEST(Pixelize, AlphaAndRowPaddingAreUntouched) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(3, 3, ie24RGB));  // RowLen 12: three fill bytes per row
    for (int y = 0; y < 3; ++y) std::memset(b.ScanLine(y), 0xAB, 12);
    b.AlphaChannel()->ScanLine(1)[1] = 9;
    for (int y = 0; y < 3; ++y) b.ScanLine(y)[0] = static_cast<uint8_t>(y);
    PixelizeBitmap(&b, nullptr, 3, 0, 0, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int i = 9; i < 12; ++i) EXPECT_EQ(b.ScanLine(y)[i], 0xAB);
    EXPECT_EQ(b.AlphaChannel()->ScanLine(1)[1], 9);
}

TEST(Pixelize, ProgressStartsAtZeroEndsAt99AndNeverRepeats) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(4, 201, ie24RGB));
    randomFill(b, 2);
    std::vector<int> reports;
    TObject sender;
    PixelizeBitmap(&b, nullptr, 5, 0, 0, 4, 201, [&](TObject* s, int per) {
        EXPECT_EQ(s, &sender);
        reports.push_back(per);
    }, &sender);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back(), 99);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_NE(reports[i], reports[i - 1]);
}

// Areas of 4 megapixels and more are shared out to several threads by cell rows: the same
// pixels as the plain routine, with and without masks, also in a temporary file, and the same
// progress rule.
TEST(Pixelize, LargeAreasOnSeveralThreadsMatchThePlainRoutine) {
    struct Case {
        int w, h, bs, x1, y1, x2, y2, maskBits;
        bool inFile;
    } cases[] = {
        {2100, 2000, 50, 0, 0, INT_MAX, INT_MAX, 0, false},
        {2100, 2000, 7, 13, 5, 2090, 1999, 1, false},
        {2300, 1900, 61, 40, 30, 2300, 1900, 8, false},
        {2100, 2000, 33, 1, 2, 2099, 1998, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " cell " << c.bs << " mask " << c.maskBits);
        TIEBitmap a, b;
        if (c.inFile) a.SetMinFileSize(0);
        ASSERT_TRUE(a.Allocate(c.w, c.h, ie24RGB));
        randomFill(a, c.bs);
        b.SetLocation(ieMemory);
        b.Assign(&a);
        ASSERT_EQ(a.ActualLocation(), c.inFile ? ieFile : ieMemory);
        TIEMask mask;
        if (c.maskBits) {
            mask.SetSize(c.w, c.h, c.maskBits);
            const TPoint tri[] = {{c.w / 3, 0}, {c.w, c.h / 2}, {0, c.h}};
            mask.FillPolygon(1, tri, 3);
        }
        std::vector<int> reports;
        PixelizeBitmap(&a, c.maskBits ? &mask : nullptr, c.bs, c.x1, c.y1, c.x2, c.y2,
                       [&](TObject*, int per) { reports.push_back(per); });
        referencePixelize(b, c.maskBits ? &mask : nullptr, c.bs, c.x1, c.y1, c.x2, c.y2);
        ASSERT_TRUE(samePixels(a, b));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), 0);
        EXPECT_EQ(reports.back(), 99);
        for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
    }
}

TEST(Pixelize, WorksOnFileBackedBuffers) {
    TIEBitmap a, b;
    a.SetMinFileSize(0);
    ASSERT_TRUE(a.Allocate(33, 21, ie24RGB));
    randomFill(a, 4);
    b.SetLocation(ieMemory);
    b.Assign(&a);
    ASSERT_EQ(a.ActualLocation(), ieFile);
    PixelizeBitmap(&a, nullptr, 6, 2, 3, 30, 20);
    PixelizeBitmap(&b, nullptr, 6, 2, 3, 30, 20);
    EXPECT_TRUE(samePixels(a, b));
}

}  // namespace
