// The pixelize brush with cell sizes far beyond the picture, as a huge size factor from the
// settings file or the command line gives them: the stroke is painted with one flat cell and
// its buffer stays in proportion to the picture and the brush.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/view_base.h"

namespace {

void Fill(TIEViewBase& view, int w, int h) {
    TIEBitmap* b = view.IEBitmap();
    b->SetLocation(ieMemory);
    ASSERT_TRUE(b->Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b->ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>((x ^ y) * 3);
        }
    view.SetClientSize(w, h);
    view.NotifyImageChanged();
}

class BrushHugeCell : public ::testing::TestWithParam<int> {};

TEST_P(BrushHugeCell, StrokeIsOneFlatCell) {
    TIEViewBase view;
    Fill(view, 200, 120);
    view.Proc()->UndoLimit = 10;
    view.Proc()->UndoLocation = ieMemory;
    TIERetouchToolInteraction* tool = view.RetouchTool();
    tool->SetRetouchMode(iermPixelize);
    tool->PixelSize = GetParam();
    tool->SetBrushSize(20);
    view.SetMouseInteractGeneral(MI(miRetouchTool));
    int changes = 0;
    view.OnImageChange = [&](TObject*) { ++changes; };

    ASSERT_NO_THROW(view.MouseDown(mbLeft, ssLeft, 60, 60));
    ASSERT_NO_THROW(view.MouseMove(ssLeft, 140, 62));
    ASSERT_NO_THROW(view.MouseUp(mbLeft, 0, 140, 62));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(view.Proc()->CanUndo());

    // The middle of the band is fully covered: every pixel there has the one cell's colour.
    const TIEBitmap* b = view.IEBitmap();
    const uint8_t* ref = b->ScanLine(68) + 3 * 100;
    for (int x = 65; x <= 145; ++x)
        for (int y = 64; y <= 72; ++y) {
            const uint8_t* p = b->ScanLine(y) + 3 * x;
            ASSERT_EQ(p[0], ref[0]) << x << "," << y;
            ASSERT_EQ(p[1], ref[1]) << x << "," << y;
            ASSERT_EQ(p[2], ref[2]) << x << "," << y;
        }
    // Far from the band nothing changed.
    const uint8_t* corner = b->ScanLine(5) + 3 * 5;
    EXPECT_EQ(corner[0], static_cast<uint8_t>(5 * 7));
    EXPECT_EQ(corner[1], static_cast<uint8_t>(5 * 5));
}

// 65535: the window's largest brush cell; 1000000000: the command line's.
INSTANTIATE_TEST_SUITE_P(CellSizes, BrushHugeCell, ::testing::Values(5000, 65535, 1000000000));

}  // namespace
