// The undo/redo history of TIEProc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <vector>

#include "core/proc.h"
#include "core/undo_store.h"
#include "core/view_base.h"
#include "tests/core/undo_helpers.h"

using namespace undo_test;

namespace {

// A headless view with a random ie24RGB picture.
struct Fixture {
    TIEViewBase view;
    TIEProc* proc;
    std::mt19937 rng{12345};
    int imageChanges = 0;
    explicit Fixture(int w = 23, int h = 17, TIEPixelFormat f = ie24RGB) {
        view.IEBitmap()->Allocate(w, h, f);
        FillRandom(*view.IEBitmap(), rng);
        view.OnImageChange = [this](TObject*) { ++imageChanges; };
        proc = view.Proc();
    }
    TIEBitmap& pic() { return *view.IEBitmap(); }
    // A distinct edit: a random new picture content.
    void Edit(const std::string& caption = "edit") {
        proc->SaveUndoCaptioned(caption, ieuImage, true, 7);
        FillRandom(pic(), rng);
    }
};

const TIEBitmap& SnapshotOf(const TIEUndoStore& s, int index) {
    return *dynamic_cast<const TIEBitmap*>(s.Snapshot(index));
}

TEST(UndoStore, ParallelListsAddDetachDeleteClear) {
    TIEUndoStore s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Snapshot(0), nullptr);
    EXPECT_EQ(s.Info(0), nullptr);
    auto* a = new TIEBitmap;
    auto* b = new TIEBitmap;
    TIEUndoStoreInfo& ia = s.Add(std::unique_ptr<TObject>(a), ieuImage, 109);
    EXPECT_EQ(ia.Caption, "");
    EXPECT_EQ(ia.Source, ieuImage);
    EXPECT_EQ(ia.OperationCode, 109);
    EXPECT_EQ(ia.ImageIndex, -1);
    EXPECT_EQ(ia.LayerIndex, -1);
    s.Add(std::unique_ptr<TObject>(b), ieuSelection, 0);
    ASSERT_EQ(s.Count(), 2);
    EXPECT_EQ(s.Snapshot(0), a);
    EXPECT_EQ(s.Snapshot(1), b);
    EXPECT_EQ(s.Newest()->Source, ieuSelection);
    std::unique_ptr<TObject> taken = s.Detach(1);
    EXPECT_EQ(taken.get(), b);
    EXPECT_EQ(s.Snapshot(1), nullptr);
    EXPECT_EQ(s.Count(), 2);
    s.Delete(1);
    EXPECT_EQ(s.Count(), 1);
    s.Delete(5);  // out of range: nothing
    EXPECT_EQ(s.Count(), 1);
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    s.DeleteNewest();  // empty: nothing
}

TEST(UndoHistory, DefaultsAndEmptyStacks) {
    Fixture f;
    EXPECT_EQ(f.proc->UndoLimit, 1);
    EXPECT_TRUE(f.proc->AutoUndo);
    EXPECT_TRUE(f.proc->AutoConvertFormat);
    EXPECT_EQ(f.proc->UndoLocation, ieFile);
    EXPECT_FALSE(f.proc->CanUndo());
    EXPECT_FALSE(f.proc->CanRedo());
    auto before = Copy(f.pic());
    f.proc->Undo(true);
    f.proc->Redo(true);
    f.proc->UndoAt(3, true);
    f.proc->ClearUndo();
    f.proc->ClearRedo();
    EXPECT_TRUE(SamePicture(f.pic(), *before));
    EXPECT_EQ(f.imageChanges, 0);  // nothing happens on an empty stack
    EXPECT_EQ(f.proc->UndoCaptions(0), "");
    EXPECT_EQ(f.proc->RedoCaptions(-1), "");
}

TEST(UndoHistory, LimitZeroSavesNothingAndRaisesNoEvent) {
    Fixture f;
    int events = 0;
    f.proc->OnSaveUndo = [&](TObject*, TIEUndoSource) { ++events; };
    f.proc->UndoLimit = 0;
    f.proc->SaveUndo();
    f.proc->SaveRedo();
    EXPECT_FALSE(f.proc->CanUndo());
    EXPECT_FALSE(f.proc->CanRedo());
    EXPECT_EQ(events, 0);
}

TEST(UndoHistory, NoBufferRaisesNoEvent) {
    TIEProc proc;  // free-standing, no picture buffer
    int events = 0;
    proc.OnSaveUndo = [&](TObject*, TIEUndoSource) { ++events; };
    proc.SaveUndo();
    proc.Undo(true);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(proc.CanUndo());
}

