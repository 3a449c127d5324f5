// The processing frame and the pixelize command of TIEProc.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/pixelize.h"
#include "core/proc.h"
#include "core/view_base.h"
#include "tests/core/undo_helpers.h"

using namespace undo_test;

namespace {

struct Fixture {
    TIEViewBase view;
    TIEProc* proc;
    std::mt19937 rng{777};
    std::vector<int> changes;  // one entry per image-change notification
    explicit Fixture(int w = 60, int h = 40, TIEPixelFormat f = ie24RGB) {
        view.IEBitmap()->Allocate(w, h, f);
        FillRandom(*view.IEBitmap(), rng);
        view.OnImageChange = [this](TObject*) { changes.push_back(1); };
        proc = view.Proc();
        proc->UndoLimit = 10;
    }
    TIEBitmap& pic() { return *view.IEBitmap(); }
    void Select(int x1, int y1, int x2, int y2) {
        view.SelectionMask()->SetSize(pic().Width(), pic().Height(), 1);
        SelectRect(*view.SelectionMask(), x1, y1, x2, y2);
        view.Selected = true;
    }
};

// The expected result: the mosaic routine applied to a copy with the given region and mask.
std::unique_ptr<TIEBitmap> Expected(const TIEBitmap& before, double factor, const TIEMask* mask, int x1, int y1,
                                    int x2, int y2) {
    auto e = Copy(before);
    e->EnsurePixelFormat(IEFormatBit(ie24RGB), true);
    PixelizeBitmap(e.get(), mask, PixelizeBlockSize(factor, e->Width(), e->Height()), x1, y1, x2, y2);
    return e;
}

TEST(ProcPixelize, NonPositiveFactorDoesNothing) {
    for (double factor : {0.0, -0.1, -1e9, std::nan("")}) {
        Fixture f;
        auto before = Copy(f.pic());
        int progress = 0;
        f.proc->OnProgress = [&](TObject*, int) { ++progress; };
        f.proc->Pixelize(factor);
        EXPECT_TRUE(SamePicture(f.pic(), *before)) << factor;
        EXPECT_FALSE(f.proc->CanUndo()) << factor;
        EXPECT_TRUE(f.changes.empty()) << factor;
        EXPECT_EQ(progress, 0) << factor;
    }
}

TEST(ProcPixelize, WholePictureWithoutSelectionInOneUndoableStep) {
    Fixture f;
    auto before = Copy(f.pic());
    f.proc->Undo(true);  // nothing to undo yet
    f.proc->SaveUndo();
    f.proc->Undo(true);
    ASSERT_TRUE(f.proc->CanRedo());
    f.changes.clear();
    f.proc->Pixelize(0.1);
    auto expected = Expected(*before, 0.1, f.view.SelectionMask(), 0, 0, 60, 40);
    EXPECT_TRUE(SamePicture(f.pic(), *expected));
    EXPECT_FALSE(SamePicture(f.pic(), *before));
    ASSERT_EQ(f.proc->UndoCount(), 1);
    EXPECT_EQ(f.proc->UndoCaptions(0), "Pixelize");
    EXPECT_EQ(f.proc->UndoStore().Info(0)->OperationCode, 109);
    EXPECT_EQ(f.proc->UndoStore().Info(0)->Source, ieuImage);
    EXPECT_FALSE(f.proc->CanRedo());  // redo cleared
    EXPECT_EQ(f.changes.size(), 1u);
    EXPECT_TRUE(f.pic().Modified);
    f.proc->Undo(true);
    EXPECT_TRUE(SamePicture(f.pic(), *before));
    f.proc->Redo(true);
    EXPECT_TRUE(SamePicture(f.pic(), *expected));
}

TEST(ProcPixelize, RegionIsTheSelectionBoundingBoxAndTheGridStartsAtItsCorner) {
    Fixture f(80, 50);
    f.Select(13, 7, 41, 30);
    auto before = Copy(f.pic());
    int x1, y1, x2, y2;
    TIEMask* mask = nullptr;
    EXPECT_TRUE(f.proc->GetProcessingRegion(x1, y1, x2, y2, mask));
    EXPECT_EQ(mask, f.view.SelectionMask());
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{13, 7, 41, 30}));
    f.proc->Pixelize(0.06);  // cells of 4 pixels from (13, 7)
    auto expected = Expected(*before, 0.06, f.view.SelectionMask(), 13, 7, 41, 30);
    EXPECT_TRUE(SamePicture(f.pic(), *expected));
    // Outside the box nothing changed; the first cell spans columns 13..16, rows 7..10.
    const uint8_t* row7 = f.pic().ScanLine(7);
    EXPECT_EQ(std::memcmp(row7, before->ScanLine(7), 13 * 3), 0);
    EXPECT_EQ(std::memcmp(row7 + 13 * 3, row7 + 16 * 3, 3), 0);
    EXPECT_NE(std::memcmp(row7 + 16 * 3, row7 + 17 * 3, 3), 0);
    EXPECT_EQ(std::memcmp(f.pic().ScanLine(6), before->ScanLine(6), f.pic().RowLen()), 0);
}

