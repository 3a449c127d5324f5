// Random sequences of pixelate / undo / redo / clear checked against a model of the history:
// two stacks of plain picture copies, compared byte for byte after every operation.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "core/pixelize.h"
#include "core/proc.h"
#include "core/view_base.h"
#include "tests/core/undo_helpers.h"

using namespace undo_test;

namespace {

using Picture = std::unique_ptr<TIEBitmap>;

struct Model {
    std::deque<Picture> undo, redo;
    Picture current;
    int limit = 1;

    static bool savable(const TIEBitmap& b) { return b.Width() >= 2 && b.Height() >= 2; }
    void push(std::deque<Picture>& stack, const TIEBitmap& b) const {
        if (limit <= 0 || !savable(b)) return;
        while (!stack.empty() && static_cast<int>(stack.size()) >= limit) stack.pop_front();
        stack.push_back(Copy(b));
    }
    void pixelate(TIEMask* mask, bool selected, double factor) {
        if (savable(*current) && limit > 0) {
            push(undo, *current);
            redo.clear();
        }
        current->EnsurePixelFormat(IEFormatBit(ie24RGB), true);
        int x1 = 0, y1 = 0, x2 = current->Width(), y2 = current->Height();
        if (selected && !mask->IsEmpty()) {
            x1 = mask->X1;
            y1 = mask->Y1;
            x2 = mask->X2 + 1;
            y2 = mask->Y2 + 1;
        }
        const int bs = IEEffectiveCell(PixelizeBlockSize(factor, current->Width(), current->Height()));
        PixelizeBitmap(current.get(), mask, bs, x1, y1, x2, y2);
        if (current->HasAlphaChannel()) {  // the alpha channel gets the same cells
            TIEBitmap* a = current->AlphaChannel();
            TIEBitmap grey;
            grey.SetLocation(ieMemory);
            grey.Allocate(a->Width(), a->Height(), ie24RGB);
            for (int y = 0; y < a->Height(); ++y)
                for (int x = 0; x < a->Width(); ++x) std::memset(grey.ScanLine(y) + 3 * x, a->ScanLine(y)[x], 3);
            PixelizeBitmap(&grey, mask, bs, x1, y1, x2, y2);
            for (int y = 0; y < a->Height(); ++y)
                for (int x = 0; x < a->Width(); ++x) a->ScanLine(y)[x] = grey.ScanLine(y)[3 * x];
        }
    }
    // Undo (from = undo) or redo (from = redo) at a position, always adding to the other stack.
    void step(std::deque<Picture>& from, std::deque<Picture>& to, int position) {
        const int n = static_cast<int>(from.size());
        if (n == 0 || position >= n) return;
        const int t = n - 1 - position;
        push(to, *current);
        for (int i = n - 2; i >= t; --i) to.push_back(std::move(from[static_cast<size_t>(i) + 1]));
        current = std::move(from[static_cast<size_t>(t)]);
        from.resize(static_cast<size_t>(t));
    }
    int files() const {
        int n = 0;
        for (const auto* s : {&undo, &redo})
            for (const Picture& p : *s) n += p->HasAlphaChannel() ? 2 : 1;
        return n;
    }
};

::testing::AssertionResult SameHistory(TIEProc& proc, TIEBitmap& picture, const Model& m) {
    auto same = SamePicture(picture, *m.current);
    if (!same) return ::testing::AssertionFailure() << "picture: " << same.message();
    const std::pair<const TIEUndoStore*, const std::deque<Picture>*> stacks[] = {
        {&proc.UndoStore(), &m.undo}, {&proc.RedoStore(), &m.redo}};
    for (auto [store, model] : stacks) {
        if (store->Count() != static_cast<int>(model->size()))
            return ::testing::AssertionFailure() << "count " << store->Count() << " vs " << model->size();
        for (int i = 0; i < store->Count(); ++i) {
            const auto* snap = dynamic_cast<const TIEBitmap*>(store->Snapshot(i));
            if (!snap) return ::testing::AssertionFailure() << "step " << i << " has no picture";
            auto r = SamePicture(*snap, *(*model)[static_cast<size_t>(i)]);
            if (!r) return ::testing::AssertionFailure() << "step " << i << ": " << r.message();
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(UndoModel, RandomSequencesMatchTwoStacksOfCopies) {
    TempFolderScope tmp;
    std::mt19937 rng(20261224);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int sequences = 300;
    for (int seq = 0; seq < sequences; ++seq) {
        {
            TIEViewBase view;
            TIEProc& proc = *view.Proc();
            Model m;
            m.limit = uniform(1, 4);
            proc.UndoLimit = m.limit;
            // With a handler that leaves the restore to the processor, undo and redo take the
            // plain save-and-restore path instead of exchanging the snapshot with the picture.
            if (seq % 2) proc.OnUndoRedo = [](TObject*, bool, TIEUndoSource, TObject*, int, bool&) {};
            const int w = uniform(0, 9) == 0 ? 1 : uniform(4, 26), h = uniform(4, 20);
            const TIEPixelFormat format = uniform(0, 2) == 0 ? ie1g : ie24RGB;
            TIEBitmap& pic = *view.IEBitmap();
            pic.Allocate(w, h, format);
            if (uniform(0, 2) == 0) pic.AlphaChannel();
            FillRandom(pic, rng);
            m.current = Copy(pic);
            std::string trace;
            const int ops = uniform(5, 30);
            for (int op = 0; op < ops; ++op) {
                const int kind = uniform(0, 99);
                if (kind < 40) {  // pixelate a random rectangle, or everything
                    const bool selected = uniform(0, 3) != 0;
                    view.SelectionMask()->SetSize(w, h, 1);
                    if (selected) {
                        const int x1 = uniform(0, w - 1), y1 = uniform(0, h - 1);
                        SelectRect(*view.SelectionMask(), x1, y1, uniform(x1 + 1, w), uniform(y1 + 1, h));
                    }
                    view.Selected = selected;
                    const double factor = uniform(1, 30) / 100.0;
                    m.pixelate(view.SelectionMask(), selected, factor);
                    proc.Pixelize(factor);
                    trace += "P";
                } else if (kind < 65) {
                    const int pos = uniform(0, 9) < 7 ? 0 : uniform(0, 4);
                    m.step(m.undo, m.redo, pos);
                    proc.UndoAt(pos, true);
                    trace += "U" + std::to_string(pos);
                } else if (kind < 85) {
                    const int pos = uniform(0, 9) < 7 ? 0 : uniform(0, 4);
                    m.step(m.redo, m.undo, pos);
                    proc.RedoAt(pos, true);
                    trace += "R" + std::to_string(pos);
                } else if (kind < 90) {  // a file was opened or saved
                    m.undo.clear();
                    m.redo.clear();
                    proc.ClearAllUndo();
                    proc.ClearAllRedo();
                    trace += "C";
                } else if (kind < 94) {
                    if (!m.undo.empty()) m.undo.pop_back();
                    proc.ClearUndo();
                    trace += "u";
                } else if (kind < 97) {
                    if (!m.redo.empty()) m.redo.pop_back();
                    proc.ClearRedo();
                    trace += "r";
                } else {  // a new limit, applied at the next save
                    m.limit = uniform(1, 4);
                    proc.UndoLimit = m.limit;
                    trace += "L" + std::to_string(m.limit);
                }
                ASSERT_TRUE(SameHistory(proc, pic, m)) << "sequence " << seq << " ops " << trace;
                ASSERT_EQ(OpenFilesIn(tmp.Folder()), m.files()) << "sequence " << seq << " ops " << trace;
                ASSERT_EQ(proc.CanUndo(), !m.undo.empty());
                ASSERT_EQ(proc.CanRedo(), !m.redo.empty());
            }
        }
        ASSERT_EQ(OpenFilesIn(tmp.Folder()), 0) << "sequence " << seq;  // gone with the processor
    }
    EXPECT_EQ(EntriesIn(tmp.Folder()), 0);
}

}  // namespace
