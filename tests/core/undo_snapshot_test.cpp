// Snapshot storage: content exchange between a picture and its snapshot, reading file-backed
// buffers without mapping them, and reuse of a dropped snapshot's file.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "core/proc.h"
#include "core/view_base.h"
#include "tests/core/undo_helpers.h"

using namespace undo_test;

namespace {

std::unique_ptr<TIEBitmap> Make(TIELocation where, int w, int h, TIEPixelFormat f, bool alpha, std::mt19937& rng) {
    auto b = std::make_unique<TIEBitmap>();
    b->SetLocation(where);
    b->SetMinFileSize(where == ieFile ? 0 : INT64_MAX / 4);
    b->Allocate(w, h, f);
    if (alpha) b->AlphaChannel();
    FillRandom(*b, rng);
    return b;
}

TEST(UndoSnapshot, SwapContentExchangesEverythingAndKeepsEachStorage) {
    TempFolderScope tmp;
    std::mt19937 rng(5);
    const TIELocation kinds[] = {ieMemory, ieFile, ieTBitmap};
    for (TIELocation la : kinds) {
        for (TIELocation lb : kinds) {
            for (bool alpha : {false, true}) {
                for (bool mapped : {false, true}) {
                    auto a = Make(la, 37, 1100, ie8p, alpha, rng);  // more rows than one band
                    auto b = Make(lb, 37, 1100, ie8p, alpha, rng);
                    a->Palette[1] = CreateRGB(1, 1, 1);
                    b->Palette[1] = CreateRGB(2, 2, 2);
                    a->GreyMax = 3;
                    if (!mapped) {  // fresh copies, so the file-backed ones are not mapped yet
                        a = Copy(*a), b = Copy(*b);
                        auto fa = std::make_unique<TIEBitmap>(), fb = std::make_unique<TIEBitmap>();
                        for (auto [dst, src, loc] : {std::tuple{&fa, &a, la}, std::tuple{&fb, &b, lb}}) {
                            (*dst)->SetLocation(loc);
                            (*dst)->SetMinFileSize(loc == ieFile ? 0 : INT64_MAX / 4);
                            (*dst)->Assign(src->get());
                        }
                        a = std::move(fa), b = std::move(fb);
                    }
                    auto ca = Copy(*a), cb = Copy(*b);
                    const TIELocation wa = a->ActualLocation(), wb = b->ActualLocation();
                    ASSERT_TRUE(a->SwapContent(*b));
                    EXPECT_TRUE(SamePicture(*a, *cb)) << la << lb << alpha << mapped;
                    EXPECT_TRUE(SamePicture(*b, *ca)) << la << lb << alpha << mapped;
                    EXPECT_EQ(a->ActualLocation(), wa);
                    EXPECT_EQ(b->ActualLocation(), wb);
                    EXPECT_EQ(a->Palette[1], CreateRGB(2, 2, 2));
                    EXPECT_EQ(b->GreyMax, 3);
                }
            }
        }
    }
}

TEST(UndoSnapshot, SwapContentRefusesDifferentBuffers) {
    std::mt19937 rng(6);
    struct Case {
        int w, h;
        TIEPixelFormat f;
        bool alpha;
    } cases[] = {{10, 8, ie24RGB, false}, {10, 9, ie8g, false}, {11, 8, ie8g, false}, {10, 8, ie8g, true}};
    auto base = Make(ieMemory, 10, 8, ie8g, false, rng);
    for (const Case& c : cases) {
        auto other = Make(ieMemory, c.w, c.h, c.f, c.alpha, rng);
        auto before = Copy(*base), otherBefore = Copy(*other);
        EXPECT_FALSE(base->SwapContent(*other));
        EXPECT_TRUE(SamePicture(*base, *before));
        EXPECT_TRUE(SamePicture(*other, *otherBefore));
    }
    TIEBitmap empty;
    EXPECT_FALSE(base->SwapContent(empty));
    EXPECT_FALSE(base->SwapContent(*base));
}

TEST(UndoSnapshot, RestoringReadsTheSnapshotWithoutMappingIt) {
    TempFolderScope tmp;
    std::mt19937 rng(7);
    auto snap = Make(ieFile, 50, 40, ie24RGB, true, rng);
    auto copy = Copy(*snap);  // maps snap; make a fresh, unmapped one from it
    TIEBitmap fresh;
    fresh.SetMinFileSize(0);
    fresh.Assign(copy.get());
    ASSERT_EQ(fresh.ActualLocation(), ieFile);
    TIEBitmap picture;
    picture.SetLocation(ieMemory);
    picture.Assign(&fresh);
    EXPECT_TRUE(SamePicture(picture, *copy));
    // No mapping of the snapshot's file appeared in this process.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int mapped = 0;
    while (std::getline(maps, line)) mapped += line.find(fresh.TempFileName()) != std::string::npos;
    EXPECT_EQ(mapped, 0);
}

TEST(UndoSnapshot, DroppedStepFileTakesTheNextSnapshot) {
    TempFolderScope tmp;
    TIEViewBase view;
    std::mt19937 rng(8);
    view.IEBitmap()->Allocate(40, 30, ie24RGB);
    FillRandom(*view.IEBitmap(), rng);
    TIEProc& proc = *view.Proc();
    proc.UndoLimit = 2;
    proc.SaveUndo();
    proc.SaveUndo();
    const std::string oldest =
        dynamic_cast<const TIEBitmap*>(proc.UndoStore().Snapshot(0))->TempFileName();
    FillRandom(*view.IEBitmap(), rng);
    auto now = Copy(*view.IEBitmap());
    proc.SaveUndo();
    const auto* newest = dynamic_cast<const TIEBitmap*>(proc.UndoStore().Snapshot(1));
    EXPECT_EQ(newest->TempFileName(), oldest);  // same file, new content
    EXPECT_TRUE(SamePicture(*newest, *now));
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 2);
    // A picture of another size gets a new file.
    view.IEBitmap()->Allocate(41, 30, ie24RGB);
    proc.SaveUndo();
    EXPECT_NE(dynamic_cast<const TIEBitmap*>(proc.UndoStore().Snapshot(1))->TempFileName(), oldest);
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 2);
}

TEST(UndoSnapshot, NewEditAfterUndoFillsADroppedRedoFile) {
    TempFolderScope tmp;
    TIEViewBase view;
    std::mt19937 rng(9);
    view.IEBitmap()->Allocate(40, 30, ie24RGB);
    FillRandom(*view.IEBitmap(), rng);
    TIEProc& proc = *view.Proc();
    proc.UndoLimit = 10;
    proc.SaveUndo();
    FillRandom(*view.IEBitmap(), rng);
    proc.Undo(true);
    const std::string redoFile = dynamic_cast<const TIEBitmap*>(proc.RedoStore().Snapshot(0))->TempFileName();
    auto now = Copy(*view.IEBitmap());
    proc.SaveUndo();  // clears the redo stack
    EXPECT_FALSE(proc.CanRedo());
    const auto* newest = dynamic_cast<const TIEBitmap*>(proc.UndoStore().Snapshot(0));
    EXPECT_EQ(newest->TempFileName(), redoFile);
    EXPECT_TRUE(SamePicture(*newest, *now));
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 1);
    // Without clearing, the redo step keeps its file.
    proc.Undo(true);
    proc.SaveUndo(ieuImage, false);
    EXPECT_TRUE(proc.CanRedo());
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 2);
}

}  // namespace
