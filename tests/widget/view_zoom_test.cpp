// Zoom rules, wheel, emptiness and blanking of the image view's model (headless).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/retouch_tool.h"
#include "core/view_base.h"

namespace {

// A headless view with a picture of w x h pixels in a client area of cw x ch.
void setUp(TIEViewBase& v, int w, int h, int cw, int ch) {
    ASSERT_TRUE(v.IEBitmap()->Allocate(w, h, ie24RGB));
    v.IEBitmap()->Fill(0x808080);
    v.SetClientSize(cw, ch);
    v.NotifyImageChanged();
}

struct NextZoomCase {
    double zoom;
    bool zoomIn;
    double expected;
};

}  // namespace

TEST(ViewZoom, NextZoomStepsWithoutFitStop) {
    // An empty view has a fit zoom of 0, so only the step rule applies.
    const NextZoomCase cases[] = {
        {100, true, 125}, {100, false, 75}, {5.5, false, 1}, {6, false, 5},  {1, true, 5},
        {20, true, 25},   {25, true, 50},   {299, true, 400}, {300, false, 275}, {400, false, 300},
        {275, true, 300}, {300, true, 400}, {75, false, 50},  {50, false, 25}, {25, false, 20},
        {10, false, 5},   {5, false, 1},    {1, false, 1},    {0.5, true, 5},
    };
    for (const auto& c : cases) {
        TIEViewBase v;
        v.SetClientSize(800, 600);
        v.SetZoom(c.zoom);
        ASSERT_DOUBLE_EQ(v.Zoom(), c.zoom);
        ASSERT_EQ(v.FitZoom(), 0);
        EXPECT_DOUBLE_EQ(v.NextZoom(c.zoomIn), c.expected) << "from " << c.zoom << (c.zoomIn ? " in" : " out");
        if (c.zoomIn) v.ZoomIn();
        else v.ZoomOut();
        EXPECT_DOUBLE_EQ(v.Zoom(), c.expected);
    }
}

TEST(ViewZoom, FitZoomIsVisitedBetweenSteps) {
    // 1200 x 600 in 1000 x 800: fit = min(83.33, 133.3) = 83.33.
    TIEViewBase v;
    setUp(v, 1200, 600, 1000, 800);
    EXPECT_NEAR(v.FitZoom(), 100000.0 / 1200, 1e-9);
    v.ZoomOut();
    EXPECT_NEAR(v.Zoom(), 83.333, 1e-3);
    v.ZoomOut();
    EXPECT_DOUBLE_EQ(v.Zoom(), 75);
    v.ZoomIn();
    EXPECT_NEAR(v.Zoom(), 83.333, 1e-3);  // on the way back up as well
    v.ZoomIn();
    EXPECT_DOUBLE_EQ(v.Zoom(), 100);

    // 1000 x 100 in 1107 x 800: fit = 110.7.
    TIEViewBase w;
    setUp(w, 1000, 100, 1107, 800);
    w.ZoomIn();
    EXPECT_NEAR(w.Zoom(), 110.7, 1e-9);
    w.ZoomIn();
    EXPECT_DOUBLE_EQ(w.Zoom(), 125);
}

TEST(ViewZoom, FitZoomNeedsAPicture) {
    TIEViewBase v;
    v.SetClientSize(500, 400);
    EXPECT_EQ(v.FitZoom(), 0);  // no buffer
    setUp(v, 1000, 200, 500, 400);
    EXPECT_DOUBLE_EQ(v.FitZoom(), 50);
    v.Blank();
    EXPECT_EQ(v.FitZoom(), 0);  // 1 x 1 counts as no picture
}

TEST(ViewZoom, SetZoomIgnoresNonPositiveAndCurrentValues) {
    TIEViewBase v;
    setUp(v, 2000, 1000, 400, 300);
    int changes = 0;
    v.OnViewChange = [&](TObject*) { ++changes; };
    for (double z : {0.0, -5.0, 100.0, std::nan("")}) {
        v.SetZoom(z);
        EXPECT_DOUBLE_EQ(v.Zoom(), 100) << z;
    }
    EXPECT_EQ(changes, 0);
}

TEST(ViewZoom, UpperLimitClampsButtonsAndWheel) {
    TIEViewBase v;
    setUp(v, 100, 100, 400, 300);
    v.SetZoom(1e6);
    EXPECT_DOUBLE_EQ(v.Zoom(), TIEViewBase::MaxZoom);
    v.ZoomIn();
    EXPECT_DOUBLE_EQ(v.Zoom(), TIEViewBase::MaxZoom);
    std::vector<double> announced;
    v.OnZoomIn = [&](TObject*, double& z) { announced.push_back(z); };
    v.MouseWheel(-1);  // backward: would zoom in
    EXPECT_DOUBLE_EQ(v.Zoom(), TIEViewBase::MaxZoom);
    EXPECT_TRUE(announced.empty());
    v.SetZoom(6300);
    v.MouseWheel(-1);  // 6300 + 504 is cut to the limit, and announced as such
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_DOUBLE_EQ(announced[0], TIEViewBase::MaxZoom);
    EXPECT_DOUBLE_EQ(v.Zoom(), TIEViewBase::MaxZoom);
}