TEST(UndoHistory, TooSmallPictureSavesNothingButRaisesTheEventAndKeepsRedo) {
    Fixture f(40, 30);
    f.proc->UndoLimit = 10;
    f.Edit();
    f.proc->Undo(true);
    ASSERT_EQ(f.proc->RedoCount(), 1);
    int events = 0;
    TIEUndoSource seen = ieuUnknown;
    f.proc->OnSaveUndo = [&](TObject* s, TIEUndoSource src) {
        EXPECT_EQ(s, f.proc);
        seen = src;
        ++events;
    };
    for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
        f.pic().Allocate(w, h, ie24RGB);
        f.proc->SaveUndoCaptioned("x", ieuImage, true, 0);
    }
    EXPECT_EQ(events, 3);
    EXPECT_EQ(seen, ieuImage);
    EXPECT_FALSE(f.proc->CanUndo());
    EXPECT_EQ(f.proc->RedoCount(), 1);  // clear-redo belongs to the push that did not happen
}

TEST(UndoHistory, StepDescriptionCaptionCodeAndLayerIndex) {
    Fixture f;
    f.proc->UndoLimit = 10;
    int events = 0;
    f.proc->OnSaveUndo = [&](TObject*, TIEUndoSource) { ++events; };
    f.proc->SaveUndoCaptioned("Pixelize", ieuImage, true, 109);
    f.proc->SaveUndo();
    EXPECT_EQ(events, 2);
    ASSERT_EQ(f.proc->UndoCount(), 2);
    EXPECT_EQ(f.proc->UndoCaptions(0), "");
    EXPECT_EQ(f.proc->UndoCaptions(1), "Pixelize");
    EXPECT_EQ(f.proc->UndoCaptions(2), "");
    const TIEUndoStoreInfo& info = *f.proc->UndoStore().Info(0);
    EXPECT_EQ(info.Source, ieuImage);
    EXPECT_EQ(info.OperationCode, 109);
    EXPECT_EQ(info.ImageIndex, -1);
    EXPECT_EQ(info.LayerIndex, 0);  // attached to a view: its current layer
    EXPECT_EQ(f.proc->UndoStore().Info(1)->OperationCode, 0);

    TIEBitmap b;
    b.Allocate(4, 4, ie24RGB);
    TIEProc standalone(&b);
    standalone.SaveUndo();
    EXPECT_EQ(standalone.UndoStore().Info(0)->LayerIndex, -1);
}

TEST(UndoHistory, SnapshotIsAFullCopyInATemporaryFile) {
    TempFolderScope tmp;
    Fixture f(31, 9);
    f.pic().AlphaChannel();
    FillRandom(f.pic(), f.rng);
    f.pic().Palette[3] = CreateRGB(1, 2, 3);
    f.proc->SaveUndo();
    const TIEBitmap& s = SnapshotOf(f.proc->UndoStore(), 0);
    EXPECT_EQ(s.MinFileSize(), 0);
    EXPECT_EQ(s.ActualLocation(), ieFile);
    EXPECT_EQ(s.TempFileName().rfind(tmp.Folder() + "IMG-", 0), 0u) << s.TempFileName();
    EXPECT_EQ(s.AlphaChannelOrNull()->ActualLocation(), ieFile);
    EXPECT_TRUE(SamePicture(s, f.pic()));
    EXPECT_EQ(s.Palette[3], CreateRGB(1, 2, 3));
    EXPECT_EQ(EntriesIn(tmp.Folder()), 0);  // deleted at once; only the descriptor keeps it
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 2);  // picture and alpha
}

TEST(UndoHistory, ElevenSavesWithLimitTenKeepTheTenNewest) {
    Fixture f;
    f.proc->UndoLimit = 10;
    std::vector<std::unique_ptr<TIEBitmap>> states;
    for (int i = 0; i < 11; ++i) {
        states.push_back(Copy(f.pic()));
        f.Edit("e" + std::to_string(i));
    }
    EXPECT_EQ(f.proc->UndoCount(), 10);
    EXPECT_EQ(f.proc->UndoCaptions(9), "e1");
    for (int i = 10; i >= 1; --i) {
        ASSERT_TRUE(f.proc->CanUndo());
        f.proc->Undo(true);
        EXPECT_TRUE(SamePicture(f.pic(), *states[i])) << i;
    }
    EXPECT_FALSE(f.proc->CanUndo());
    auto last = Copy(f.pic());
    f.proc->Undo(true);  // the eleventh undo is refused
    EXPECT_TRUE(SamePicture(f.pic(), *last));
    EXPECT_EQ(f.proc->RedoCount(), 10);
}

