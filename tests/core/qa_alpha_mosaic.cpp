// The region mosaic on a picture with an alpha channel: what is hidden must not survive in the
// transparency (black text on a transparent ground is all alpha), so the alpha channel gets the
// colours' cells, limited to the same region and selection; undo gives the old alpha back.
#include <gtest/gtest.h>

#include <random>

#include "core/pixelize.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/view_base.h"
#include "tests/core/undo_helpers.h"

using namespace undo_test;

namespace {

// Alpha as the grey of an RGB copy, pixelated by the colour routine: the expected alpha.
std::vector<uint8_t> ExpectedAlpha(const TIEBitmap& alpha, const TIEMask* mask, int bs, int x1, int y1, int x2,
                                   int y2) {
    TIEBitmap grey;
    grey.SetLocation(ieMemory);
    grey.Allocate(alpha.Width(), alpha.Height(), ie24RGB);
    for (int y = 0; y < alpha.Height(); ++y)
        for (int x = 0; x < alpha.Width(); ++x) {
            uint8_t* p = grey.ScanLine(y) + 3 * x;
            p[0] = p[1] = p[2] = alpha.ScanLine(y)[x];
        }
    PixelizeBitmap(&grey, mask, bs, x1, y1, x2, y2);
    std::vector<uint8_t> out;
    for (int y = 0; y < alpha.Height(); ++y)
        for (int x = 0; x < alpha.Width(); ++x) out.push_back(grey.ScanLine(y)[3 * x]);
    return out;
}

std::vector<uint8_t> Alpha(TIEBitmap& pic) {
    std::vector<uint8_t> out;
    TIEBitmap* a = pic.AlphaChannel();
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) out.push_back(a->ScanLine(y)[x]);
    return out;
}

struct Case {
    const char* name;
    int x1, y1, x2, y2;  // rectangle selection; x2 < 0: none (the whole picture)
    bool ellipse;        // keep only the pixels inside the rectangle's inscribed ellipse
};

class AlphaMosaic : public ::testing::TestWithParam<Case> {};

TEST_P(AlphaMosaic, AlphaGetsTheCellsOfTheSelection) {
    const Case c = GetParam();
    TIEViewBase view;
    TIEBitmap& pic = *view.IEBitmap();
    pic.SetLocation(ieMemory);
    ASSERT_TRUE(pic.Allocate(61, 43, ie24RGB));
    std::mt19937 rng(99);
    FillRandom(pic, rng);
    // "Text": opaque strokes on a transparent ground.
    TIEBitmap* a = pic.AlphaChannel();
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) a->ScanLine(y)[x] = ((x / 2 + y / 3) % 3 == 0) ? 255 : 0;
    const std::vector<uint8_t> before = Alpha(pic);
    TIEProc* proc = view.Proc();
    proc->UndoLimit = 10;
    proc->UndoLocation = ieMemory;

    int x1 = 0, y1 = 0, x2 = pic.Width(), y2 = pic.Height();
    const TIEMask* mask = nullptr;
    if (c.x2 >= 0) {
        TIEMask* m = view.SelectionMask();
        m->SetSize(pic.Width(), pic.Height(), 1);
        const double cx = (c.x1 + c.x2) / 2.0, cy = (c.y1 + c.y2) / 2.0;
        const double rx = (c.x2 - c.x1) / 2.0, ry = (c.y2 - c.y1) / 2.0;
        for (int y = c.y1; y < c.y2; ++y)
            for (int x = c.x1; x < c.x2; ++x) {
                const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
                if (!c.ellipse || u * u + v * v <= 1) m->SetPixel(x, y, 1);
            }
        m->RecomputeBounds();
        view.Selected = true;
        x1 = m->X1;
        y1 = m->Y1;
        x2 = m->X2 + 1;
        y2 = m->Y2 + 1;
        mask = m;
    }
    const double factor = 0.05;  // cells of 3 on 61 x 43
    const int bs = PixelizeBlockSize(factor, pic.Width(), pic.Height());
    const std::vector<uint8_t> expected = ExpectedAlpha(*a, mask, bs, x1, y1, x2, y2);
    proc->Pixelize(factor);
    EXPECT_EQ(Alpha(pic), expected) << c.name;
    EXPECT_NE(Alpha(pic), before) << c.name;
    proc->Undo(true);
    EXPECT_EQ(Alpha(pic), before) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Regions, AlphaMosaic,
                         ::testing::Values(Case{"whole", 0, 0, -1, -1, false}, Case{"rect", 13, 7, 45, 33, false},
                                           Case{"ellipse", 5, 4, 58, 40, true},
                                           Case{"right_edge", 40, 10, 61, 43, false}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The brush on a picture whose content is all in its alpha channel: inside the stroke the alpha
// takes the cell means as well (one-pixel cells are made two pixels wide); undo restores it.
TEST(AlphaBrush, StrokeHidesTheAlphaShape) {
    for (int cell : {1, 5000}) {
        TIEViewBase view;
        TIEBitmap& pic = *view.IEBitmap();
        pic.SetLocation(ieMemory);
        ASSERT_TRUE(pic.Allocate(200, 120, ie24RGB));
        std::mt19937 rng(5);
        FillRandom(pic, rng);
        TIEBitmap* a = pic.AlphaChannel();
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 200; ++x) a->ScanLine(y)[x] = (x / 3) % 2 ? 255 : 0;
        const std::vector<uint8_t> before = Alpha(pic);
        view.SetClientSize(200, 120);
        view.NotifyImageChanged();
        view.Proc()->UndoLimit = 10;
        view.Proc()->UndoLocation = ieMemory;
        TIERetouchToolInteraction* tool = view.RetouchTool();
        tool->SetRetouchMode(iermPixelize);
        tool->PixelSize = cell;
        tool->SetBrushSize(20);
        view.SetMouseInteractGeneral(MI(miRetouchTool));
        view.MouseDown(mbLeft, ssLeft, 60, 60);
        view.MouseMove(ssLeft, 140, 62);
        view.MouseUp(mbLeft, 0, 140, 62);
        const std::vector<uint8_t> after = Alpha(pic);
        if (cell == 1) {
            EXPECT_NE(after, before);  // done with 2-pixel cells, which mix the 3-pixel stripes
        } else {
            // The band's fully covered middle holds one alpha value, neither of the stripes'.
            const uint8_t v = after[static_cast<size_t>(68) * 200 + 100];
            EXPECT_GT(v, 0);
            EXPECT_LT(v, 255);
            for (int y = 64; y <= 72; ++y)
                for (int x = 65; x <= 145; ++x) ASSERT_EQ(after[static_cast<size_t>(y) * 200 + x], v) << x << "," << y;
            EXPECT_EQ(after[5 * 200 + 5], before[5 * 200 + 5]);  // far from the stroke
        }
        view.Proc()->Undo(true);
        EXPECT_EQ(Alpha(pic), before) << cell;
    }
}

}  // namespace
