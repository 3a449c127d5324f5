// The view's record of what edits changed since the picture was loaded: it must cover every
// pixel an edit wrote, follow the picture through undo and redo, and start empty at a load.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/selection_shapes.h"
#include "core/selection_tools.h"
#include "core/view_base.h"

namespace {

void Load(TIEViewBase& view, int w, int h) {
    TIEBitmap* b = view.IEBitmap();
    ASSERT_TRUE(b->Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b->ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x * 13), p[1] = static_cast<uint8_t>(y * 29), p[2] = static_cast<uint8_t>(x ^ y);
        }
    view.NotifyImageChanged();
    view.ResetChanges();
}

std::unique_ptr<TIEBitmap> Copy(TIEViewBase& view) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(view.IEBitmap());
    return c;
}

// Every pixel that differs between `a` and the view's picture lies in the record.
void ExpectCovered(TIEViewBase& view, TIEBitmap& a) {
    TIEBitmap* b = view.IEBitmap();
    int differ = 0;
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x)
            if (std::memcmp(a.ScanLine(y) + 3 * x, b->ScanLine(y) + 3 * x, 3) != 0) {
                ++differ;
                EXPECT_TRUE(view.ChangesSinceLoad().Contains(x, y)) << "pixel " << x << "," << y << " changed unrecorded";
            }
    EXPECT_GT(differ, 0);
}

void Rect(TIEViewBase& view, int x1, int y1, int x2, int y2) {
    ASSERT_TRUE(view.SelectionTools()->SelectPolygon(RectangleVertices(x1, y1, x2, y2, view.IEBitmap()->Width(),
                                                                       view.IEBitmap()->Height()), 1));
    view.Proc()->Pixelize(0.1);
    view.Deselect();
}

void Stroke(TIEViewBase& view, int x1, int y1, int x2, int y2) {
    TIERetouchToolInteraction* brush = view.RetouchTool();
    brush->SetRetouchMode(iermPixelize);
    brush->PixelSize = 4;
    brush->SetBrushSize(7);
    view.SetMouseInteractGeneral(MI(miRetouchTool));
    view.SetZoom(100);
    view.SetClientSize(view.IEBitmap()->Width(), view.IEBitmap()->Height());
    view.SetViewXY(0, 0);
    const TRect pr = view.PictureScreenRect();
    view.MouseDown(mbLeft, ssLeft, x1 + pr.Left, y1 + pr.Top);
    view.MouseMove(ssLeft, x2 + pr.Left, y2 + pr.Top);
    view.MouseUp(mbLeft, 0, x2 + pr.Left, y2 + pr.Top);
}

TEST(ChangedArea, EditsRecordWhatTheyWroteAndTheHistoryCarriesTheRecord) {
    TIEViewBase view;
    view.Proc()->UndoLimit = 10;
    Load(view, 80, 60);
    EXPECT_TRUE(view.ChangesSinceLoad().IsEmpty());
    const auto loaded = Copy(view);

    Rect(view, 10, 10, 30, 25);
    ASSERT_EQ(view.ChangesSinceLoad().Rects().size(), 1u);
    EXPECT_FALSE(view.ChangesSinceLoad().All());
    ExpectCovered(view, *loaded);
    EXPECT_FALSE(view.ChangesSinceLoad().Contains(30, 10));
    EXPECT_FALSE(view.ChangesSinceLoad().Contains(10, 25));

    Stroke(view, 50, 40, 70, 45);
    ExpectCovered(view, *loaded);
    EXPECT_FALSE(view.ChangesSinceLoad().Contains(79, 0));
    const TIEChangedArea both = view.ChangesSinceLoad();

    view.Proc()->Undo(true);  // the stroke is undone: only the rectangle is left
    EXPECT_EQ(view.ChangesSinceLoad().Rects().size(), 1u);
    EXPECT_FALSE(view.ChangesSinceLoad().Contains(60, 42));
    view.Proc()->Undo(true);
    EXPECT_TRUE(view.ChangesSinceLoad().IsEmpty()) << "everything undone: the picture is the file's again";
    view.Proc()->Redo(true);
    view.Proc()->Redo(true);
    EXPECT_EQ(view.ChangesSinceLoad().Rects().size(), both.Rects().size());
    ExpectCovered(view, *loaded);
    // Two steps at once, through the path that moves the steps between the stacks.
    view.Proc()->UndoAt(1, true);
    EXPECT_TRUE(view.ChangesSinceLoad().IsEmpty());
    view.Proc()->RedoAt(1, true);
    ExpectCovered(view, *loaded);

    Load(view, 80, 60);
    EXPECT_TRUE(view.ChangesSinceLoad().IsEmpty());
}

TEST(ChangedArea, AChangeNobodyRecordedCountsAsEverything) {
    TIEViewBase view;
    Load(view, 20, 20);
    view.IEBitmap()->ScanLine(3)[3] ^= 0xFF;
    view.NotifyImageChanged();
    EXPECT_TRUE(view.ChangesSinceLoad().All());
}

TEST(ChangedArea, AHistoryOlderThanTheLoadRestoresEverything) {
    TIEViewBase view;
    view.Proc()->UndoLimit = 10;
    Load(view, 40, 30);
    Rect(view, 0, 0, 10, 10);
    Load(view, 40, 30);  // another picture of the same size, the old steps still there
    view.Proc()->Undo(true);
    EXPECT_TRUE(view.ChangesSinceLoad().All());
}

}  // namespace
