#include "core/undo_store.h"

TIEUndoStoreInfo& TIEUndoStore::Add(std::unique_ptr<TObject> snapshot, TIEUndoSource source,
                                    int32_t operationCode) {
    auto info = std::make_unique<TIEUndoStoreInfo>();
    info->Source = source;
    info->OperationCode = operationCode;
    snapshots_.push_back(std::move(snapshot));
    infos_.push_back(std::move(info));
    return *infos_.back();
}

TObject* TIEUndoStore::Snapshot(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return snapshots_[static_cast<size_t>(index)].get();
}

TIEUndoStoreInfo* TIEUndoStore::Info(int index) {
    if (index < 0 || index >= Count()) return nullptr;
    return infos_[static_cast<size_t>(index)].get();
}

const TIEUndoStoreInfo* TIEUndoStore::Info(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return infos_[static_cast<size_t>(index)].get();
}

std::unique_ptr<TObject> TIEUndoStore::Detach(int index) {
    if (index < 0 || index >= Count()) return nullptr;
    return std::move(snapshots_[static_cast<size_t>(index)]);
}

void TIEUndoStore::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    snapshots_.erase(snapshots_.begin() + index);
    infos_.erase(infos_.begin() + index);
}

void TIEUndoStore::Clear() {
    // Newest first, so the files go in the reverse order of their creation.
    while (!snapshots_.empty()) {
        snapshots_.pop_back();
        infos_.pop_back();
    }
}
