#include <gtest/gtest.h>

#include <vector>

#include "core/ie_mask.h"

namespace {

int countSelected(const TIEMask& m) {
    int n = 0;
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x) n += m.GetPixel(x, y) != 0;
    return n;
}

struct Box {
    int x1, y1, x2, y2;
};
void expectBox(const TIEMask& m, Box b) {
    EXPECT_EQ(m.X1, b.x1);
    EXPECT_EQ(m.Y1, b.y1);
    EXPECT_EQ(m.X2, b.x2);
    EXPECT_EQ(m.Y2, b.y2);
}

TEST(Mask, RectanglePolygonSelectsHalfOpenArea) {
    TIEMask m;
    m.SetSize(10, 10);
    const TPoint r[] = {{2, 3}, {7, 3}, {7, 8}, {2, 8}};
    m.FillPolygon(1, r, 4);
    EXPECT_EQ(countSelected(m), 25);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(m.GetPixel(x, y) != 0, x >= 2 && x <= 6 && y >= 3 && y <= 7) << x << "," << y;
    expectBox(m, {2, 3, 6, 7});
}

TEST(Mask, RectangleToTheRightEdgeReachesTheLastColumn) {
    TIEMask m;
    m.SetSize(10, 10);
    const TPoint r[] = {{4, 0}, {10, 0}, {10, 10}, {4, 10}};
    m.FillPolygon(1, r, 4);
    EXPECT_NE(m.GetPixel(9, 9), 0);
    expectBox(m, {4, 0, 9, 9});
}

TEST(Mask, DegeneratePolygonsSelectNothing) {
    const std::vector<std::vector<TPoint>> shapes = {
        {{1, 1}},                              // one vertex
        {{1, 1}, {5, 5}},                      // two vertices
        {{1, 4}, {5, 4}, {8, 4}},              // all on one row
        {{3, 1}, {3, 6}, {3, 9}},              // all on one column
    };
    for (const auto& s : shapes) {
        TIEMask m;
        m.SetSize(10, 10);
        m.FillPolygon(1, s.data(), static_cast<int>(s.size()));
        EXPECT_TRUE(m.IsEmpty()) << s.size() << " vertices";
        EXPECT_EQ(countSelected(m), 0);
    }
}

