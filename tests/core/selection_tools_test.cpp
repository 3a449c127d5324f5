// The selection gestures through the headless view: press, drag and release with the three
// tools, the modifiers, pending rectangles and their grips, the keyboard and the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/proc.h"
#include "core/selection_shapes.h"
#include "tests/core/selection_helpers.h"

namespace {

// The picture fills the client area exactly, so client and bitmap coordinates coincide at 100 %.
SelectionView MakeView(TIEMouseInteractItems tool = miSelect) { return SelectionView(200, 150, 200, 150, tool); }

TEST(SelectionRectangle, DragSelectsPressPixelToJustBeforeRelease) {
    auto sv = MakeView();
    sv.Press(10, 20);
    EXPECT_EQ(sv.before, 1);
    EXPECT_FALSE(sv.view.Selected);  // a press alone builds nothing
    sv.Move(30, 40);
    sv.Move(50, 60);
    EXPECT_EQ(sv.changes, 0);  // never during the drag
    EXPECT_TRUE(sv.view.Selected);
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());  // not filled before the release
    sv.Release(50, 60);
    EXPECT_EQ(sv.changes, 1);
    EXPECT_TRUE(sv.selectedAtChange);
    TIEMask* m = sv.view.SelectionMask();
    EXPECT_EQ(m->X1, 10);
    EXPECT_EQ(m->Y1, 20);
    EXPECT_EQ(m->X2, 49);
    EXPECT_EQ(m->Y2, 59);
    EXPECT_TRUE(sv.SelectsExactly(10, 20, 50, 60));
    EXPECT_EQ(sv.tools.Store().ShapeKind, 1);
    EXPECT_FALSE(sv.tools.DrawingRect);
}

TEST(SelectionRectangle, AltMakesSquaresThatFollowTheHorizontalDrag) {
    struct Case {
        int px, py, qx, qy, x1, y1, x2, y2;
    } cases[] = {
        {10, 20, 50, 40, 10, 20, 50, 60},
        {50, 20, 10, 60, 10, 0, 50, 20},  // reaches up to row -20: clamped
    };
    for (const Case& c : cases) {
        auto sv = MakeView();
        sv.Drag(c.px, c.py, c.qx, c.qy, ssAlt);
        EXPECT_TRUE(sv.SelectsExactly(c.x1, c.y1, c.x2, c.y2)) << c.px << "," << c.py << " -> " << c.qx << "," << c.qy;
    }
}

TEST(SelectionRectangle, ClickWithoutDragSelectsNothingAndRaisesNothing) {
    for (TIEMouseInteractItems tool : {miSelect, miSelectCircle}) {
        auto sv = MakeView(tool);
        sv.Press(40, 40);
        sv.Release(40, 40);
        EXPECT_FALSE(sv.view.Selected);
        EXPECT_EQ(sv.changes, 0);
        EXPECT_TRUE(sv.tools.Store().IsEmpty());
    }
}

TEST(SelectionRectangle, DragBackToPressPointLeavesPendingRectangleWhoseGripCommits) {
    auto sv = MakeView();
    sv.Press(10, 20);
    sv.Move(50, 60);
    sv.Move(10, 20);  // zero-wide on screen: the previous rectangle stays
    sv.Release(10, 20);
    EXPECT_EQ(sv.changes, 0);
    EXPECT_TRUE(sv.view.Selected);
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());
    EXPECT_TRUE(sv.tools.Store().Visible);
    EXPECT_TRUE(sv.tools.HasGrips());
    EXPECT_EQ(sv.tools.GripAt(10, 20), 1);
    EXPECT_EQ(sv.tools.GripAt(54, 20), 2);  // within 5 pixels of the corner on both axes
    EXPECT_EQ(sv.tools.GripAt(50, 60), 3);
    EXPECT_EQ(sv.tools.GripAt(10, 60), 4);
    EXPECT_EQ(sv.tools.GripAt(11, 40), 5);
    EXPECT_EQ(sv.tools.GripAt(48, 40), 6);
    EXPECT_EQ(sv.tools.GripAt(30, 22), 7);
    EXPECT_EQ(sv.tools.GripAt(30, 61), 8);
    EXPECT_EQ(sv.tools.GripAt(30, 40), 0);
    // Drag the bottom-right grip: the right side goes one past the pointer's column.
    sv.Press(50, 60);
    EXPECT_EQ(sv.tools.SizingGrip, 3);
    sv.Move(70, 80);
    sv.Release(70, 80);
    EXPECT_EQ(sv.changes, 1);
    EXPECT_TRUE(sv.selectedAtChange);
    EXPECT_TRUE(sv.SelectsExactly(10, 20, 71, 81));
}