TEST(UndoHistory, UndoThenRedoIsExactWithAlphaAndPalette) {
    Fixture f(19, 11, ie8p);
    f.proc->UndoLimit = 10;
    for (int i = 0; i < 256; ++i) f.pic().Palette[i] = CreateRGB(i, 255 - i, i / 2);
    f.pic().AlphaChannel();
    FillRandom(f.pic(), f.rng);
    auto before = Copy(f.pic());
    f.Edit();
    f.pic().RemoveAlphaChannel();
    f.pic().Allocate(7, 5, ie24RGB);
    FillRandom(f.pic(), f.rng);
    auto after = Copy(f.pic());
    f.proc->Undo(true);
    EXPECT_TRUE(SamePicture(f.pic(), *before));
    EXPECT_TRUE(f.pic().HasAlphaChannel());
    EXPECT_EQ(f.pic().Palette[200], CreateRGB(200, 55, 100));
    f.proc->Redo(true);
    EXPECT_TRUE(SamePicture(f.pic(), *after));
    EXPECT_FALSE(f.pic().HasAlphaChannel());
    EXPECT_EQ(f.view.SelectionMask()->Width(), 7);  // the view followed the restored size
    f.proc->Undo(true);
    EXPECT_TRUE(SamePicture(f.pic(), *before));
}

TEST(UndoHistory, UndoAtPositionTwoMovesThreeStepsWithoutCopies) {
    TempFolderScope tmp;
    Fixture f;
    f.proc->UndoLimit = 10;
    std::vector<std::unique_ptr<TIEBitmap>> states;
    for (int i = 0; i < 5; ++i) {
        states.push_back(Copy(f.pic()));
        f.Edit("e" + std::to_string(i));
    }
    states.push_back(Copy(f.pic()));
    // Remember the snapshot objects of the steps that will move (steps 3 and 4 of 0..4).
    const TObject* snap3 = f.proc->UndoStore().Snapshot(3);
    const TObject* snap4 = f.proc->UndoStore().Snapshot(4);
    f.proc->UndoAt(2, true);
    EXPECT_TRUE(SamePicture(f.pic(), *states[2]));  // the third newest step
    ASSERT_EQ(f.proc->UndoCount(), 2);
    ASSERT_EQ(f.proc->RedoCount(), 3);
    // Redo stack, oldest first: after e4 (the picture that was current), after e3, after e2.
    EXPECT_EQ(f.proc->RedoCaptions(0), "e2");
    EXPECT_EQ(f.proc->RedoCaptions(1), "e3");
    EXPECT_EQ(f.proc->RedoCaptions(2), "e4");
    EXPECT_EQ(f.proc->RedoStore().Snapshot(1), snap4);  // moved, not copied
    EXPECT_EQ(f.proc->RedoStore().Snapshot(2), snap3);
    EXPECT_EQ(f.proc->RedoStore().Info(2)->OperationCode, 7);
    EXPECT_EQ(f.proc->RedoStore().Info(2)->LayerIndex, 0);
    EXPECT_TRUE(SamePicture(SnapshotOf(f.proc->RedoStore(), 0), *states[5]));
    EXPECT_TRUE(SamePicture(SnapshotOf(f.proc->RedoStore(), 1), *states[4]));
    EXPECT_TRUE(SamePicture(SnapshotOf(f.proc->RedoStore(), 2), *states[3]));
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 5);
    f.proc->Redo(true);
    EXPECT_TRUE(SamePicture(f.pic(), *states[3]));
    f.proc->RedoAt(1, true);
    EXPECT_TRUE(SamePicture(f.pic(), *states[5]));
    EXPECT_FALSE(f.proc->CanRedo());
    EXPECT_EQ(f.proc->UndoCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(SamePicture(SnapshotOf(f.proc->UndoStore(), i), *states[i])) << i;
    EXPECT_EQ(f.proc->UndoCaptions(0), "e4");
    EXPECT_EQ(f.proc->UndoCaptions(4), "e0");
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 5);
}

