// The polygon store and the shape builders on their own.
#include <gtest/gtest.h>

#include "core/selection_shapes.h"
#include "core/vectorized_selection.h"

namespace {

const TPoint kSep{IESeparator, IESeparator};

TEST(VectorizedSelection, PolygonsSeparatorsAndValues) {
    TIEVectorizedSelection s;
    EXPECT_EQ(s.PolygonCount(), 0);
    s.NewPolygon(1);  // empty list: no separator
    EXPECT_TRUE(s.IsEmpty());
    for (TPoint p : {TPoint{0, 0}, {4, 0}, {4, 3}}) s.AddPoint(p.x, p.y);
    s.NewPolygon(0);
    s.NewPolygon(0);  // already ends with a separator: no second one
    s.AddPoint(1, 1);
    s.AddPoint(9, 7);
    EXPECT_EQ(s.PointCount(), 6);
    EXPECT_EQ(s.Points()[3], kSep);
    EXPECT_EQ(s.PolygonCount(), 2);
    EXPECT_EQ(s.PolygonValues()[0], 1);
    EXPECT_EQ(s.PolygonValues()[1], 0);
    EXPECT_EQ(s.BoxX1(), 0);
    EXPECT_EQ(s.BoxX2(), 9);
    EXPECT_EQ(s.BoxY2(), 7);
    s.RemoveLastPolygon();
    EXPECT_EQ(s.PointCount(), 3);
    EXPECT_EQ(s.BoxX2(), 4);
    s.RemoveLastPolygon();  // the only one left: cleared
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.ShapeKind, 0);
}

TEST(VectorizedSelection, RectangleTestAndOffset) {
    TIEVectorizedSelection s;
    s.NewPolygon(1);
    for (TPoint p : RectangleVertices(10, 20, 50, 60, 100, 100)) s.AddPoint(p.x, p.y);
    EXPECT_TRUE(s.IsRectangle());
    s.Offset(-15, 50, 100, 100);  // clamped into 0..100
    EXPECT_EQ(s.BoxX1(), 0);
    EXPECT_EQ(s.BoxX2(), 35);
    EXPECT_EQ(s.BoxY1(), 70);
    EXPECT_EQ(s.BoxY2(), 100);
    s.SetPoint(2, 30, 90);  // no longer axis-aligned
    EXPECT_FALSE(s.IsRectangle());
    TIEVectorizedSelection t;
    t.NewPolygon(1);
    for (TPoint p : {TPoint{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 2}}) t.AddPoint(p.x, p.y);
    EXPECT_FALSE(t.IsRectangle());
}

TEST(VectorizedSelection, DashCounterRunsAcrossLinesAndOffCanvas) {
    std::vector<uint32_t> px(20 * 3, 0);
    TIECanvas c{px.data(), 20, 3, 20};
    TIEVectorizedSelection s;
    s.DashPhase = 9;
    s.BeginDash();
    s.DashLine(c, -30, 1, -10, 1);  // 20 pixels entirely off the canvas
    EXPECT_EQ(s.DashCounter(), 3);  // 9 -> 0 after one pixel, then 19 more: 19 mod 8
    s.DashLine(c, 0, 1, 6, 1);
    // Counter 3, 4, 5, 6, 7, 0 -> black, white, white, white, white, black.
    const uint32_t want[] = {s.DashColor1, s.DashColor2, s.DashColor2, s.DashColor2, s.DashColor2, s.DashColor1};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(px[20 + x], want[x]) << x;
    EXPECT_EQ(px[20 + 6], 0u);  // end point excluded
}

TEST(SelectionShapes, RectangleEllipseAndScaling) {
    EXPECT_EQ(RectangleVertices(50, 60, 10, 20, 40, 40), (std::vector<TPoint>{{10, 20}, {40, 20}, {40, 40}, {10, 40}}));
    EXPECT_EQ(RectangleVertices(-5, 45, 100, 45, 40, 40)[0], (TPoint{0, 39}));  // x1, y1 stay on the picture
    EXPECT_EQ(RectangleVertices(50, 20, 10, 0, 100, 100, true)[0], (TPoint{10, 0}));
    EXPECT_EQ(EllipseVertexCount(30, 10), 62);
    EXPECT_EQ(EllipseVertexCount(15, 5), 50);
    EXPECT_EQ(EllipseVertexCount(0, 100), 50);
    const auto e = EllipseVertices(5, 5, 30, 10, 20, 12);
    for (const TPoint& p : e) {
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 20);
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.y, 12);
    }
    std::vector<TPoint> v{{10, 10}, {20, 10}, kSep, {15, 20}};
    ScaleVertices(v, 10, 10, 20, 20, 0, 0, 40, 20);
    EXPECT_EQ(v, (std::vector<TPoint>{{0, 0}, {40, 0}, kSep, {20, 20}}));
    TIEMask m;
    m.SetSize(10, 10, 1);
    EXPECT_TRUE(FillMaskFromPolygon(m, RectangleVertices(2, 3, 7, 8, 10, 10)));
    EXPECT_EQ(m.X2, 6);
    EXPECT_FALSE(FillMaskFromPolygon(m, {{1, 1}, {8, 1}}));
    EXPECT_TRUE(m.IsEmpty());
}

}  // namespace
