// Behaviour of the pixelize brush as the view hosts it: settings, the stroke's life, undo,
// notifications, cancelling, edges and black-and-white pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/feather.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/view_base.h"

namespace {

class Brush : public ::testing::Test {
protected:
    void SetUp() override { Picture(120, 80); }
    void Picture(int w, int h, TIEPixelFormat fmt = ie24RGB) {
        TIEBitmap* b = view.IEBitmap();
        b->SetLocation(ieMemory);
        ASSERT_TRUE(b->Allocate(w, h, ie24RGB));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = static_cast<uint8_t>(x * 2);
                p[1] = static_cast<uint8_t>(y * 3);
                p[2] = static_cast<uint8_t>((x * y) & 0xFF);
            }
        if (fmt == ie1g) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = b->ScanLine(y) + 3 * x;
                    p[0] = p[1] = p[2] = ((x / 3 + y / 5) % 2) ? 255 : 0;
                }
            b->ConvertPixelFormat(ie1g);
        }
        view.SetClientSize(w, h);
        view.NotifyImageChanged();
        tool = view.RetouchTool();
        tool->PixelSize = 10;
        tool->SetBrushSize(20);
        view.Proc()->UndoLimit = 10;
        view.Proc()->UndoLocation = ieMemory;
        view.SetMouseInteractGeneral(MI(miRetouchTool));
        view.OnUserInteraction = [this](TObject*, TIEUserInteractionEvent e) { events.push_back(e); };
        view.OnImageChange = [this](TObject*) { ++imageChanges; };
    }
    std::vector<uint8_t> Snapshot() const {
        std::vector<uint8_t> v;
        const TIEBitmap* b = const_cast<TIEViewBase&>(view).IEBitmap();
        for (int y = 0; y < b->Height(); ++y) v.insert(v.end(), b->ScanLine(y), b->ScanLine(y) + b->RowLen());
        return v;
    }
    const uint8_t* Px(int x, int y) { return view.IEBitmap()->ScanLine(y) + 3 * x; }
    void Press(int x, int y, TShiftState s = 0) { view.MouseDown(mbLeft, s | ssLeft, x, y); }
    void Drag(int x, int y, TShiftState s = 0) { view.MouseMove(s | ssLeft, x, y); }
    void Release(int x, int y) { view.MouseUp(mbLeft, 0, x, y); }

    TIEViewBase view;
    TIERetouchToolInteraction* tool = nullptr;
    std::vector<TIEUserInteractionEvent> events;
    int imageChanges = 0;
};

TEST(BrushSettings, BrushSizePacksWidthAndHeight) {
    TIEViewBase v;
    TIERetouchToolInteraction* t = v.RetouchTool();
    EXPECT_EQ(t->BrushSize(), 50);
    EXPECT_EQ(t->PixelSize, 10);
    EXPECT_EQ(t->FeatherWidth, 2);
    EXPECT_EQ(t->BrushShape(), iecsCircle);
    struct Case {
        int write, width, height, read;
    } cases[] = {{30, 30, 30, 30}, {9999, 9999, 9999, 9999}, {10000, 1, 0, 10001 - 1}, {200015, 20, 15, 200015},
                 {150020, 15, 20, 150020}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        t->SetBrushSize(c.write);
        EXPECT_EQ(t->BrushWidth(), c.width) << c.write;
        EXPECT_EQ(t->BrushHeight(), c.height) << c.write;
        EXPECT_EQ(t->BrushSize(), c.read) << c.write;
    }
}

TEST(BrushSettings, StampStepIsTheCellOrHalfTheBrush) {
    TIEViewBase v;
    TIERetouchToolInteraction* t = v.RetouchTool();
    struct Case {
        int brush, cell, step;
    } cases[] = {{20, 25, 10}, {90, 60, 45}, {50, 10, 10}, {30, 1, 2}, {30, 0, 2}, {30, -5, 2}, {3, 10, 1}};
    for (const Case& c : cases) {
        t->SetBrushSize(c.brush);
        t->PixelSize = c.cell;
        EXPECT_EQ(t->StampStep(), c.step) << c.brush << "/" << c.cell;
    }
}

