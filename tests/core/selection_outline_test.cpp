// The selection outline: the dash pattern along the polygons, the traced outline of the mask
// with its neighbour and edge rules, grips, the animation and the cursor feedback.
#include <gtest/gtest.h>

#include <vector>

#include "core/selection_shapes.h"
#include "tests/core/selection_helpers.h"

namespace {

struct Px {
    int x, y;
};

// The outline pixels of the rectangle (l, t)-(r, b) (screen, inclusive) in drawing order: top
// edge left to right, right edge downwards, bottom edge right to left, left edge downwards,
// each line without its end point.
std::vector<Px> RectangleOutlineOrder(int l, int t, int r, int b) {
    std::vector<Px> v;
    for (int x = l; x < r; ++x) v.push_back({x, t});
    for (int y = t; y < b; ++y) v.push_back({r, y});
    for (int x = r; x > l; --x) v.push_back({x, b});
    for (int y = t; y < b; ++y) v.push_back({l, y});
    return v;
}

// Colour of the k-th outline pixel from the given phase: four black, four white; a counter
// of 8 or 9 gives one white pixel and then restarts.
uint32_t DashColour(int phase, int k) {
    int c = phase;
    for (int i = 0; i < k; ++i) c = c >= 7 ? 0 : c + 1;
    return c <= 3 ? kBlack : kWhite;
}

TEST(SelectionOutline, RectangleDashPatternAtPhases0_1_8) {
    for (int phase : {0, 1, 8}) {
        SelectionView sv(200, 150, 200, 150);
        sv.tools.Store().DashPhase = phase;
        sv.Press(10, 20);
        sv.Move(50, 60);  // still dragging: no grips, outline from the polygon
        TestCanvas tc(200, 150);
        sv.view.PaintOverlays(tc.canvas);
        const auto order = RectangleOutlineOrder(10, 20, 49, 59);
        // The left edge overwrites the top-left pixel drawn first; check it in the final order.
        for (size_t k = 1; k < order.size(); ++k) {
            ASSERT_EQ(tc.At(order[k].x, order[k].y), DashColour(phase, static_cast<int>(k)))
                << "phase " << phase << " pixel " << k << " at " << order[k].x << "," << order[k].y;
        }
        EXPECT_EQ(tc.At(10, 59), kGrey);  // the end point of the last two lines
        EXPECT_EQ(tc.At(30, 40), kGrey);
        EXPECT_EQ(tc.At(50, 20), kGrey);
        sv.Release(50, 60);
    }
    // The first pixels of the top edge, as a person reads them.
    SelectionView sv(200, 150, 200, 150);
    sv.Press(10, 20);
    sv.Move(50, 60);
    for (auto [phase, pattern] : {std::pair{0, "BBBBWWWWB"}, {1, "BBBWWWWBB"}, {8, "WBBBBWWWW"}}) {
        sv.tools.Store().DashPhase = phase;
        TestCanvas tc(200, 150);
        sv.view.PaintOverlays(tc.canvas);
        std::string got;
        for (int x = 11; x < 20; ++x) got += tc.At(x, 20) == kBlack ? 'B' : 'W';
        // Pixel 10 is redrawn by the left edge; the pattern starts at pixel 0 = column 10.
        EXPECT_EQ(std::string(1, DashColour(phase, 0) == kBlack ? 'B' : 'W') + got.substr(0, 8), pattern)
            << "phase " << phase;
    }
}

TEST(SelectionOutline, PatternMovesOnlyWhileNoGestureIsRunning) {
    SelectionView sv(200, 150, 200, 150);
    TestCanvas tc(200, 150);
    sv.Press(10, 20);
    sv.Move(50, 60);
    sv.view.AnimationTick();
    sv.view.PaintOverlays(tc.canvas);
    EXPECT_EQ(sv.tools.Store().DashPhase, 0);
    sv.Release(10, 20);  // pending rectangle at rest
    EXPECT_TRUE(sv.view.AnimationRunning());
    EXPECT_EQ(sv.view.AnimationInterval(), 210);
    for (int i = 1; i <= 11; ++i) {
        sv.view.AnimationTick();
        sv.view.PaintOverlays(tc.canvas);
    }
    EXPECT_EQ(sv.tools.Store().DashPhase, 1);  // 11 steps: 0 -> 9 -> 0 -> 1
    EXPECT_EQ(sv.tools.AnimationPhase, 11);
    // A repaint that the timer did not cause does not advance it.
    sv.view.PaintOverlays(tc.canvas);
    EXPECT_EQ(sv.tools.AnimationPhase, 11);
    // Without iesoAnimated the timer stops.
    sv.view.SetSelectionOptions(kRegionOptions & ~SO(iesoAnimated));
    sv.view.PaintOverlays(tc.canvas);
    EXPECT_FALSE(sv.view.AnimationRunning());
}

TEST(SelectionOutline, LassoIsOpenWhileDraggedAndClosedWhenComplete) {
    SelectionView sv(200, 150, 200, 150, miSelectLasso);
    sv.Press(20, 20);
    sv.Move(60, 20);
    sv.Move(60, 60);
    TestCanvas open(200, 150);
    sv.view.PaintOverlays(open.canvas);
    EXPECT_NE(open.At(40, 20), kGrey);
    EXPECT_NE(open.At(60, 40), kGrey);
    EXPECT_EQ(open.At(40, 40), kGrey);  // no closing line yet
    sv.Release(60, 60);
    TestCanvas closed(200, 150);
    sv.view.PaintOverlays(closed.canvas);
    EXPECT_NE(closed.At(40, 40), kGrey);  // traced from the mask: the diagonal side is outlined
    EXPECT_EQ(closed.At(50, 30), kGrey);  // inside
}

TEST(SelectionOutline, GripsOnRectanglesOnly) {
    auto countGripFill = [](const TestCanvas& tc) {
        int n = 0;
        for (uint32_t p : tc.pixels) n += p == 0xFFFFFFBA ? 1 : 0;
        return n;
    };
    SelectionView sv(200, 150, 200, 150);
    sv.Drag(10, 20, 50, 60);  // committed rectangle at rest
    TestCanvas tc(200, 150);
    sv.view.PaintOverlays(tc.canvas);
    // Eight circles: four corners, four side middles (the side middles sit on the edges).
    for (auto [x, y] : {std::pair{10, 20}, {50, 20}, {50, 60}, {10, 60}, {30, 20}, {30, 60}, {10, 40}, {50, 40}}) {
        EXPECT_EQ(tc.At(x + 2, y + 2), 0xFFFFFFBAu) << x << "," << y;
        EXPECT_EQ(tc.At(x + 3, y + 4), kBlack) << x << "," << y;  // the pen on the circle's rim
        EXPECT_EQ(tc.At(x + 4, y + 4), kGrey) << x << "," << y;   // just outside it
    }
    EXPECT_GT(countGripFill(tc), 8 * 40);

    for (TIEMouseInteractItems tool : {miSelectCircle, miSelectLasso}) {
        SelectionView se(200, 150, 200, 150, tool);
        se.Press(60, 60);
        se.Move(90, 60);
        se.Move(90, 90);
        se.Release(90, 90);
        ASSERT_TRUE(se.view.Selected);
        EXPECT_FALSE(se.tools.HasGrips());
        TestCanvas te(200, 150);
        se.view.PaintOverlays(te.canvas);
        EXPECT_EQ(countGripFill(te), 0);
    }
}

TEST(SelectionCursor, FeedbackOverGripsSelectionAndWithModifiers) {
    SelectionView sv(200, 150, 200, 150);
    sv.Press(10, 20);
    sv.Move(50, 60);
    sv.Release(10, 20);  // pending rectangle with grips
    struct Case {
        int x, y, cursor;
    } cases[] = {{10, 20, crIESizeNWSE}, {50, 60, crIESizeNWSE}, {50, 20, crIESizeNESW}, {10, 60, crIESizeNESW},
                 {10, 40, crIESizeWE},   {50, 40, crIESizeWE},   {30, 20, crIESizeNS},   {30, 60, crIESizeNS},
                 {100, 100, crIECrossSightPlus}};
    for (const Case& c : cases) {
        sv.Move(c.x, c.y);
        EXPECT_EQ(sv.view.ShownCursor(), c.cursor) << c.x << "," << c.y;
    }
    // Shift over a grip: no size cursor, the add cursor instead.
    sv.Move(10, 20, ssShift);
    EXPECT_EQ(sv.view.ShownCursor(), crIECrossSightPlusAdd);
    sv.Move(100, 100, ssCtrl);
    EXPECT_EQ(sv.view.ShownCursor(), crIECrossSightPlusSub);
    sv.Move(100, 100);
    EXPECT_EQ(sv.view.ShownCursor(), crIECrossSightPlus);

    // Keys: Shift down shows the add cursor, Shift up restores the tool's own one.
    int key = ieKeyShift;
    sv.view.KeyDown(key, ssShift);
    EXPECT_EQ(sv.view.ShownCursor(), crIECrossSightPlusAdd);
    key = ieKeyShift;
    sv.view.KeyUp(key, 0);
    EXPECT_EQ(sv.view.ShownCursor(), crIECrossSightPlus);
    key = ieKeyControl;
    sv.view.KeyDown(key, ssCtrl);
    EXPECT_EQ(sv.view.ShownCursor(), crIECrossSightPlusSub);
    key = ieKeyControl;
    sv.view.KeyUp(key, 0);
    EXPECT_EQ(sv.view.ShownCursor(), crIECrossSightPlus);

    // Over a committed selection that can be moved.
    sv.Key(ieKeyRight);
    sv.Move(30, 40);
    EXPECT_EQ(sv.view.ShownCursor(), crIEMove);
    sv.view.Deselect();
    EXPECT_EQ(sv.view.ShownCursor(), crIECrossSightPlus);

    // The ellipse tool has no add or subtract variant.
    SelectionView se(200, 150, 200, 150, miSelectCircle);
    se.Move(100, 100, ssShift);
    EXPECT_EQ(se.view.ShownCursor(), crIECrossSight);
}

// ---- TraceOutline on its own ----

struct MaskFixture {
    TIEMask mask;
    std::vector<int> cols, rows;
    MaskFixture(int w, int h) { mask.SetSize(w, h, 1); }
    void Rect(int x1, int y1, int x2, int y2) {
        auto v = RectangleVertices(x1, y1, x2, y2, mask.Width(), mask.Height());
        mask.FillPolygon(1, v.data(), 4);
    }
    // Screen columns / rows showing bitmap columns from `first`, `zoom` percent.
    static std::vector<int> Map(int first, int count, double zoom, int limit) {
        std::vector<int> m;
        for (int s = 0; s < count; ++s) m.push_back(std::min(first + static_cast<int>(s * 100 / zoom), limit - 1));
        return m;
    }
    void Trace(TestCanvas& tc, int phase, int firstCol = 0, int firstRow = 0, double zoom = 100) {
        cols = Map(firstCol, tc.canvas.width, zoom, mask.Width());
        rows = Map(firstRow, tc.canvas.height, zoom, mask.Height());
        TIEMaskDisplay d;
        d.Cols = cols.data();
        d.NumCols = static_cast<int>(cols.size());
        d.Rows = rows.data();
        d.NumRows = static_cast<int>(rows.size());
        mask.TraceOutline(tc.canvas, d, kBlack, kWhite, phase);
    }
};

TEST(MaskTraceOutline, DotsOnSelectedPixelsWithAnUnselectedNeighbour) {
    for (int phase : {0, 3, 13}) {
        MaskFixture f(10, 10);
        f.Rect(2, 3, 7, 8);
        TestCanvas tc(10, 10);
        f.Trace(tc, phase);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool in = x >= 2 && x <= 6 && y >= 3 && y <= 7;
                const bool border = in && (x == 2 || x == 6 || y == 3 || y == 7);
                const uint32_t want = !border ? kGrey : ((x + y + phase) % 8 < 4 ? kWhite : kBlack);
                ASSERT_EQ(tc.At(x, y), want) << x << "," << y << " phase " << phase;
            }
    }
}

