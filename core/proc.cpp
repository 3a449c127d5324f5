#include "core/proc.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/pixelize.h"
#include "core/view_base.h"

TIEProc::TIEProc(TIEViewBase* view) : view_(view) {}

TIEProc::TIEProc(TIEBitmap* bitmap) : bitmap_(bitmap) {}

TIEProc::~TIEProc() {
    // Every snapshot file closes (and so disappears) with its step.
    ClearAllUndo();
    ClearAllRedo();
}

TIEBitmap* TIEProc::AttachedBitmap() const { return view_ ? view_->IEBitmap() : bitmap_; }

// The view model has a single layer, the picture; its index is 0.
int TIEProc::currentLayer() const { return view_ ? 0 : -1; }

namespace {
// A dropped step's snapshot that can take the next picture of the same size and format in place:
// its file already has its blocks, so overwriting it costs one copy and no allocation.
bool reusable(const TObject* snapshot, const TIEBitmap& picture, TIELocation location) {
    const auto* b = dynamic_cast<const TIEBitmap*>(snapshot);
    return b && b->IsAllocated() && b->ActualLocation() == ieFile && b->Location() == location &&
           b->MinFileSize() == 0 && b->Width() == picture.Width() && b->Height() == picture.Height() &&
           b->PixelFormat() == picture.PixelFormat();
}
}  // namespace

std::unique_ptr<TObject> TIEProc::makeSnapshot(TIEBitmap* picture, std::unique_ptr<TObject> recycled) const {
    std::unique_ptr<TObject> snapshot = std::move(recycled);
    if (!snapshot) {
        auto fresh = std::make_unique<TIEBitmap>();
        fresh->SetMinFileSize(0);
        fresh->SetLocation(UndoLocation);
        snapshot = std::move(fresh);
    }
    auto* b = static_cast<TIEBitmap*>(snapshot.get());
    b->Assign(picture);
    // A snapshot that holds no pixels would wipe the picture on undo: refuse it loudly.
    if (picture->IsAllocated() && !b->IsAllocated()) throw EIEException("Not enough memory to save the undo step");
    return snapshot;
}

std::unique_ptr<TObject> TIEProc::trim(TIEUndoStore& store, const TIEBitmap* picture) {
    std::unique_ptr<TObject> recycled;
    while (store.Count() > 0 && store.Count() >= UndoLimit) {
        std::unique_ptr<TObject> oldest = store.Detach(0);
        store.Delete(0);
        if (&store == &undo_) UndoStepsDropped = true;
        if (picture && reusable(oldest.get(), *picture, UndoLocation)) recycled = std::move(oldest);
    }
    return recycled;
}

TIEUndoStoreInfo& TIEProc::append(TIEUndoStore& store, std::unique_ptr<TObject> snapshot, const std::string& caption,
                                  TIEUndoSource source, int code) {
    TIEUndoStoreInfo& info = store.Add(std::move(snapshot), source, code);
    if (!caption.empty()) info.Caption = caption;
    info.LayerIndex = currentLayer();
    // The snapshot is the view's picture now: it carries the record of that picture's changes.
    if (view_) info.Changes = std::make_shared<const TIEChangedArea>(view_->ChangesSinceLoad());
    info.Hidden = hidden_;
    return info;
}

bool TIEProc::pushSnapshot(TIEUndoStore& store, const std::string& caption, TIEUndoSource source, int code,
                           std::unique_ptr<TObject> spare) {
    TIEBitmap* picture = AttachedBitmap();
    if (!picture || picture->Width() < 2 || picture->Height() < 2) return false;
    // The oldest steps go first, so a dropped snapshot's file can take the new picture.
    std::unique_ptr<TObject> recycled = trim(store, picture);
    if (!recycled) recycled = std::move(spare);
    append(store, makeSnapshot(picture, std::move(recycled)), caption, source, code);
    return true;
}

void TIEProc::SaveUndoCaptioned(const std::string& caption, TIEUndoSource source, bool clearRedo,
                                int operationCode) {
    if (UndoLimit <= 0) return;
    if (!AttachedBitmap()) return;
    // A redo step that this save drops anyway may lend its file to the new step.
    std::unique_ptr<TObject> spare;
    TIEBitmap* picture = AttachedBitmap();
    if (clearRedo && picture->Width() >= 2 && picture->Height() >= 2) {
        for (int i = redo_.Count() - 1; i >= 0 && !spare; --i) {
            if (reusable(redo_.Snapshot(i), *picture, UndoLocation)) {
                spare = redo_.Detach(i);
                redo_.Delete(i);
            }
        }
    }
    if (pushSnapshot(undo_, caption, source, operationCode, std::move(spare)) && clearRedo) ClearAllRedo();
    if (OnSaveUndo) OnSaveUndo(this, source);
}

std::unique_ptr<TObject> TIEProc::SnapshotForLater() {
    TIEBitmap* picture = AttachedBitmap();
    if (UndoLimit <= 0 || !picture || picture->Width() < 2 || picture->Height() < 2) return nullptr;
    return makeSnapshot(picture, nullptr);
}