TEST(SelectionRectangle, ZeroSizedStepKeepsThePreviousRectangle) {
    auto sv = MakeView();
    sv.Press(10, 20);
    sv.Move(50, 60);
    sv.Move(80, 20);  // zero-high
    sv.Release(80, 20);
    EXPECT_TRUE(sv.SelectsExactly(10, 20, 50, 60));
}

TEST(SelectionRectangle, DraggedPastTheEdgesReachesTheFirstAndLastColumn) {
    // The picture is larger than the client area on neither axis here, so the pointer can go
    // past its edges inside the view.
    SelectionView sv(100, 80, 200, 150);  // centred: picture at (50, 35)
    const TRect r = sv.view.PictureScreenRect();
    ASSERT_EQ(r.Left, 50);
    sv.Drag(r.Left + 20, r.Top + 10, r.Right + 30, r.Top + 40);
    EXPECT_TRUE(sv.SelectsExactly(20, 10, 100, 40));
    SelectionView sv2(100, 80, 200, 150);
    sv2.Drag(r.Left + 20, r.Top + 10, r.Left - 30, r.Top + 40);
    EXPECT_TRUE(sv2.SelectsExactly(0, 10, 20, 40));
    // Onto the last visible column: one short of the edge.
    SelectionView sv3(100, 80, 200, 150);
    sv3.Drag(r.Left + 20, r.Top + 10, r.Right - 1, r.Top + 40);
    EXPECT_TRUE(sv3.SelectsExactly(20, 10, 99, 40));
}

TEST(SelectionRectangle, ShiftAloneAddsToNothingAndCtrlSubtractsFromNothing) {
    auto sv = MakeView();
    sv.Drag(10, 20, 50, 60, ssShift);
    EXPECT_EQ(sv.changes, 1);
    EXPECT_TRUE(sv.SelectsExactly(10, 20, 50, 60));

    auto sc = MakeView();
    sc.Drag(10, 20, 50, 60, ssCtrl);
    EXPECT_EQ(sc.changes, 1);
    EXPECT_FALSE(sc.selectedAtChange);
    EXPECT_FALSE(sc.view.Selected);
}

TEST(SelectionRectangle, ShiftAndCtrlCombineWithACommittedSelection) {
    // Keep the first selection (no shell deselecting it) and add / subtract a second one.
    auto sv = MakeView();
    sv.Drag(10, 10, 50, 50);
    sv.Press(40, 40, ssShift);
    sv.Move(90, 95, ssShift);
    sv.Move(80, 80, ssShift);
    sv.Release(80, 80, ssShift);
    EXPECT_EQ(sv.SelectedCount(), 40 * 40 * 2 - 10 * 10);
    sv.Drag(20, 20, 30, 30, ssCtrl);
    EXPECT_EQ(sv.SelectedCount(), 40 * 40 * 2 - 10 * 10 - 10 * 10);
    EXPECT_FALSE(sv.view.SelectionMask()->Contains(25, 25));
    EXPECT_TRUE(sv.view.SelectionMask()->Contains(35, 35));
    // Repeated drag steps replace this gesture's polygon instead of piling up.
    EXPECT_EQ(sv.tools.Store().PolygonCount(), 3);
}

TEST(SelectionRectangle, DeselectInsideTheChangeHandlerIsSafe) {
    auto sv = MakeView();
    int pixelsSeen = 0;
    sv.view.OnSelectionChange = [&](TObject*) {
        if (sv.view.Selected) pixelsSeen = sv.SelectedCount();
        sv.view.Deselect();
    };
    sv.Drag(10, 20, 50, 60);
    EXPECT_EQ(pixelsSeen, 1600);
    EXPECT_FALSE(sv.view.Selected);
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());
    EXPECT_TRUE(sv.tools.Store().IsEmpty());
    EXPECT_FALSE(sv.tools.Store().Visible);
    EXPECT_FALSE(sv.view.AnimationRunning());
    // The next gesture works normally.
    sv.view.OnSelectionChange = nullptr;
    sv.Drag(0, 0, 5, 5);
    EXPECT_TRUE(sv.SelectsExactly(0, 0, 5, 5));
}