TEST(UndoHistory, UndoWithoutAddRedoRestoresAndKeepsTheStep) {
    Fixture f;
    f.proc->UndoLimit = 10;
    auto before = Copy(f.pic());
    f.Edit();
    f.proc->Undo(false);
    EXPECT_TRUE(SamePicture(f.pic(), *before));
    EXPECT_EQ(f.proc->UndoCount(), 1);
    EXPECT_EQ(f.proc->RedoCount(), 0);
    EXPECT_EQ(f.imageChanges, 2);  // the restore's notification and the undo-redo one
    f.proc->ClearUndo();
    EXPECT_FALSE(f.proc->CanUndo());
}

TEST(UndoHistory, NewEditClearsRedo) {
    Fixture f;
    f.proc->UndoLimit = 10;
    f.Edit();
    f.Edit();
    f.proc->Undo(true);
    EXPECT_TRUE(f.proc->CanRedo());
    f.Edit();
    EXPECT_FALSE(f.proc->CanRedo());
    f.proc->SaveUndo(ieuImage, false);
    f.proc->Undo(true);
    f.proc->SaveUndo(ieuImage, false);  // clear-redo false keeps the redo step
    EXPECT_TRUE(f.proc->CanRedo());
}

TEST(UndoHistory, RedoSavesTheCurrentPictureThroughSaveUndo) {
    Fixture f;
    f.proc->UndoLimit = 2;
    f.Edit("a");
    f.Edit("b");
    f.proc->Undo(true);
    f.proc->Undo(true);
    ASSERT_EQ(f.proc->RedoCount(), 2);
    std::vector<TIEUndoSource> events;
    f.proc->OnSaveUndo = [&](TObject*, TIEUndoSource s) { events.push_back(s); };
    f.proc->Redo(true);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(f.proc->UndoCaptions(0), "a");
    EXPECT_EQ(f.proc->RedoCount(), 1);  // redo did not clear the redo stack
    // Trimmed to the limit like any save.
    f.proc->UndoLimit = 1;
    f.proc->Redo(true);
    EXPECT_EQ(f.proc->UndoCount(), 1);
    EXPECT_EQ(f.proc->UndoCaptions(0), "b");
}

TEST(UndoHistory, LimitChangeTakesEffectAtTheNextSave) {
    Fixture f;
    f.proc->UndoLimit = 5;
    for (int i = 0; i < 5; ++i) f.Edit();
    f.proc->UndoLimit = 2;
    EXPECT_EQ(f.proc->UndoCount(), 5);
    f.Edit();
    EXPECT_EQ(f.proc->UndoCount(), 2);
}

TEST(UndoHistory, HandledUndoSkipsTheRestoreButStillDropsTheStepsAndNotifies) {
    Fixture f;
    f.proc->UndoLimit = 10;
    f.Edit("a");
    auto current = Copy(f.pic());
    int calls = 0;
    f.proc->OnUndoRedo = [&](TObject* s, bool isUndo, TIEUndoSource src, TObject* obj, int idx, bool& handled) {
        EXPECT_EQ(s, f.proc);
        EXPECT_TRUE(isUndo);
        EXPECT_EQ(src, ieuImage);
        EXPECT_NE(dynamic_cast<TIEBitmap*>(obj), nullptr);
        EXPECT_EQ(idx, -1);
        handled = true;
        ++calls;
    };
    f.imageChanges = 0;
    f.proc->Undo(true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(SamePicture(f.pic(), *current));  // not restored
    EXPECT_FALSE(f.proc->CanUndo());
    EXPECT_EQ(f.proc->RedoCount(), 1);
    EXPECT_EQ(f.imageChanges, 1);  // only the undo-redo kind
    bool sawRedo = false;
    f.proc->OnUndoRedo = [&](TObject*, bool isUndo, TIEUndoSource, TObject*, int, bool&) { sawRedo = !isUndo; };
    f.proc->Redo(true);
    EXPECT_TRUE(sawRedo);
}

TEST(UndoHistory, FailingRestoreStillDropsTheStepsAndNotifiesThenRethrows) {
    Fixture f;
    f.proc->UndoLimit = 10;
    f.Edit();
    f.Edit();
    f.proc->OnUndoRedo = [](TObject*, bool, TIEUndoSource, TObject*, int, bool&) {
        throw EIEException("restore failed");
    };
    f.imageChanges = 0;
    EXPECT_THROW(f.proc->UndoAt(1, true), EIEException);
    EXPECT_FALSE(f.proc->CanUndo());
    EXPECT_EQ(f.proc->RedoCount(), 2);
    EXPECT_EQ(f.imageChanges, 1);
}

TEST(UndoHistory, ClearUndoAndClearAllFreeTheirSnapshots) {
    TempFolderScope tmp;
    Fixture f;
    f.proc->UndoLimit = 10;
    for (int i = 0; i < 4; ++i) f.Edit();
    f.proc->Undo(true);
    f.proc->Undo(true);
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 4);
    f.proc->ClearUndo();
    EXPECT_EQ(f.proc->UndoCount(), 1);
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 3);
    f.proc->ClearRedo();
    EXPECT_EQ(f.proc->RedoCount(), 1);
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 2);
    f.proc->ClearAllUndo();
    f.proc->ClearAllRedo();
    EXPECT_FALSE(f.proc->CanUndo());
    EXPECT_FALSE(f.proc->CanRedo());
    EXPECT_EQ(OpenFilesIn(tmp.Folder()), 0);
}