void TIEProc::SaveUndoSnapshot(std::unique_ptr<TObject> snapshot, TIEUndoSource source) {
    if (!snapshot) {
        SaveUndo(source, true);
        return;
    }
    if (UndoLimit <= 0 || !AttachedBitmap()) return;
    trim(undo_, nullptr);
    append(undo_, std::move(snapshot), "", source, 0);
    ClearAllRedo();
    if (OnSaveUndo) OnSaveUndo(this, source);
}

void TIEProc::SaveRedoCaptioned(const std::string& caption, TIEUndoSource source) {
    if (UndoLimit <= 0) return;
    if (!AttachedBitmap()) return;
    pushSnapshot(redo_, caption, source, 0);
}

std::string TIEProc::UndoCaptions(int position) const {
    const TIEUndoStoreInfo* info = undo_.Info(undo_.Count() - 1 - position);
    return info && position >= 0 ? info->Caption : std::string();
}

std::string TIEProc::RedoCaptions(int position) const {
    const TIEUndoStoreInfo* info = redo_.Info(redo_.Count() - 1 - position);
    return info && position >= 0 ? info->Caption : std::string();
}

void TIEProc::restore(TIEUndoStore& store, int t, bool isUndo) {
    const TIEUndoStoreInfo info = *store.Info(t);
    TObject* snapshot = store.Snapshot(t);
    bool handled = false;
    if (OnUndoRedo) OnUndoRedo(this, isUndo, info.Source, snapshot, info.ImageIndex, handled);
    if (handled) {
        if (view_) view_->MarkRestored(nullptr);  // restored by someone else: anything may differ
        return;
    }
    // Only picture steps arise in this system; every step restores a picture.
    auto* bitmap = dynamic_cast<TIEBitmap*>(snapshot);
    if (!bitmap) return;
    // The view has one layer (index 0), so a layer index of 0 or more clamps to the picture.
    TIEBitmap* target = view_ && info.LayerIndex >= 0 ? view_->IEBitmap() : AttachedBitmap();
    if (!target) return;
    target->Assign(bitmap);
    hidden_ = info.Hidden;
    if (view_) view_->MarkRestored(info.Changes.get());
    NotifyImageChanged();
}

void TIEProc::historyStep(TIEUndoStore& from, TIEUndoStore& to, int position, bool addOther, bool isUndo) {
    TIEBitmap* picture = AttachedBitmap();
    if (!picture) return;
    const int n = from.Count();
    if (n == 0 || position < 0 || position >= n) return;
    const int t = n - 1 - position;
    // Fast path: the restored snapshot and the picture exchange their contents, and that snapshot
    // then serves as the other stack's new step (the picture as it was) - one read and one write
    // over blocks that exist, where saving and restoring would create a file and free one.
    // Not when a handler may take the restore over, since it must see the step as saved.
    std::unique_ptr<TObject> exchanged;
    std::exception_ptr error;  // a failed restore: reported after the steps are dropped
    if (addOther && UndoLimit > 0 && !OnUndoRedo && picture->Width() >= 2 && picture->Height() >= 2) {
        auto* snap = dynamic_cast<TIEBitmap*>(from.Snapshot(t));
        try {
            if (snap && snap->SwapContent(*picture)) exchanged = from.Detach(t);
        } catch (...) {
            error = std::current_exception();
        }
    }
    const bool restoredByExchange = exchanged != nullptr;
    if (addOther) {
        for (int i = n - 1; i >= t; --i) {
            const TIEUndoStoreInfo& stepInfo = *from.Info(i);
            bool pushed;
            if (i == n - 1) {
                // The current picture becomes the newest step of the other stack (trimmed).
                if (exchanged) {
                    trim(to, nullptr);
                    append(to, std::move(exchanged), "", stepInfo.Source, 0);
                    pushed = true;
                } else {
                    pushed = UndoLimit > 0 && pushSnapshot(to, "", stepInfo.Source, 0);
                }
                if (!isUndo && UndoLimit > 0 && OnSaveUndo) OnSaveUndo(this, stepInfo.Source);
            } else {
                // The picture after step i is the snapshot of step i + 1: move it, no copy.
                std::shared_ptr<const TIEChangedArea> changes = from.Info(i + 1)->Changes;
                std::shared_ptr<const TIEHiddenRecord> hidden = from.Info(i + 1)->Hidden;
                TIEUndoStoreInfo& added = to.Add(from.Detach(i + 1), stepInfo.Source, 0);
                added.Changes = std::move(changes);
                added.Hidden = std::move(hidden);
                pushed = true;
            }
            if (pushed) {
                TIEUndoStoreInfo& moved = *to.Newest();
                moved.Caption = stepInfo.Caption;
                moved.LayerIndex = stepInfo.LayerIndex;
                moved.OperationCode = stepInfo.OperationCode;
                moved.ImageIndex = stepInfo.ImageIndex;
            }
        }
    }
    try {
        if (restoredByExchange) {
            hidden_ = from.Info(t)->Hidden;
            if (view_) view_->MarkRestored(from.Info(t)->Changes.get());
            NotifyImageChanged();
        }
        else if (!error)
            restore(from, t, isUndo);
    } catch (...) {
        error = std::current_exception();
    }
    // Always: drop the steps (only step t's snapshot is freed; the others moved), then kind 2.
    if (addOther)
        for (int i = n - 1; i >= t; --i) from.Delete(i);
    if (view_) {
        if (error) view_->MarkRestored(nullptr);  // a restore that failed half way
        view_->NotifyImageChanged(2);
    }
    if (error) std::rethrow_exception(error);
}