TEST_F(Brush, EnabledExactlyWhileTheRetouchToolIsActiveAndShowsTheZoneCursor) {
    EXPECT_TRUE(tool->IsEnabled());
    EXPECT_TRUE(view.ZoneCursorOn());
    EXPECT_EQ(view.ZoneCursorWidth(), 20);
    tool->SetBrushSize(200030);
    EXPECT_EQ(view.ZoneCursorWidth(), 20);
    EXPECT_EQ(view.ZoneCursorHeight(), 30);
    Press(30, 30);
    ASSERT_TRUE(tool->StrokeInProgress());
    // Another tool: the unfinished stroke goes away without touching the picture.
    const auto before = Snapshot();
    view.SetMouseInteractGeneral(MI(miSelect));
    EXPECT_FALSE(tool->IsEnabled());
    EXPECT_FALSE(tool->StrokeInProgress());
    EXPECT_FALSE(view.ZoneCursorOn());
    EXPECT_EQ(Snapshot(), before);
    // Disabled: presses go elsewhere.
    Press(40, 40);
    EXPECT_FALSE(tool->StrokeInProgress());
    view.SetMouseInteractGeneral(MI(miRetouchTool));
    EXPECT_TRUE(view.ZoneCursorOn());
    view.AutoCursors = false;
    tool->RefreshCursor();
    EXPECT_FALSE(view.ZoneCursorOn());
}

TEST_F(Brush, ClickSavesOneUndoStepFirstAndPaintsOneMosaicPatch) {
    const auto before = Snapshot();
    Press(60, 40);
    // The step is taken when the picture is about to change, at the release.
    EXPECT_EQ(view.Proc()->UndoCount(), 0);
    // The picture is untouched until the release; the preview shows the patch.
    EXPECT_EQ(Snapshot(), before);
    // One stamp: corner q(60 - 10) = 10 * 5 + 5 = 55 on both axes... the buffer starts there.
    EXPECT_EQ(tool->StrokeOriginX(), 55);
    EXPECT_EQ(tool->StrokeOriginY(), 35);
    EXPECT_EQ(tool->StrokeWidth(), 20);
    EXPECT_EQ(tool->StrokeHeight(), 20);
    Release(60, 40);
    EXPECT_FALSE(tool->StrokeInProgress());
    EXPECT_EQ(view.Proc()->UndoCount(), 1);
    EXPECT_EQ(imageChanges, 1);
    EXPECT_NE(Snapshot(), before);
    // The grid starts at the stamp's corner: the cell at (55, 35) is flat where fully covered.
    for (int y = 41; y < 45; ++y)
        for (int x = 61; x < 65; ++x) EXPECT_EQ(0, std::memcmp(Px(x, y), Px(60, 40), 3)) << x << "," << y;
    EXPECT_NE(0, std::memcmp(Px(64, 40), Px(65, 40), 3));  // next cell starts at 65
    // Outside the stamp nothing changed.
    view.Proc()->Undo(true);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(events, (std::vector<TIEUserInteractionEvent>{ieiRetouchStart, ieiRetouchEnd}));
}

TEST_F(Brush, DragReportsPaintingAndCommitsOnceOnRelease) {
    Press(20, 20);
    for (int x = 22; x <= 100; x += 2) Drag(x, 20 + x / 4);
    EXPECT_EQ(imageChanges, 0);
    Release(100, 45);
    EXPECT_EQ(imageChanges, 1);
    EXPECT_EQ(view.Proc()->UndoCount(), 1);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), ieiRetouchStart);
    EXPECT_EQ(events.back(), ieiRetouchEnd);
    for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], ieiRetouching);
    // Moves without the mouse capture do nothing.
    events.clear();
    view.MouseMove(0, 50, 50);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(tool->StrokeInProgress());
}