TEST(UndoHistory, NoSnapshotOutlivesItsStep) {
    TempFolderScope tmp;
    const std::string& dir = tmp.Folder();
    {
        Fixture f(64, 48);
        f.pic().AlphaChannel();  // two files per step: picture and alpha
        f.proc->UndoLimit = 3;
        for (int i = 0; i < 3; ++i) f.Edit();
        EXPECT_EQ(OpenFilesIn(dir), 6);
        // The snapshot files hold their space while the step exists.
        const TIEBitmap& s = SnapshotOf(f.proc->UndoStore(), 0);
        struct stat st {};
        ASSERT_EQ(::fstat(s.TempFileDescriptor(), &st), 0);
        EXPECT_GE(st.st_size, s.RowLen() * s.Height());
        EXPECT_EQ(st.st_nlink, 0u);  // already unlinked: closing returns the space
        // Trimmed: the oldest step's files close.
        f.Edit();
        EXPECT_EQ(f.proc->UndoCount(), 3);
        EXPECT_EQ(OpenFilesIn(dir), 6);
        // Undone past, then dropped by a new edit (clear-redo).
        f.proc->Undo(true);
        f.proc->Undo(true);
        EXPECT_EQ(OpenFilesIn(dir), 6);  // one undo step, two redo steps
        f.Edit();
        EXPECT_EQ(f.proc->UndoCount(), 2);
        EXPECT_EQ(f.proc->RedoCount(), 0);
        EXPECT_EQ(OpenFilesIn(dir), 4);
        // Undo with add-redo frees the restored step's snapshot and moves the rest.
        f.proc->UndoAt(1, true);
        EXPECT_EQ(f.proc->RedoCount(), 2);
        EXPECT_EQ(OpenFilesIn(dir), 4);
        EXPECT_EQ(EntriesIn(dir), 0);
    }  // the view, and with it the processor, is destroyed
    EXPECT_EQ(OpenFilesIn(dir), 0);
    EXPECT_EQ(EntriesIn(dir), 0);
}

TEST(UndoHistory, WithoutAWritableTempFolderSnapshotsStayInMemory) {
    const std::string saved = IEGlobalSettings().TempFolder;
    std::vector<std::string> folders = {"/nonexistent-tessaro-undo-folder/", "/etc/hostname/"};
    // A folder without write permission stops everyone but root.
    char tmpl[] = "/tmp/tessaro-ro-XXXXXX";
    std::string ro = ::mkdtemp(tmpl);
    ::chmod(ro.c_str(), 0555);
    if (::geteuid() != 0) folders.push_back(ro + "/");
    for (const std::string& dir : folders) {
        IEGlobalSettings().TempFolder = dir;
        Fixture f;
        f.proc->UndoLimit = 10;
        auto before = Copy(f.pic());
        f.Edit();
        ASSERT_EQ(f.proc->UndoCount(), 1) << dir;
        EXPECT_EQ(SnapshotOf(f.proc->UndoStore(), 0).ActualLocation(), ieMemory) << dir;
        auto after = Copy(f.pic());
        f.proc->Undo(true);
        EXPECT_TRUE(SamePicture(f.pic(), *before)) << dir;
        f.proc->Redo(true);
        EXPECT_TRUE(SamePicture(f.pic(), *after)) << dir;
    }
    IEGlobalSettings().TempFolder = saved;
    ::rmdir(ro.c_str());
}

}  // namespace
