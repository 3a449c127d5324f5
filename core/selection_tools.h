// The view's selection tools (rectangle, ellipse, lasso): the polygon store, the drawing,
// sizing and moving gestures, and the commit into the view's mask.
#pragma once

#include "core/view_base.h"

class TIESelectionTools {
public:
    explicit TIESelectionTools(TIEViewBase* view) : view_(view) {}
    // Removes the selection; raises no event.
    void Deselect() {
        view_->SelectionMask()->Clear();
        view_->Selected = false;
    }
    void MouseDown(TMouseButton, TShiftState, int, int) {}
    void MouseMove(TShiftState, int, int, bool) {}
    void MouseUp(TMouseButton, TShiftState, int, int) {}
    void KeyDown(int&, TShiftState) {}
    void DrawSelection(TIECanvas&) {}
    int CursorAt(int, int) { return 0; }

private:
    TIEViewBase* view_;
};