TEST_F(Brush, BrushTwentyWithCellTwentyFiveSnapsStampsToTenPlusFive) {
    tool->PixelSize = 25;
    Press(33, 47);  // corner q(33 - 10) = 25, q(47 - 10) = 35
    EXPECT_EQ(tool->StrokeOriginX(), 25);
    EXPECT_EQ(tool->StrokeOriginY(), 35);
    Drag(58, 47);
    // The buffer grew by the 30-pixel margin on every side but the right one (capped there).
    EXPECT_EQ(tool->StrokeOriginX(), 15);
    EXPECT_EQ(tool->StrokeOriginY(), 5);
    auto b = tool->StrokeBitmap();
    ASSERT_TRUE(b);
    // Along the drag the stamps are quantised again relative to the buffer's origin: corners at
    // 15 + 10k + 5, i.e. x = 30, 40, 50 on row 40. Their bottom rows (y = 60) lie below the press
    // stamp and show three circles 10 pixels apart.
    const auto rows = BrushStampRows(iecsCircle, 20, 20);
    const uint8_t* bottom = b->AlphaChannel()->ScanLine(60 - 5);
    for (int x = 0; x < b->Width(); ++x) {
        const int px = x + 15;
        bool want = false;
        for (int corner : {30, 40, 50}) want |= px >= corner + rows[20].first && px <= corner + rows[20].second;
        EXPECT_EQ(bottom[x], want ? 255 : 0) << px;
    }
    Release(58, 47);
}

TEST_F(Brush, CellsBelowTwoPixelsAreMadeTwoPixelsWide) {
    // A one-pixel cell is the pixel itself: the stroke would record an undo step and hide nothing.
    const auto before = Snapshot();
    std::vector<std::vector<uint8_t>> results;
    for (int cell : {2, 1, 0, -3}) {
        tool->PixelSize = cell;
        Press(10, 10);
        for (int i = 1; i < 30; ++i) Drag(10 + 3 * i, 10 + 2 * i);
        Release(97, 68);
        results.push_back(Snapshot());
        view.Proc()->Undo();
        ASSERT_EQ(Snapshot(), before);
    }
    EXPECT_NE(results[0], before);
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << i;
}

TEST_F(Brush, FastDragPaintsAContinuousBand) {
    Press(5, 40);
    Drag(115, 40);
    Release(115, 40);
    // Every column along the row has changed somewhere in the band's middle row.
    view.Proc()->Undo(true);
    const auto original = Snapshot();
    view.Proc()->Redo(true);
    const int64_t rl = view.IEBitmap()->RowLen();
    for (int x = 8; x < 118; ++x) {  // the first corner is q(5 - 10) = 5
        bool changed = false;
        for (int y = 36; y <= 44 && !changed; ++y)
            changed = std::memcmp(Px(x, y), &original[static_cast<size_t>(y * rl + 3 * x)], 3) != 0;
        EXPECT_TRUE(changed) << x;
    }
}

TEST_F(Brush, ShiftKeepsThePressPointOnTheBrushGrid) {
    tool->SetBrushSize(30);
    Press(47, 31, ssShift);  // grid 30: offset (47 - 60, 31 - 30) = (-13, 1)
    EXPECT_EQ(tool->ShiftOffsetX(), -13);
    EXPECT_EQ(tool->ShiftOffsetY(), 1);
    EXPECT_EQ(tool->LastX(), 47);
    Drag(52, 33, ssShift);  // 60 - 13 = 47: still the press point, nothing to do
    EXPECT_EQ(tool->LastX(), 47);
    EXPECT_EQ(tool->LastY(), 31);
    Drag(70, 33, ssShift);  // Round(70 / 30) = 2 -> 47
    EXPECT_EQ(tool->LastX(), 47);
    Drag(77, 44, ssShift);  // Round(77 / 30) = 3 -> 77; Round(44 / 30) = 1 -> 31
    EXPECT_EQ(tool->LastX(), 77);
    EXPECT_EQ(tool->LastY(), 31);
    Drag(104, 52, ssShift);  // Round(3.47) = 3 -> 77, Round(1.73) = 2 -> 61
    EXPECT_EQ(tool->LastX(), 77);
    EXPECT_EQ(tool->LastY(), 61);
    Drag(104, 52);  // without Shift the position is taken as it is
    EXPECT_EQ(tool->LastX(), 104);
    EXPECT_EQ(tool->LastY(), 52);
    // Halves go to the even neighbour: 45 / 30 = 1.5 -> 2, 15 / 30 = 0.5 -> 0.
    Release(104, 52);
    Press(45, 15, ssShift);
    EXPECT_EQ(tool->ShiftOffsetX(), 45 - 60);
    EXPECT_EQ(tool->ShiftOffsetY(), 15);
}