TEST(Mask, SubtractingPolygonClearsButKeepsBoxUntilRecompute) {
    TIEMask m;
    m.SetSize(20, 20);
    const TPoint outer[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const TPoint right[] = {{5, 0}, {10, 0}, {10, 10}, {5, 10}};
    m.FillPolygon(1, outer, 4);
    m.FillPolygon(0, right, 4);
    EXPECT_EQ(countSelected(m), 50);
    expectBox(m, {0, 0, 9, 9});
    m.RecomputeBounds();
    expectBox(m, {0, 0, 4, 9});
}

TEST(Mask, OneBitValuesAndGetPixelWeights) {
    TIEMask m;
    m.SetSize(16, 2);
    EXPECT_EQ(m.FillSpan(1, 0, 0, 15), 16);
    EXPECT_EQ(m.FillSpan(255, 4, 0, 7), 4);  // any value but 1 clears
    EXPECT_EQ(m.GetPixel(5, 0), 0);
    EXPECT_EQ(m.GetPixel(3, 0), 0x10);
    m.SetPixel(9, 1, 255);  // SetPixel: any non-zero value sets
    EXPECT_EQ(m.GetPixel(9, 1), 64);
    EXPECT_TRUE(m.Contains(9, 1));
    EXPECT_EQ(m.GetPixel(-1, 0), 0);
    EXPECT_EQ(m.GetPixel(16, 0), 0);
    expectBox(m, {9, 1, 9, 1});  // FillSpan leaves the box alone
}

TEST(Mask, FillSpanClampsAndReportsWrittenPixels) {
    TIEMask m;
    m.SetSize(10, 3);
    EXPECT_EQ(m.FillSpan(1, -5, 1, 3), 4);
    EXPECT_EQ(m.FillSpan(1, 8, 1, 40), 2);
    EXPECT_EQ(m.FillSpan(1, 6, 1, 5), 0);
    EXPECT_EQ(countSelected(m), 6);
}

TEST(Mask, EightBitMaskStoresLevels) {
    TIEMask m;
    m.SetSize(5, 5, 8);
    m.SetPixel(2, 2, 0x1C8);  // low byte
    EXPECT_EQ(m.GetPixel(2, 2), 0xC8);
    EXPECT_EQ(m.FillSpan(7, 0, 4, 4), 5);
    EXPECT_EQ(m.GetPixel(3, 4), 7);
    EXPECT_EQ(m.RowLength(), 8);
}

TEST(Mask, StorageIsAllocatedOnlyWhenTouched) {
    TIEMask m;
    m.SetSize(100, 100);
    EXPECT_FALSE(m.HasStorage());
    m.Clear();
    EXPECT_FALSE(m.HasStorage());
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_FALSE(m.Contains(1, 1));
    EXPECT_FALSE(m.HasStorage());
    m.GetPixel(1, 1);
    EXPECT_FALSE(m.HasStorage());
    m.SetPixel(1, 1, 1);
    EXPECT_TRUE(m.HasStorage());
}

TEST(Mask, PolygonListWithSeparatorsAndPerPolygonValues) {
    TIEMask m;
    m.SetSize(20, 10);
    const TPoint pts[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {IESeparator, IESeparator},
                          {IESeparator, IESeparator},  // empty polygon: skipped
                          {2, 2}, {4, 2}, {4, 4}, {2, 4}, {IESeparator, IESeparator},
                          {12, 0}, {14, 0}, {14, 2}, {12, 2}};
    const int values[] = {1, 0, 1};
    m.FillPolygons(1, values, 15, pts);
    EXPECT_EQ(countSelected(m), 100 - 4 + 4);
    EXPECT_EQ(m.GetPixel(3, 3), 0);
    EXPECT_NE(m.GetPixel(13, 1), 0);
    TIEMask d;
    d.SetSize(20, 10);
    d.FillPolygons(1, nullptr, 15, pts);  // no values: default for every polygon
    EXPECT_NE(d.GetPixel(3, 3), 0);
    d.FillPolygons(1, nullptr, 0, pts);
}

TEST(Mask, FigureEightSelectsBothLobesAndDoubleWoundAreaIsHoles) {
    TIEMask m;
    m.SetSize(20, 10);
    // Bow tie: the lobes cross at (10, 5).
    const TPoint bow[] = {{0, 0}, {20, 10}, {20, 0}, {0, 10}};
    m.FillPolygon(1, bow, 4);
    EXPECT_NE(m.GetPixel(1, 5), 0);
    EXPECT_NE(m.GetPixel(18, 5), 0);
    EXPECT_EQ(m.GetPixel(10, 1), 0);
    EXPECT_EQ(m.GetPixel(10, 8), 0);
    // A star traced in one stroke encloses its centre twice: even-odd leaves it clear.
    TIEMask s;
    s.SetSize(100, 100);
    const TPoint star[] = {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
    s.FillPolygon(1, star, 5);
    EXPECT_EQ(s.GetPixel(50, 50), 0);
    EXPECT_NE(s.GetPixel(50, 10), 0);
}

TEST(Mask, SlantedEdgesRoundToNearestWithHalvesTowardTheUpperEnd) {
    // Triangle (0,0) (4,8) (0,8): the right edge on row k lies at k/2, halves rounded toward x=0.
    TIEMask m;
    m.SetSize(10, 10);
    const TPoint tri[] = {{0, 0}, {4, 8}, {0, 8}};
    m.FillPolygon(1, tri, 3);
    const int widths[8] = {0, 0, 1, 1, 2, 2, 3, 3};  // x = round(k/2) toward 0 on halves
    for (int y = 0; y < 8; ++y) {
        int w = 0;
        while (w < 10 && m.GetPixel(w, y)) ++w;
        EXPECT_EQ(w, widths[y]) << "row " << y;
    }
}

TEST(Mask, ResizeKeepsTopLeftContent) {
    TIEMask m;
    m.SetSize(10, 10);
    m.SetPixel(1, 1, 1);
    m.SetPixel(8, 8, 1);
    m.Resize(5, 6);
    EXPECT_EQ(m.Width(), 5);
    EXPECT_NE(m.GetPixel(1, 1), 0);
    m.RecomputeBounds();
    expectBox(m, {1, 1, 1, 1});
    m.Resize(12, 12);
    EXPECT_NE(m.GetPixel(1, 1), 0);
    EXPECT_EQ(m.GetPixel(8, 8), 0);
}

TEST(Mask, TranslateLimitsOrCutsAtTheBorder) {
    auto make = [](TIEMask& m) {
        m.SetSize(20, 10);
        const TPoint r[] = {{2, 2}, {8, 2}, {8, 6}, {2, 6}};
        m.FillPolygon(1, r, 4);
    };
    {
        TIEMask m;
        make(m);
        int dx = -5, dy = 0;
        m.Translate(dx, dy, false);
        EXPECT_EQ(dx, -2);
        expectBox(m, {0, 2, 5, 5});
        EXPECT_EQ(countSelected(m), 24);
    }
    {
        TIEMask m;
        make(m);
        int dx = -5, dy = 0;
        m.Translate(dx, dy, true);
        EXPECT_EQ(dx, -5);
        EXPECT_EQ(m.X1, 0);
        EXPECT_EQ(countSelected(m), 4 * 3);  // columns 2..4 are lost
        EXPECT_NE(m.GetPixel(0, 2), 0);
        EXPECT_NE(m.GetPixel(2, 5), 0);
    }
    {
        TIEMask m;
        m.SetSize(5, 5);
        int dx = 1, dy = 1;
        m.Translate(dx, dy, false);  // empty: nothing happens
        EXPECT_TRUE(m.IsEmpty());
    }
}

}  // namespace
