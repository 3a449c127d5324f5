// TIEProc: the processing object attached to a view: the undo/redo history, and the processing
// frame in which filters run, with the pixelize command.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/ie_bitmap.h"
#include "core/ie_mask.h"
#include "core/ie_object.h"
#include "core/irreversible_mosaic.h"
#include "core/undo_store.h"

class TIEViewBase;

using TIESaveUndoEvent = std::function<void(TObject* Sender, TIEUndoSource Source)>;
// Called before a step is restored; setting bHandled takes the restore over.
using TIEOnUndoRedoEvent = std::function<void(TObject* Sender, bool bIsUndo, TIEUndoSource Source,
                                              TObject* UndoObj, int iIndex, bool& bHandled)>;

// Undo caption and operation code of the pixelize filter.
constexpr int IEOpPixelize = 109;
inline const char* const IECaptionPixelize = "Pixelize";

class TIEProc : public TObject {
public:
    // Attached to a view: works on the buffer the view shows.
    explicit TIEProc(TIEViewBase* view);
    // Free-standing: works on `bitmap` (not owned; may be nullptr = no picture buffer).
    explicit TIEProc(TIEBitmap* bitmap = nullptr);
    ~TIEProc() override;
    TIEProc(const TIEProc&) = delete;
    TIEProc& operator=(const TIEProc&) = delete;

    TIEViewBase* AttachedView() const { return view_; }
    // The picture buffer the processor works on: the view's when attached, else the one given.
    TIEBitmap* AttachedBitmap() const;
    void SetAttachedBitmap(TIEBitmap* bitmap) { bitmap_ = bitmap; }

    // ---- history; positions count from the newest step (0) ----
    // Pushes a snapshot of the current picture onto the undo stack.
    void SaveUndoCaptioned(const std::string& caption, TIEUndoSource source = ieuImage, bool clearRedo = true,
                           int operationCode = 0);
    void SaveUndo(TIEUndoSource source = ieuImage, bool clearRedo = true) {
        SaveUndoCaptioned("", source, clearRedo, 0);
    }
    // A step copied now and saved later, only once the change it precedes turns out to change
    // something: the brush copies the picture when the button goes down, where the copy keeps the
    // release quick, and saves the step at the release, or drops the copy for a stroke that covers
    // no pixel. Null when no step would be saved (history off, no picture, too small).
    std::unique_ptr<TObject> SnapshotForLater();
    // Saves `snapshot` (from SnapshotForLater, of the picture as it still is) as the newest undo
    // step, as SaveUndo would; a null snapshot makes it a plain SaveUndo.
    void SaveUndoSnapshot(std::unique_ptr<TObject> snapshot, TIEUndoSource source = ieuImage);
    void SaveRedoCaptioned(const std::string& caption, TIEUndoSource source = ieuImage);
    void SaveRedo(TIEUndoSource source = ieuImage) { SaveRedoCaptioned("", source); }
    void UndoAt(int position, bool addRedo = false);
    void Undo(bool addRedo = false) { UndoAt(0, addRedo); }
    void RedoAt(int position, bool addUndo = false);
    void Redo(bool addUndo = false) { RedoAt(0, addUndo); }
    bool CanUndo() const { return !undo_.IsEmpty(); }
    bool CanRedo() const { return !redo_.IsEmpty(); }
    int UndoCount() const { return undo_.Count(); }
    int RedoCount() const { return redo_.Count(); }
    std::string UndoCaptions(int position) const;
    std::string RedoCaptions(int position) const;
    void ClearUndo() { undo_.DeleteNewest(); }
    void ClearRedo() { redo_.DeleteNewest(); }
    void ClearAllUndo() {
        undo_.Clear();
        UndoStepsDropped = false;
    }
    void ClearAllRedo() { redo_.Clear(); }
    // Read access to the stacks (tests, diagnostics).
    const TIEUndoStore& UndoStore() const { return undo_; }
    const TIEUndoStore& RedoStore() const { return redo_; }

    // Most steps kept on each stack; 0 switches saving off. Trimmed only at the next save.
    int UndoLimit = 1;
    // Set when an undo step was dropped to stay within UndoLimit; cleared by ClearAllUndo. While
    // set, undoing everything no longer brings back the picture the history started from.
    bool UndoStepsDropped = false;
    bool AutoUndo = true;
    bool AutoConvertFormat = true;
    // Location given to every new snapshot (which has MinFileSize 0, so a temporary file).
    TIELocation UndoLocation = ieFile;