TEST(SelectionRectangle, RightButtonDuringDragIsIgnored) {
    auto sv = MakeView();
    sv.Press(10, 20);
    sv.Move(50, 60);
    sv.view.MouseDown(mbRight, ssLeft | ssRight, 90, 90);
    sv.view.MouseUp(mbRight, ssLeft, 90, 90);
    sv.Release(50, 60);
    EXPECT_EQ(sv.changes, 1);
    EXPECT_TRUE(sv.SelectsExactly(10, 20, 50, 60));
}

TEST(SelectionEllipse, VertexCountsAndRadiiFollowTheZoom) {
    struct Case {
        double zoom;
        int rx, ry, n;
    } cases[] = {{100, 30, 10, 62}, {200, 15, 5, 50}, {50, 60, 20, 125}};
    for (const Case& c : cases) {
        SelectionView sv(400, 400, 200, 150, miSelectCircle, c.zoom);
        sv.view.SetViewXY(0, 0);
        sv.Press(60, 50);
        sv.Move(90, 60);
        const auto& st = sv.tools.Store();
        ASSERT_EQ(st.PointCount(), c.n) << c.zoom;
        EXPECT_EQ(st.ShapeKind, 2);
        const int cx = sv.tools.ToBitmapX(60), cy = sv.tools.ToBitmapY(50);
        EXPECT_EQ(st.BoxX2() - cx, c.rx);
        EXPECT_EQ(cx - st.BoxX1(), c.rx);
        EXPECT_EQ(st.BoxY2() - cy, c.ry);
        EXPECT_EQ(st.PointList(), EllipseVertices(cx, cy, c.rx, c.ry, 400, 400));
        sv.Release(90, 60);
        EXPECT_EQ(sv.changes, 1);
        EXPECT_TRUE(sv.view.Selected);
        EXPECT_TRUE(sv.view.SelectionMask()->Contains(cx, cy));
    }
}

TEST(SelectionEllipse, AltMakesACircleAndAFlatDragSelectsNothing) {
    auto sv = MakeView(miSelectCircle);
    sv.Press(100, 70);
    sv.Move(130, 80, ssAlt);
    EXPECT_EQ(sv.tools.Store().BoxY2() - 70, 30);
    sv.Release(130, 80, ssAlt);

    auto flat = MakeView(miSelectCircle);
    flat.Drag(100, 70, 140, 70);
    EXPECT_EQ(flat.changes, 1);
    EXPECT_FALSE(flat.selectedAtChange);
    EXPECT_FALSE(flat.view.Selected);
}

TEST(SelectionLasso, FigureEightSelectsBothLobesAndDoubleWoundAreaStaysClear) {
    auto sv = MakeView(miSelectLasso);
    // Figure eight: (20,20) -> (60,60) -> (60,20) -> (20,60), closed back to (20,20).
    sv.Press(20, 20);
    EXPECT_TRUE(sv.view.Selected);
    for (auto [x, y] : {std::pair{40, 40}, {60, 60}, {60, 40}, {60, 20}, {40, 40}, {20, 60}}) sv.Move(x, y);
    sv.Release(20, 60);
    EXPECT_EQ(sv.changes, 1);
    TIEMask* m = sv.view.SelectionMask();
    EXPECT_TRUE(m->Contains(25, 40));   // left lobe
    EXPECT_TRUE(m->Contains(55, 40));   // right lobe
    EXPECT_FALSE(m->Contains(40, 25));  // between the lobes
    EXPECT_FALSE(sv.tools.DrawingPolygon);

    // A path that winds twice around a square: the inner square is enclosed twice.
    auto sw = MakeView(miSelectLasso);
    sw.Press(10, 10);
    for (auto [x, y] : {std::pair{90, 10}, {90, 90}, {10, 90}, {10, 10}, {30, 30}, {70, 30}, {70, 70}, {30, 70}})
        sw.Move(x, y);
    sw.Release(30, 70);
    TIEMask* mw = sw.view.SelectionMask();
    EXPECT_TRUE(mw->Contains(20, 50));
    EXPECT_FALSE(mw->Contains(50, 50));
}