void TIEProc::UndoAt(int position, bool addRedo) { historyStep(undo_, redo_, position, addRedo, true); }

void TIEProc::RedoAt(int position, bool addUndo) { historyStep(redo_, undo_, position, addUndo, false); }

// ---- processing frame ----

bool TIEProc::GetProcessingRegion(int& x1, int& y1, int& x2, int& y2, TIEMask*& mask) {
    TIEBitmap* picture = AttachedBitmap();
    x1 = 0;
    y1 = 0;
    x2 = picture ? picture->Width() : 0;
    y2 = picture ? picture->Height() : 0;
    mask = nullptr;
    if (!view_) return false;
    mask = view_->SelectionMask();
    if (view_->Selected && !mask->IsEmpty()) {
        x1 = mask->X1;
        y1 = mask->Y1;
        x2 = mask->X2 + 1;
        y2 = mask->Y2 + 1;
        return true;
    }
    return false;
}

bool TIEProc::BeginImageProcessing(TIEPixelFormatSet allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                   const std::string& opName, TIEBitmap*& procBitmap, TIEMask*& mask,
                                   int operationCode) {
    procBitmap = nullptr;
    mask = nullptr;
    TIEBitmap* picture = AttachedBitmap();
    if (!picture) throw EIEException("Active layer does not contain bitmap");
    // The step keeps the pixel format the picture had before the conversion below.
    if (AutoUndo) SaveUndoCaptioned(opName, ieuImage, true, operationCode);
    const TIEPixelFormat before = picture->PixelFormat();
    if (!picture->EnsurePixelFormat(allowedFormats, AutoConvertFormat)) return false;
    GetProcessingRegion(x1, y1, x2, y2, mask);
    // A filter writes inside its region only; a format conversion rewrote every pixel.
    if (view_)
        view_->MarkChanged(picture->PixelFormat() != before ? TRect{0, 0, picture->Width(), picture->Height()}
                                                            : TRect{x1, y1, x2, y2});
    procBitmap = picture;
    return true;
}

void TIEProc::NotifyImageChanged() {
    if (TIEBitmap* picture = AttachedBitmap()) picture->NotifyChanged();
    if (view_) view_->NotifyImageChanged(1);
}

void TIEProc::EndImageProcessing(TIEBitmap* /*procBitmap*/, TIEMask* /*mask*/) { NotifyImageChanged(); }

void TIEProc::FinishWork() {
    Raise(OnProgress, this, 100);
    Raise(OnFinishWork, this);
}


void TIEProc::Pixelize(double Factor, TIEPixelizeMode Mode, std::optional<uint64_t> Seed) {
    if (!(Factor > 0)) return;
    int x1, y1, x2, y2;
    TIEBitmap* work;
    TIEMask* mask;
    if (!BeginImageProcessing(IEFormatBit(ie24RGB), x1, y1, x2, y2, IECaptionPixelize, work, mask, IEOpPixelize))
        return;
    const int blockSize = IEEffectiveCell(PixelizeBlockSize(Factor, work->Width(), work->Height()));
    if (Mode == iepmIrreversible) {
        TIEHiddenArea area;
        area.Left = std::max(x1, 0);
        area.Top = std::max(y1, 0);
        area.Right = std::min(x2, work->Width());
        area.Bottom = std::min(y2, work->Height());
        const bool useMask = mask && !mask->IsEmpty();
        const int left = area.Left, width = area.Right - area.Left;
        area.Row = [=](int y, uint8_t* flags) {
            if (!useMask) {
                std::memset(flags, 1, static_cast<size_t>(std::max(width, 0)));
                return;
            }
            for (int x = 0; x < width; ++x) flags[x] = mask->Contains(left + x, y);
        };
        HideIrreversibly(area, blockSize, x1, y1, IEMosaicSeed(Seed ? Seed : PixelizeSeed));
    } else {
        PixelizeBitmap(work, mask, blockSize, x1, y1, x2, y2, OnProgress, this);
        PixelizeAlphaChannel(work, mask, blockSize, x1, y1, x2, y2);
    }
    IEDropOpaqueAlpha(work);
    EndImageProcessing(work, mask);
    FinishWork();
}

TRect TIEProc::HideIrreversibly(const TIEHiddenArea& area, int BlockSize, int GridX, int GridY, uint64_t Seed) {
    TIEBitmap* picture = AttachedBitmap();
    TRect written;
    if (!picture) return written;
    hidden_ = IEHideIrreversibly(picture, hidden_, area, BlockSize, GridX, GridY, Seed, &written);
    // Earlier areas filled again lie outside the edit's own box.
    if (view_ && written.Left < written.Right && written.Top < written.Bottom) view_->MarkChanged(written);
    return written;
}