TEST(ProcPixelize, EllipseEdgeCellsArePaintedOnlyInside) {
    Fixture f(64, 64);
    TIEMask& m = *f.view.SelectionMask();
    m.SetSize(64, 64, 1);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5) < 25 * 25) m.SetPixel(x, y, 1);
    f.view.Selected = true;
    auto before = Copy(f.pic());
    f.proc->Pixelize(0.125);  // cells of 8
    auto expected = Expected(*before, 0.125, &m, m.X1, m.Y1, m.X2 + 1, m.Y2 + 1);
    EXPECT_TRUE(SamePicture(f.pic(), *expected));
    EXPECT_EQ(std::memcmp(f.pic().ScanLine(0), before->ScanLine(0), f.pic().RowLen()), 0);
    EXPECT_EQ(std::memcmp(f.pic().ScanLine(31) + 3, before->ScanLine(31) + 3, 3), 0);  // outside
}

TEST(ProcPixelize, EmptyMaskWhileSelectedPixelatesTheWholePicture) {
    Fixture f;
    f.view.SelectionMask()->SetSize(60, 40, 1);
    f.view.Selected = true;
    int x1, y1, x2, y2;
    TIEMask* mask;
    EXPECT_FALSE(f.proc->GetProcessingRegion(x1, y1, x2, y2, mask));
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 0, 60, 40}));
    auto before = Copy(f.pic());
    f.proc->Pixelize(0.2);
    EXPECT_TRUE(SamePicture(f.pic(), *Expected(*before, 0.2, nullptr, 0, 0, 60, 40)));
}

TEST(ProcPixelize, SameRectangleTwiceChangesNothingTheSecondTimeButSavesAStep) {
    Fixture f;
    f.Select(5, 5, 47, 35);  // 42 x 30: whole cells of 6 (0.1 x 50 rounds up to 6)
    f.proc->Pixelize(0.1);
    auto once = Copy(f.pic());
    f.proc->Pixelize(0.1);
    EXPECT_TRUE(SamePicture(f.pic(), *once));
    EXPECT_EQ(f.proc->UndoCount(), 2);
}

TEST(ProcPixelize, OneBitPictureBecomesRgbAndUndoGivesItsFormatBack) {
    Fixture f(37, 21, ie1g);
    f.pic().AlphaChannel();
    FillRandom(f.pic(), f.rng);
    auto before = Copy(f.pic());
    f.proc->Pixelize(0.1);
    EXPECT_EQ(f.pic().PixelFormat(), ie24RGB);
    EXPECT_EQ(f.proc->UndoStore().Snapshot(0) != nullptr, true);
    EXPECT_EQ(dynamic_cast<const TIEBitmap*>(f.proc->UndoStore().Snapshot(0))->PixelFormat(), ie1g);
    auto after = Copy(f.pic());
    EXPECT_FALSE(SamePicture(*f.pic().AlphaChannel(), *before->AlphaChannel()));  // alpha gets the cells too
    f.proc->Pixelize(0.1);
    EXPECT_EQ(f.pic().PixelFormat(), ie24RGB);  // stays so
    f.proc->Undo(true);
    f.proc->Undo(true);
    EXPECT_TRUE(SamePicture(f.pic(), *before));
    f.proc->Redo(true);
    EXPECT_TRUE(SamePicture(f.pic(), *after));
}

TEST(ProcPixelize, ElevenPixelationsWithLimitTenUndoBackToTheFirst) {
    Fixture f(90, 70);
    std::vector<std::unique_ptr<TIEBitmap>> after;
    for (int i = 0; i < 11; ++i) {
        f.Select(i * 3, i * 2, 40 + i * 4, 30 + i * 3);  // each pass changes something
        f.proc->Pixelize(0.03 + 0.01 * i);
        after.push_back(Copy(f.pic()));
        f.view.Deselect();
    }
    EXPECT_EQ(f.proc->UndoCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(SamePicture(*after[i], *after[i + 1])) << i;  // every pass changed something
        f.proc->Undo(true);
    }
    EXPECT_TRUE(SamePicture(f.pic(), *after[0]));
    EXPECT_FALSE(f.proc->CanUndo());
    f.proc->Undo(true);  // refused
    EXPECT_TRUE(SamePicture(f.pic(), *after[0]));
    EXPECT_EQ(f.proc->RedoCount(), 10);
}