TEST(SelectionLasso, ReleasedAtItsPressPointIsRemovedWithoutEvent) {
    auto sv = MakeView(miSelectLasso);
    sv.Press(20, 20);
    sv.Move(60, 20);
    sv.Move(60, 60);
    sv.Release(20, 20);
    EXPECT_EQ(sv.changes, 0);
    EXPECT_FALSE(sv.view.Selected);
    EXPECT_TRUE(sv.tools.Store().IsEmpty());
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());
}

TEST(SelectionLasso, PressRemovesTheOldSelectionUnlessShiftIsHeld) {
    auto sv = MakeView(miSelectLasso);
    sv.Drag(10, 10, 50, 50);  // two points: a line, nothing selected
    EXPECT_FALSE(sv.view.Selected);
    sv.Press(10, 10);
    sv.Move(50, 10);
    sv.Move(50, 50);
    sv.Release(10, 50);
    ASSERT_TRUE(sv.view.Selected);
    EXPECT_EQ(sv.tools.Store().PolygonCount(), 1);
    sv.Press(100, 100);  // new lasso: the old selection is gone at once
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());
    EXPECT_EQ(sv.tools.Store().PointCount(), 1);
    sv.Release(100, 100);

    auto sa = MakeView(miSelectLasso);
    for (int off : {0, 100}) {
        sa.Press(10 + off, 10, off ? ssShift : 0);
        sa.Move(50 + off, 10, off ? ssShift : 0);
        sa.Move(50 + off, 50, off ? ssShift : 0);
        sa.Release(10 + off, 50, off ? ssShift : 0);
    }
    EXPECT_TRUE(sa.view.SelectionMask()->Contains(40, 20));
    EXPECT_TRUE(sa.view.SelectionMask()->Contains(140, 20));
}

TEST(SelectionKeyboard, ArrowsScrollWithoutSelectionAndMovePendingRectangle) {
    SelectionView sv(1000, 1000, 200, 150);
    sv.Key(ieKeyRight);
    EXPECT_EQ(sv.view.ViewX(), 1);
    sv.Key(ieKeyDown, ssShift);
    EXPECT_EQ(sv.view.ViewY(), 10);
    sv.view.SetViewXY(0, 0);

    // Pending rectangle: move it by 1 and by 10; the mask is filled, no event.
    sv.Press(10, 20);
    sv.Move(50, 60);
    sv.Release(10, 20);
    ASSERT_TRUE(sv.view.SelectionMask()->IsEmpty());
    sv.Key(ieKeyRight);
    EXPECT_TRUE(sv.SelectsExactly(11, 20, 51, 60));
    sv.Key(ieKeyUp, ssShift);
    EXPECT_TRUE(sv.SelectsExactly(11, 10, 51, 50));
    EXPECT_EQ(sv.changes, 0);
    EXPECT_EQ(sv.view.ViewX(), 0);

    // Ctrl grows or shrinks it at the bottom-right corner; the mask is emptied (pending again).
    sv.Key(ieKeyRight, ssCtrl);
    EXPECT_EQ(sv.tools.Store().BoxX2(), 52);
    sv.Key(ieKeyDown, ssCtrl | ssShift);
    EXPECT_EQ(sv.tools.Store().BoxY2(), 60);
    sv.Key(ieKeyLeft, ssCtrl);
    EXPECT_EQ(sv.tools.Store().BoxX2(), 51);
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());
    EXPECT_EQ(sv.changes, 0);

    // Without the option the arrows do nothing.
    sv.view.SetSelectionOptions(kRegionOptions & ~SO(iesoAllowMoveByKeyboard));
    sv.Key(ieKeyRight);
    EXPECT_EQ(sv.tools.Store().BoxX1(), 11);
}

TEST(SelectionKeyboard, ArrowMoveStopsAtThePictureEdge) {
    auto sv = MakeView();
    sv.Press(3, 20);
    sv.Move(40, 60);
    sv.Release(3, 20);
    sv.Key(ieKeyLeft, ssShift);
    EXPECT_TRUE(sv.SelectsExactly(0, 20, 37, 60));
}

