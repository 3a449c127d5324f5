// TIEProc: the processing object attached to a view: filters and the undo/redo history.
#pragma once

#include "core/ie_object.h"

class TIEViewBase;

class TIEProc : public TObject {
public:
    explicit TIEProc(TIEViewBase* view) : view_(view) {}
    TIEViewBase* AttachedView() const { return view_; }

private:
    TIEViewBase* view_;
};