TEST(ViewZoom, SetZoomKeepsTheCentrePointAndClampsTheScroll) {
    TIEViewBase v;
    setUp(v, 2000, 1000, 400, 300);
    v.SetViewXY(500, 200);
    EXPECT_EQ(v.ViewX(), 500);
    const double cx = v.XScr2BmpF(200), cy = v.YScr2BmpF(150);
    EXPECT_DOUBLE_EQ(cx, 700);
    EXPECT_DOUBLE_EQ(cy, 350);
    v.SetZoom(200);
    EXPECT_NEAR(v.XScr2BmpF(200), cx, 0.5);
    EXPECT_NEAR(v.YScr2BmpF(150), cy, 0.5);
    v.SetZoom(37);  // 740 x 370: the column stays put, the row cannot (clamped at the top)
    EXPECT_NEAR(v.XScr2BmpF(200), cx, 100.0 / 37);
    EXPECT_EQ(v.ViewY(), 0);

    // Zoomed far out the picture is smaller than the view: centred, no scroll.
    v.SetZoom(10);
    EXPECT_EQ(v.ViewX(), 0);
    EXPECT_EQ(v.ViewY(), 0);
    const TRect r = v.PictureScreenRect();
    EXPECT_EQ(r.Left, (400 - 200) / 2);
    EXPECT_EQ(r.Top, (300 - 100) / 2);
    EXPECT_EQ(r.Right - r.Left, 200);

    // Scrolling is clamped to the picture.
    v.SetZoom(100);
    v.SetViewXY(99999, -5);
    EXPECT_EQ(v.ViewX(), 2000 - 400);
    EXPECT_EQ(v.ViewY(), 0);
}

TEST(ViewZoom, ConversionsRoundTrip) {
    TIEViewBase v;
    setUp(v, 300, 200, 1000, 800);
    v.SetZoom(250);  // 750 x 500 centred at (125, 150)
    EXPECT_EQ(v.XBmp2Scr(0), 125);
    EXPECT_EQ(v.YBmp2Scr(0), 150);
    EXPECT_EQ(v.XBmp2Scr(10), 150);
    EXPECT_EQ(v.XScr2Bmp(124), -1);
    EXPECT_EQ(v.XScr2Bmp(125), 0);
    EXPECT_EQ(v.XScr2Bmp(127), 0);
    EXPECT_EQ(v.XScr2Bmp(128), 1);
    v.SetZoom(200);  // 600 x 400 centred at (200, 200)
    for (int x : {0, 1, 57, 299}) EXPECT_EQ(v.XScr2Bmp(v.XBmp2Scr(x)), x);
    for (int y : {0, 1, 199}) EXPECT_EQ(v.YScr2Bmp(v.YBmp2Scr(y) + 1), y);
}

TEST(ViewZoom, WheelStepsAndEvents) {
    struct Case {
        double zoom;
        int notches;
        double expectedZoom;
        double announced;  // 0 for none
        bool in;
    };
    const Case cases[] = {
        {100, -1, 108, 108, true}, {100, 1, 92, 92, false}, {5, -1, 6, 6, true},  {5, 1, 4, 4, false},
        {1, 1, 1, 0, false},       {1.5, 1, 0.5, 0.5, false}, {100, -2, 117, 117, true},
        {6.25, -1, 6.25 + 1, 7.25, true},  // Round(0.5) = 0 -> at least 1
        {18.75, -1, 20.75, 20.75, true},   // Round(1.5) = 2 (halves to even)
        {31.25, -1, 33.25, 33.25, true},   // Round(2.5) = 2
    };
    for (const auto& c : cases) {
        TIEViewBase v;  // the wheel works on an empty view too
        v.SetClientSize(300, 300);
        v.SetZoom(c.zoom);
        std::vector<double> ins, outs;
        v.OnZoomIn = [&](TObject* s, double& z) {
            EXPECT_EQ(s, &v);
            ins.push_back(z);
        };
        v.OnZoomOut = [&](TObject*, double& z) { outs.push_back(z); };
        v.MouseWheel(c.notches);
        EXPECT_NEAR(v.Zoom(), c.expectedZoom, 1e-9) << c.zoom << " " << c.notches;
        const auto& got = c.in ? ins : outs;
        ASSERT_FALSE(got.empty()) << c.zoom;
        EXPECT_NEAR(got.back(), c.announced, 1e-9);
        EXPECT_TRUE((c.in ? outs : ins).empty());
        EXPECT_EQ(got.size(), static_cast<size_t>(std::abs(c.notches)));
    }
}