TEST(SelectionSizing, RightGripDraggedPastTheLeftSideBecomesTheLeftGrip) {
    auto sv = MakeView();
    sv.Press(40, 20);
    sv.Move(80, 60);
    sv.Release(40, 20);  // pending rectangle, columns 40..79
    sv.Press(80, 40);
    ASSERT_EQ(sv.tools.SizingGrip, 6);
    sv.Move(60, 40);
    EXPECT_EQ(sv.tools.SizingGrip, 6);
    EXPECT_EQ(sv.tools.Store().BoxX2(), 61);
    sv.Move(20, 40);
    EXPECT_EQ(sv.tools.SizingGrip, 5);
    EXPECT_EQ(sv.tools.Store().BoxX1(), 20);
    EXPECT_EQ(sv.tools.Store().BoxX2(), 40);
    sv.Release(20, 40);
    EXPECT_EQ(sv.changes, 1);
    EXPECT_TRUE(sv.SelectsExactly(20, 20, 40, 60));
}

TEST(SelectionSizing, SidesPushedApartAndTopGripMirrorsDownwards) {
    auto sv = MakeView();
    sv.Press(40, 20);
    sv.Move(80, 60);
    sv.Release(40, 20);
    // Right side onto the left side: pushed one pixel away.
    EXPECT_EQ(sv.tools.ResizeSelection(6, 39, 40, false), 6);
    EXPECT_EQ(sv.tools.Store().BoxX2(), 41);
    // Top side below the bottom: grip 7 becomes 8.
    EXPECT_EQ(sv.tools.ResizeSelection(7, 60, 90, false), 8);
    EXPECT_EQ(sv.tools.Store().BoxY1(), 60);
    EXPECT_EQ(sv.tools.Store().BoxY2(), 91);
    EXPECT_TRUE(sv.tools.Store().IsRectangle());
}

TEST(SelectionSizing, KeepAspectFollowsThePressBox) {
    auto sv = MakeView();
    sv.Press(10, 10);
    sv.Move(50, 30);  // 40 x 20
    sv.Release(10, 10);
    sv.Press(50, 30);
    sv.Move(90, 100, ssAlt);
    const auto& st = sv.tools.Store();
    EXPECT_EQ(st.BoxX2() - st.BoxX1(), 81);
    EXPECT_EQ(st.BoxY2() - st.BoxY1(), 41);  // round(81 / 2)
    // Pulled back inside the picture keeping the ratio.
    sv.Move(199, 149, ssAlt);
    EXPECT_LE(st.BoxX2(), 200);
    EXPECT_LE(st.BoxY2(), 150);
    EXPECT_NEAR((st.BoxY2() - st.BoxY1()) * 2.0, st.BoxX2() - st.BoxX1(), 2.0);
    sv.Release(199, 149, ssAlt);
}

TEST(SelectionMoving, CommittedRectangleMovedWithTheMouseStopsAtColumnZero) {
    auto sv = MakeView();
    sv.Press(10, 20);
    sv.Move(50, 60);
    sv.Release(10, 20);
    sv.Key(ieKeyRight);  // committed, no event: columns 11..50
    ASSERT_FALSE(sv.view.SelectionMask()->IsEmpty());
    sv.Press(30, 40);
    ASSERT_EQ(sv.tools.MovingSelection, 0);
    sv.Move(20, 45);
    EXPECT_EQ(sv.tools.Store().BoxX1(), 1);
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());  // a moved rectangle is refilled at the release
    sv.Move(0, 45);
    EXPECT_EQ(sv.tools.Store().BoxX1(), 0);
    EXPECT_EQ(sv.tools.Store().BoxX2(), 40);
    sv.Release(0, 45);
    EXPECT_EQ(sv.changes, 1);
    EXPECT_TRUE(sv.SelectsExactly(0, 25, 40, 65));
}