TEST(MaskTraceOutline, DiagonalNeighboursCountAndHolesAreOutlined) {
    MaskFixture f(9, 9);
    f.Rect(1, 1, 8, 8);
    f.mask.SetPixel(4, 4, 0);  // a one-pixel hole
    TestCanvas tc(9, 9);
    f.Trace(tc, 0);
    for (int y = 3; y <= 5; ++y)
        for (int x = 3; x <= 5; ++x) EXPECT_EQ(tc.At(x, y) != kGrey, !(x == 4 && y == 4)) << x << "," << y;
    EXPECT_EQ(tc.At(2, 2), kGrey);
}

TEST(MaskTraceOutline, NoOutlineWhereTheViewCutsTheSelection) {
    // Selection columns 2..16 of a 20 x 10 mask; the view shows columns 5..14 only.
    MaskFixture f(20, 10);
    f.Rect(2, 2, 17, 8);
    TestCanvas tc(10, 10);
    f.Trace(tc, 0, 5, 0);
    for (int y = 3; y <= 6; ++y) {
        EXPECT_EQ(tc.At(0, y), kGrey) << y;  // selection goes on to the left
        EXPECT_EQ(tc.At(9, y), kGrey) << y;  // and to the right
    }
    EXPECT_NE(tc.At(0, 2), kGrey);  // top edge is real
    EXPECT_NE(tc.At(5, 7), kGrey);  // bottom edge is real
    // Visible up to the picture's last column: its edge pixels are outlined.
    MaskFixture g(20, 10);
    g.Rect(12, 2, 20, 8);
    TestCanvas tg(10, 10);
    g.Trace(tg, 0, 10, 0);
    EXPECT_NE(tg.At(9, 4), kGrey);
    EXPECT_EQ(tg.At(1, 4), kGrey);
    EXPECT_NE(tg.At(2, 4), kGrey);
}

TEST(MaskTraceOutline, ZoomedCopyIsOneScreenPixelThick) {
    MaskFixture f(10, 10);
    f.Rect(2, 2, 5, 5);  // bitmap 2..4 -> screen 4..9 at 200 %
    TestCanvas tc(20, 20);
    f.Trace(tc, 0, 0, 0, 200);
    for (int x = 0; x < 20; ++x) {
        const bool want = x == 4 || x == 9;
        EXPECT_EQ(tc.At(x, 6) != kGrey, want) << x;
    }
    for (int x = 4; x <= 9; ++x) EXPECT_NE(tc.At(x, 4), kGrey);
    // An empty mask draws nothing.
    MaskFixture e(10, 10);
    TestCanvas te(10, 10);
    e.Trace(te, 0);
    for (uint32_t p : te.pixels) EXPECT_EQ(p, kGrey);
}

}  // namespace