TEST_F(Brush, EscCancelsTheStrokeWithoutAnUndoStep) {
    const auto before = Snapshot();
    Press(30, 30);
    Drag(60, 50);
    int key = ieKeyEscape;
    view.KeyUp(key, 0);  // a release does nothing
    EXPECT_TRUE(tool->StrokeInProgress());
    view.KeyDown(key, 0);
    EXPECT_FALSE(tool->StrokeInProgress());
    EXPECT_EQ(events.back(), ieiRetouchCanceled);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(view.Proc()->UndoCount(), 0);
    // The rest of the drag paints and commits nothing.
    Drag(90, 60);
    EXPECT_FALSE(tool->StrokeInProgress());
    Release(90, 60);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(imageChanges, 0);
    // With the flag off, Esc leaves the stroke alone.
    view.EscCancelsInteraction = false;
    Press(30, 30);
    view.KeyDown(key, 0);
    EXPECT_TRUE(tool->StrokeInProgress());
}

TEST_F(Brush, OtherButtonsAndOtherEditsDoNotPaint) {
    const auto before = Snapshot();
    view.MouseDown(mbRight, ssRight, 40, 40);
    EXPECT_FALSE(tool->StrokeInProgress());
    view.MouseMove(ssRight, 60, 40);
    view.MouseUp(mbRight, 0, 60, 40);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(view.Proc()->UndoCount(), 0);
    // A change of the picture by something else cancels the stroke.
    Press(40, 40);
    view.NotifyImageChanged();
    EXPECT_FALSE(tool->StrokeInProgress());
    EXPECT_EQ(events.back(), ieiRetouchCanceled);
}

