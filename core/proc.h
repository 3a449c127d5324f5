// TIEProc: the processing object attached to a view: filters and the undo/redo history.
// (The history and the processing frame are filled in by their own change.)
#pragma once

#include <string>

#include "core/ie_object.h"

class TIEViewBase;

enum TIEUndoSource : uint8_t {
    ieuUnknown, ieuImage, ieuSelection, ieuObject, ieuLayer, ieuFullLayer, ieuObjectsAndLayers,
};

class TIEProc : public TObject {
public:
    explicit TIEProc(TIEViewBase* view) : view_(view) {}
    TIEViewBase* AttachedView() const { return view_; }

    // Pushes a snapshot of the current picture onto the undo stack.
    void SaveUndoCaptioned(const std::string& /*caption*/, TIEUndoSource /*source*/ = ieuImage,
                           bool /*clearRedo*/ = true, int /*operationCode*/ = 0) {}
    void SaveUndo(TIEUndoSource source = ieuImage, bool clearRedo = true) {
        SaveUndoCaptioned("", source, clearRedo, 0);
    }

private:
    TIEViewBase* view_;
};
