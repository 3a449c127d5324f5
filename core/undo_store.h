// TIEUndoStore: one stack of the undo/redo history. Two parallel lists of equal
// length, index 0 the oldest step: the owned snapshots and their owned descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/changed_area.h"
#include "core/ie_object.h"

struct TIEHiddenRecord;

enum TIEUndoSource : uint8_t {
    ieuUnknown, ieuImage, ieuSelection, ieuObject, ieuLayer, ieuFullLayer, ieuObjectsAndLayers,
};

// Description of one step.
struct TIEUndoStoreInfo {
    std::string Caption;
    TIEUndoSource Source = ieuUnknown;
    int32_t OperationCode = 0;
    int32_t ImageIndex = -1;
    int32_t LayerIndex = -1;
    // What edits had changed in the step's picture since it was loaded (nullptr: not known).
    std::shared_ptr<const TIEChangedArea> Changes;
    // The areas the irreversible mosaic had hidden in the step's picture (nullptr: none).
    std::shared_ptr<const TIEHiddenRecord> Hidden;
};

class TIEUndoStore {
public:
    TIEUndoStore() = default;
    TIEUndoStore(const TIEUndoStore&) = delete;
    TIEUndoStore& operator=(const TIEUndoStore&) = delete;

    int Count() const { return static_cast<int>(snapshots_.size()); }
    bool IsEmpty() const { return snapshots_.empty(); }

    // Appends a step (the newest) owning `snapshot`; returns its description.
    TIEUndoStoreInfo& Add(std::unique_ptr<TObject> snapshot, TIEUndoSource source, int32_t operationCode);

    // Step `index` (0 = oldest); nullptr when out of range.
    TObject* Snapshot(int index) const;
    TIEUndoStoreInfo* Info(int index);
    const TIEUndoStoreInfo* Info(int index) const;
    TIEUndoStoreInfo* Newest() { return Info(Count() - 1); }

    // Takes the snapshot of step `index` out (the step stays, without snapshot), for moving it to
    // the other stack without copying pixels.
    std::unique_ptr<TObject> Detach(int index);
    // Removes step `index` and frees its snapshot (if it still has one).
    void Delete(int index);
    // Removes the newest step; nothing on an empty stack.
    void DeleteNewest() { Delete(Count() - 1); }
    // Frees every snapshot and empties both lists.
    void Clear();

private:
    std::vector<std::unique_ptr<TObject>> snapshots_;
    std::vector<std::unique_ptr<TIEUndoStoreInfo>> infos_;
};