    TIESaveUndoEvent OnSaveUndo;
    TIEOnUndoRedoEvent OnUndoRedo;
    TIEProgressEvent OnProgress;
    TNotifyEvent OnFinishWork;

    // ---- processing frame and filters ----
    // Pixelates the selection (or the whole picture) in one undoable step; Factor <= 0: nothing.
    // The cells are IEEffectiveCell(PixelizeBlockSize(Factor, W, H)), never 1 pixel.
    // iepmIrreversible computes the cells without reading the selected pixels nor any pixel
    // hidden before in this mode (see HideIrreversibly), with randomness from Seed when given,
    // else PixelizeSeed, else fresh from the operating system.
    void Pixelize(double Factor, TIEPixelizeMode Mode = iepmMean, std::optional<uint64_t> Seed = std::nullopt);
    // The seed of an irreversible Pixelize given none (as the brush's PixelizeSeed): unset, every
    // call draws fresh randomness; set, runs can be repeated exactly.
    std::optional<uint64_t> PixelizeSeed;
    // The areas hidden with the irreversible mosaic since the picture was loaded (nullptr: none).
    // Kept with every undo step, so undo and redo bring back the record of the picture they restore.
    const std::shared_ptr<const TIEHiddenRecord>& HiddenRecord() const { return hidden_; }
    void SetHiddenRecord(std::shared_ptr<const TIEHiddenRecord> record) { hidden_ = std::move(record); }
    // Hides `area` of the picture (ie24RGB) with the irreversible mosaic so that it depends only on
    // pixels outside every area hidden so far (IEHideIrreversibly), and keeps the new record;
    // returns the box of the pixels written (also recorded as changed in the view).
    TRect HideIrreversibly(const TIEHiddenArea& area, int BlockSize, int GridX, int GridY, uint64_t Seed);
    // Saves the undo step, converts to an allowed format, yields region, working buffer and mask.
    // Raises EIEException "Active layer does not contain bitmap" without a buffer.
    bool BeginImageProcessing(TIEPixelFormatSet allowedFormats, int& x1, int& y1, int& x2, int& y2,
                              const std::string& opName, TIEBitmap*& procBitmap, TIEMask*& mask,
                              int operationCode = 0);
    void EndImageProcessing(TIEBitmap* procBitmap, TIEMask* mask);
    void FinishWork();
    // Whole picture, or the selection's bounding box (X2/Y2 exclusive) when the view has one.
    bool GetProcessingRegion(int& x1, int& y1, int& x2, int& y2, TIEMask*& mask);
    // Buffer changed flag and callback; the view repaints and raises its image-change event (kind 1).
    void NotifyImageChanged();

private:
    // A copy of the picture: in `recycled` (a dropped snapshot) when given, else in a new buffer.
    std::unique_ptr<TObject> makeSnapshot(TIEBitmap* picture, std::unique_ptr<TObject> recycled) const;
    // Drops the oldest steps until there is room under UndoLimit; returns a dropped snapshot that
    // can hold `picture` in place, if any.
    std::unique_ptr<TObject> trim(TIEUndoStore& store, const TIEBitmap* picture);
    TIEUndoStoreInfo& append(TIEUndoStore& store, std::unique_ptr<TObject> snapshot, const std::string& caption,
                             TIEUndoSource source, int code);
    // Pushes a snapshot onto `store` trimmed to UndoLimit; stores the view's layer index. False
    // when nothing was saved (no buffer, too small). `spare`: a dropped snapshot to fill if
    // trimming frees none.
    bool pushSnapshot(TIEUndoStore& store, const std::string& caption, TIEUndoSource source, int code,
                      std::unique_ptr<TObject> spare = nullptr);
    int currentLayer() const;
    void restore(TIEUndoStore& store, int t, bool isUndo);
    void historyStep(TIEUndoStore& from, TIEUndoStore& to, int position, bool addOther, bool isUndo);

    TIEViewBase* view_ = nullptr;
    TIEBitmap* bitmap_ = nullptr;
    TIEUndoStore undo_, redo_;
    std::shared_ptr<const TIEHiddenRecord> hidden_;
};