TEST(ViewZoom, WheelHandlerMayChangeTheNewZoom) {
    TIEViewBase v;
    v.SetClientSize(300, 300);
    v.OnZoomIn = [](TObject*, double& z) { z = 300; };
    v.MouseWheel(-1);
    EXPECT_DOUBLE_EQ(v.Zoom(), 300);
    v.OnZoomOut = [](TObject*, double& z) { z = -1; };  // ignored like any value <= 0
    v.MouseWheel(1);
    EXPECT_DOUBLE_EQ(v.Zoom(), 300);
}

TEST(ViewModel, IsEmptyAndBlank) {
    struct Case {
        int w, h;
        bool empty;
    };
    for (const auto& c : {Case{1, 1, true}, Case{1, 5, false}, Case{5, 1, false}, Case{2, 2, false}}) {
        TIEViewBase v;
        ASSERT_TRUE(v.IEBitmap()->Allocate(c.w, c.h, ie24RGB));
        EXPECT_EQ(v.IsEmpty(), c.empty) << c.w << "x" << c.h;
    }
    TIEViewBase v;
    EXPECT_TRUE(v.IsEmpty());  // no buffer yet
    setUp(v, 2000, 1000, 400, 300);
    EXPECT_FALSE(v.IsEmpty());
    v.Background = 0x123456;
    int changes = 0;
    v.OnImageChange = [&](TObject* s) {
        EXPECT_EQ(s, &v);
        ++changes;
    };
    v.StartAnimation(210);
    v.Blank();
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(v.IEBitmap()->Width(), 1);
    EXPECT_EQ(v.IEBitmap()->Height(), 1);
    EXPECT_GE(changes, 1);
    EXPECT_FALSE(v.AnimationRunning());
    const uint8_t* p = v.IEBitmap()->ScanLine(0);
    EXPECT_EQ(p[0], 0x56);
    EXPECT_EQ(p[1], 0x34);
    EXPECT_EQ(p[2], 0x12);
    EXPECT_EQ(v.SelectionMask()->Width(), 1);
}

TEST(ViewModel, MouseInteractGeneralEnablesTheBrushOnly) {
    TIEViewBase v;
    EXPECT_EQ(v.MouseInteractGeneral(), MI(miSelect));
    EXPECT_FALSE(v.RetouchTool()->IsEnabled());
    v.SetMouseInteractGeneral(MI(miRetouchTool));
    EXPECT_TRUE(v.RetouchTool()->IsEnabled());
    v.SetMouseInteractGeneral(MI(miSelectLasso));
    EXPECT_FALSE(v.RetouchTool()->IsEnabled());
    EXPECT_EQ(v.MouseInteractGeneral(), MI(miSelectLasso));
    ASSERT_NE(v.Proc(), nullptr);
    EXPECT_EQ(v.Proc(), v.Proc());
}

TEST(ViewModel, CaptureFollowsEveryHeldButton) {
    TIEViewBase v;
    setUp(v, 50, 50, 100, 100);
    v.SetMouseInteractGeneral(MI(miSelectCircle));
    EXPECT_FALSE(v.HasCapture());
    v.MouseDown(mbRight, ssRight, 10, 10);
    EXPECT_TRUE(v.HasCapture());
    v.MouseDown(mbLeft, ssLeft | ssRight, 10, 10);
    v.MouseUp(mbRight, ssLeft, 10, 10);
    EXPECT_TRUE(v.HasCapture());  // the left button is still held
    v.MouseUp(mbLeft, 0, 10, 10);
    EXPECT_FALSE(v.HasCapture());
}

TEST(ViewModel, KeysReachOnKeyDownAfterTheTools) {
    TIEViewBase v;
    std::vector<int> keys;
    v.OnKeyDown = [&](TObject* s, int& key, TShiftState) {
        EXPECT_EQ(s, &v);
        keys.push_back(key);
    };
    int k = ieKeyEscape;
    v.KeyDown(k, 0);
    int a = 'A';
    v.KeyDown(a, ssShift);
    EXPECT_EQ(keys, (std::vector<int>{ieKeyEscape, 'A'}));
}

TEST(ViewModel, ShownCursorAndToolCursor) {
    TIEViewBase v;
    std::vector<int> shown;
    v.CursorChanged = [&](int id) { shown.push_back(id); };
    EXPECT_EQ(v.Cursor(), crIECrossSightPlus);
    v.SetCursor(crIELasso);
    v.ShowCursor(crIEMove);
    EXPECT_EQ(v.Cursor(), crIELasso);
    EXPECT_EQ(v.ShownCursor(), crIEMove);
    v.RestoreCursor();
    EXPECT_EQ(v.ShownCursor(), crIELasso);
    EXPECT_EQ(shown, (std::vector<int>{crIELasso, crIEMove, crIELasso}));
}