TEST_F(Brush, AStrokeThatChangesNoPixelLeavesTheHistoryAlone) {
    // One real step undone, so that there is a redo step that a new undo step would clear.
    Press(60, 40);
    Release(60, 40);
    view.Proc()->Undo(true);
    const auto before = Snapshot();
    ASSERT_EQ(view.Proc()->UndoCount(), 0);
    ASSERT_EQ(view.Proc()->RedoCount(), 1);
    imageChanges = 0;
    int key = ieKeyEscape;
    struct Case {
        const char* what;
        std::function<void()> stroke;
    };
    const std::vector<Case> cases = {
        {"click right of the picture", [&] { Press(300, 40), Release(300, 40); }},
        {"click above the picture", [&] { Press(60, -100), Release(60, -100); }},
        // The buffer grows into the picture here, but no stamp covers any of its pixels.
        {"drag beside the picture", [&] { Press(300, 10), Drag(300, 70), Drag(300, 75), Release(300, 75); }},
        {"cancelled stroke", [&] { Press(60, 40), Drag(80, 50), view.KeyDown(key, 0), Release(80, 50); }},
        {"no opacity", [&] { tool->Opacity = 0, Press(60, 40), Release(60, 40), tool->Opacity = 255; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.stroke();
        EXPECT_FALSE(tool->StrokeInProgress());
        EXPECT_EQ(view.Proc()->UndoCount(), 0);
        EXPECT_EQ(view.Proc()->RedoCount(), 1);
        EXPECT_EQ(imageChanges, 0);
        EXPECT_EQ(Snapshot(), before);
    }
    // A stroke that reaches into the picture by a few pixels is an edit with its step.
    Press(125, 40);
    Release(125, 40);
    EXPECT_EQ(view.Proc()->UndoCount(), 1);
    EXPECT_EQ(view.Proc()->RedoCount(), 0);
    EXPECT_EQ(imageChanges, 1);
    EXPECT_NE(Snapshot(), before);
}

TEST_F(Brush, AutoUndoOffPaintsWithoutAStep) {
    view.Proc()->AutoUndo = false;
    Press(30, 30);
    Release(30, 30);
    EXPECT_EQ(view.Proc()->UndoCount(), 0);
    EXPECT_EQ(imageChanges, 1);
    view.Proc()->AutoUndo = true;
    view.LayerOptions = 0;
    Press(50, 30);
    Release(50, 30);
    EXPECT_EQ(view.Proc()->UndoCount(), 0);
}

TEST_F(Brush, StrokeOverTheTopLeftEdgeKeepsTheBufferInsideByGrowth) {
    Press(-15, -15);
    EXPECT_LT(tool->StrokeOriginX(), 0);  // the first stamp may start outside
    Drag(-10, 20);
    EXPECT_EQ(tool->StrokeOriginX(), 0);
    EXPECT_GE(tool->StrokeOriginY(), 0);
    Drag(-20, -20);
    Drag(30, -5);
    EXPECT_GE(tool->StrokeOriginX(), 0);
    EXPECT_GE(tool->StrokeOriginY(), 0);
    Release(30, -5);
    EXPECT_EQ(view.IEBitmap()->Width(), 120);
    EXPECT_EQ(view.IEBitmap()->Height(), 80);
    const TRect r = tool->LastChangedRect();
    EXPECT_EQ(r.Left, 0);
    EXPECT_EQ(r.Top, 0);
}

TEST_F(Brush, BlackAndWhitePictureStaysBlackAndWhiteWithFlatCells) {
    Picture(120, 80, ie1g);
    tool->SetBrushSize(60);
    tool->PixelSize = 8;
    Press(60, 40);
    Release(60, 40);
    EXPECT_EQ(view.IEBitmap()->PixelFormat(), ie1g);
    // Cells well inside the stamp are wholly black or wholly white.
    const int ox = tool->LastChangedRect().Left;
    (void)ox;
    TIEBitmap copy;
    copy.SetLocation(ieMemory);
    copy.Assign(view.IEBitmap());
    copy.ConvertPixelFormat(ie24RGB);
    int mixed = 0;
    // Stamp corner q(60 - 30) = 8 * 3 + 4 = 28: cells start at 28 + 8k.
    for (int cy = 28 + 16; cy + 8 <= 28 + 44; cy += 8)
        for (int cx = 28 + 16; cx + 8 <= 28 + 44; cx += 8) {
            const uint8_t v = copy.ScanLine(cy)[3 * cx];
            for (int y = cy; y < cy + 8; ++y)
                for (int x = cx; x < cx + 8; ++x) mixed += copy.ScanLine(y)[3 * x] != v;
        }
    EXPECT_EQ(mixed, 0);
}

TEST_F(Brush, FarAwayPressesAndAnEmptyViewAreHarmless) {
    // The walk from a press far outside runs only where stamps can reach the buffer.
    Press(-2000000000, 40);
    EXPECT_EQ(tool->StrokeOriginX(), -25);  // clamped to -20: corner q(-20 - 10) = -30 + 5
    Drag(2000000000, 2000000000);
    Release(60, 40);
    EXPECT_FALSE(tool->StrokeInProgress());
    TIEViewBase empty;
    empty.SetMouseInteractGeneral(MI(miRetouchTool));
    empty.MouseDown(mbLeft, ssLeft, 10, 10);
    empty.MouseMove(ssLeft, 30, 20);
    empty.MouseUp(mbLeft, 0, 30, 20);
    EXPECT_FALSE(empty.RetouchTool()->StrokeInProgress());
}

TEST_F(Brush, PenSizeChangeWhileIdleChangesStampAndCursor) {
    int cursorChanges = 0;
    view.CursorChanged = [&](int) { ++cursorChanges; };
    tool->SetBrushSize(20);
    EXPECT_EQ(cursorChanges, 0);
    tool->SetBrushSize(40);
    EXPECT_EQ(cursorChanges, 1);
    EXPECT_EQ(view.ZoneCursorWidth(), 40);
    Press(60, 40);
    EXPECT_EQ(tool->StrokeWidth(), 40);
    Release(60, 40);
}

TEST_F(Brush, PreviewIsDrawnOnlyInsideTheCanvasClip) {
    Press(60, 40);
    std::vector<uint32_t> bits(120 * 80, 0xFF000000u);
    TIECanvas c;
    c.bits = bits.data();
    c.width = c.stride = 120;
    c.height = 80;
    c.clipLeft = 60;
    tool->DrawPreview(c);
    int left = 0, right = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            if (bits[static_cast<size_t>(y) * 120 + x] != 0xFF000000u) (x < 60 ? left : right)++;
    EXPECT_EQ(left, 0);
    EXPECT_GT(right, 0);
}

TEST(Feather, RampAndSmoothingOnASmallPlane) {
    // A 6 x 4 block of full coverage inside a border of zeros.
    std::vector<uint8_t> p(8 * 6, 0);
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 7; ++x) p[y * 8 + x] = 255;
    FeatherCoverage(p.data(), 8, 6, 8, 2);
    // Edges ramp to 128, the inside stays near full, zeros stay zero.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1 * 8 + 0], 0);
    // Corner (1,1): ramp 128 with neighbours 0, 128, 0, 128 -> 64.
    EXPECT_EQ(p[1 * 8 + 1], 64);
    // Edge (3,1): ramp 128; neighbours 128, 128, 0 (above), 255 (below) -> 127.
    EXPECT_EQ(p[1 * 8 + 3], 127);
    // Inside (3,2): ramp 255; neighbours 255, 255, 128, 255 -> 223.
    EXPECT_EQ(p[2 * 8 + 3], 223);
    // Width 0 leaves the plane alone; the edge column uses itself as its missing neighbour.
    std::vector<uint8_t> q(3, 255);
    FeatherCoverage(q.data(), 3, 1, 3, 0);
    EXPECT_EQ(q, (std::vector<uint8_t>{255, 255, 255}));
    FeatherCoverage(q.data(), 3, 1, 3, 2);
    EXPECT_EQ(q, (std::vector<uint8_t>{255, 255, 255}));
}

}  // namespace

namespace {
class BrushProgress : public Brush {
protected:
    void SetUp() override {
        Picture(120, 400);
        tool->OnProgress = [this](TObject* s, int per) {
            EXPECT_EQ(s, tool);
            reports.push_back(per);
        };
    }
    std::vector<int> reports;
};
}  // namespace

TEST_F(BrushProgress, CommitReportsRisingPercentagesEndingWithHundred) {
    Press(60, 10);
    for (int y = 14; y <= 390; y += 4) Drag(60, y);
    EXPECT_TRUE(reports.empty());  // painting the stroke is not the commit
    Release(60, 390);
    ASSERT_GE(reports.size(), 4u);  // about 400 rows: a report every 64 of them, then 100
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back(), 100);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_LT(reports[i - 1], reports[i]);
    EXPECT_EQ(imageChanges, 1);
}

TEST_F(BrushProgress, CancelledStrokeAndStrayReleaseReportNothing) {
    Press(60, 10);
    Drag(60, 200);
    int key = ieKeyEscape;
    view.KeyDown(key, 0);
    Release(60, 200);
    Release(60, 200);
    EXPECT_TRUE(reports.empty());
}