TEST(SelectionMoving, NonRectangularSelectionMovesItsMaskPixels) {
    auto sv = MakeView(miSelectCircle);
    sv.view.SetSelectionOptions(kRegionOptions & ~SO(iesoCircleSizeable));
    sv.Drag(100, 70, 120, 90);
    ASSERT_TRUE(sv.view.Selected);
    const int before = sv.SelectedCount();
    ASSERT_TRUE(sv.view.SelectionMask()->Contains(100, 70));
    sv.Press(100, 70);
    ASSERT_EQ(sv.tools.MovingSelection, 0);
    sv.Move(110, 75);
    EXPECT_TRUE(sv.view.SelectionMask()->Contains(110, 75));
    EXPECT_FALSE(sv.view.SelectionMask()->Contains(81, 70));
    sv.Release(110, 75);
    EXPECT_EQ(sv.SelectedCount(), before);
    EXPECT_EQ(sv.changes, 2);
}

TEST(SelectionEvents, MouseInSelAndChangingAreRaised) {
    auto sv = MakeView();
    int inSel = 0;
    sv.view.OnMouseInSel = [&](TObject*) { ++inSel; };
    sv.Press(10, 20);
    EXPECT_EQ(sv.changing, 1);
    sv.Move(30, 30);
    sv.Move(50, 60);
    EXPECT_EQ(sv.changing, 3);
    sv.Release(50, 60);
    sv.Move(20, 30);
    sv.Move(150, 130);
    EXPECT_EQ(inSel, 1);
}

TEST(SelectionModes, BrushDeselectsButSwitchingSelectionToolsKeepsTheSelection) {
    auto sv = MakeView();
    sv.Press(10, 20);
    sv.Move(50, 60);
    sv.Release(10, 20);
    ASSERT_TRUE(sv.view.Selected);
    sv.view.SetMouseInteractGeneral(MI(miSelectCircle));
    EXPECT_TRUE(sv.view.Selected);
    sv.view.SetMouseInteractGeneral(MI(miRetouchTool));
    EXPECT_FALSE(sv.view.Selected);
    EXPECT_TRUE(sv.tools.Store().IsEmpty());
}

TEST(SelectionModes, CliStyleSelectPolygonCommits) {
    SelectionView sv(30, 20, 30, 20);
    EXPECT_TRUE(sv.tools.SelectPolygon(RectangleVertices(2, 3, 7, 8, 30, 20), 1));
    EXPECT_TRUE(sv.SelectsExactly(2, 3, 7, 8));
    EXPECT_FALSE(sv.tools.SelectPolygon({{5, 5}, {10, 5}, {15, 5}}));
    EXPECT_FALSE(sv.view.Selected);
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());
}

}  // namespace

namespace {

// The shell's answer to every completed selection: pixelate what is selected, then deselect.
TEST(SelectionShellFlow, PixelateAndDeselectInsideTheChangeHandler) {
    SelectionView sv(200, 150, 200, 150, miSelectCircle);
    TIEBitmap* b = sv.view.IEBitmap();
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = b->ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(x + y);
        }
    std::vector<uint8_t> before(b->ScanLine(0), b->ScanLine(0) + 3 * 200);
    std::vector<bool> selected;
    sv.view.OnSelectionChange = [&](TObject*) {
        if (!sv.view.Selected) return;
        for (int x = 0; x < 200; ++x) selected.push_back(sv.view.SelectionMask()->Contains(x, 60));
        sv.view.Proc()->Pixelize(0.05);
        sv.view.Deselect();
    };
    std::vector<uint8_t> row60(b->ScanLine(60), b->ScanLine(60) + 3 * 200);
    sv.Drag(100, 60, 160, 90);
    ASSERT_EQ(selected.size(), 200u);
    EXPECT_FALSE(sv.view.Selected);
    EXPECT_TRUE(sv.view.SelectionMask()->IsEmpty());
    int changed = 0;
    for (int x = 0; x < 200; ++x) {
        const bool same = std::equal(row60.begin() + 3 * x, row60.begin() + 3 * x + 3, b->ScanLine(60) + 3 * x);
        if (!selected[x]) {
            EXPECT_TRUE(same) << x;  // outside the ellipse nothing changes
        }
        changed += same ? 0 : 1;
    }
    EXPECT_GT(changed, 60);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b->ScanLine(0)));
    // The next gesture starts from scratch.
    sv.Drag(10, 10, 30, 20);
    EXPECT_FALSE(sv.view.Selected);
}

}  // namespace