TEST(ProcPixelize, CellsTallerThanTheColumnSumBatchAverageEveryRow) {
    // Column sums are gathered in batches of rows; a cell of 700 rows spans several batches.
    TIEBitmap b;
    b.Allocate(5, 700, ie24RGB);
    std::mt19937 rng(11);
    FillRandom(b, rng);
    uint64_t sum[3] = {0, 0, 0};
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) sum[c] += b.ScanLine(y)[3 * x + c];
    TIEProc proc(&b);
    proc.Pixelize(1.0);  // one cell of 353 x 353 pixels and one below it
    uint64_t top[3] = {0, 0, 0}, topRows = 353;
    // The expected mean of the top cell, from the picture as it was (the saved snapshot).
    const auto* before = dynamic_cast<const TIEBitmap*>(proc.UndoStore().Snapshot(0));
    ASSERT_NE(before, nullptr);
    for (int y = 0; y < 353; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) top[c] += before->ScanLine(y)[3 * x + c];
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(b.ScanLine(0)[c], top[c] / (topRows * 5)) << c;
        EXPECT_EQ(b.ScanLine(352)[12 + c], top[c] / (topRows * 5)) << c;
        EXPECT_EQ(b.ScanLine(699)[c], (sum[c] - top[c]) / ((700 - topRows) * 5)) << c;
    }
}

TEST(ProcFrame, NoBufferRaisesAndSavesNothing) {
    TIEProc proc;
    int x1, y1, x2, y2;
    TIEBitmap* work;
    TIEMask* mask;
    try {
        proc.BeginImageProcessing(IEFormatBit(ie24RGB), x1, y1, x2, y2, "Pixelize", work, mask, 109);
        FAIL() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
    }
    EXPECT_THROW(proc.Pixelize(0.1), EIEException);
    EXPECT_FALSE(proc.CanUndo());
}

TEST(ProcFrame, FormatNotAllowedWithoutConversionKeepsTheStepAndDoesNotNotify) {
    Fixture f(30, 20, ie1g);
    f.proc->AutoConvertFormat = false;
    auto before = Copy(f.pic());
    f.changes.clear();
    f.proc->Pixelize(0.1);
    EXPECT_TRUE(SamePicture(f.pic(), *before));
    EXPECT_EQ(f.proc->UndoCount(), 1);
    EXPECT_TRUE(f.changes.empty());
}

TEST(ProcFrame, AutoUndoOffSavesNoStep) {
    Fixture f;
    f.proc->AutoUndo = false;
    f.proc->Pixelize(0.1);
    EXPECT_FALSE(f.proc->CanUndo());
}

TEST(ProcFrame, ProgressEndsWithOneHundredThenFinishWork) {
    Fixture f;
    std::vector<int> events;  // percent, or -1 for OnFinishWork
    f.proc->OnProgress = [&](TObject* s, int per) {
        EXPECT_EQ(s, f.proc);
        events.push_back(per);
    };
    f.proc->OnFinishWork = [&](TObject* s) {
        EXPECT_EQ(s, f.proc);
        events.push_back(-1);
    };
    f.proc->Pixelize(0.1);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), 0);
    EXPECT_EQ(events[events.size() - 2], 100);
    EXPECT_EQ(events.back(), -1);
}

TEST(ProcFrame, TinyPictureIsProcessedWithoutUndoStep) {
    Fixture f(1, 9);
    auto before = Copy(f.pic());
    f.proc->Pixelize(0.5);
    EXPECT_FALSE(f.proc->CanUndo());
    EXPECT_TRUE(SamePicture(f.pic(), *Expected(*before, 0.5, nullptr, 0, 0, 1, 9)));
    EXPECT_EQ(f.changes.size(), 1u);
}

TEST(ProcFrame, EmptyViewIsLeftAlone) {
    TIEViewBase view;  // no picture loaded yet
    TIEProc& proc = *view.Proc();
    proc.UndoLimit = 10;
    proc.Pixelize(0.1);
    EXPECT_FALSE(view.IEBitmap()->IsAllocated());
    EXPECT_FALSE(proc.CanUndo());
    proc.Undo(true);
    proc.Redo(true);
    EXPECT_FALSE(proc.CanRedo());
}

TEST(ProcFrame, FreeStandingProcessorWorksOnItsBitmap) {
    TIEBitmap b;
    b.Allocate(20, 20, ie8g);
    std::mt19937 rng(3);
    FillRandom(b, rng);
    auto before = Copy(b);
    TIEProc proc(&b);
    int x1, y1, x2, y2;
    TIEMask* mask = reinterpret_cast<TIEMask*>(1);
    EXPECT_FALSE(proc.GetProcessingRegion(x1, y1, x2, y2, mask));
    EXPECT_EQ(mask, nullptr);
    proc.Pixelize(0.25);
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_TRUE(SamePicture(b, *Expected(*before, 0.25, nullptr, 0, 0, 20, 20)));
    proc.Undo(true);
    EXPECT_TRUE(SamePicture(b, *before));
}

}  // namespace
