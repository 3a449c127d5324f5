// The view's selection tools (rectangle, ellipse, lasso): the polygon store, the drawing,
// sizing and moving gestures, the commit into the view's mask, the keyboard, the outline with
// its animation, and the cursor feedback.
#pragma once

#include <vector>

#include "core/vectorized_selection.h"
#include "core/view_base.h"

enum TIESelectionBase { iesbClientArea, iesbBitmap };

class TIESelectionTools {
public:
    explicit TIESelectionTools(TIEViewBase* view);

    // --- input from the view (client coordinates) ---
    void MouseDown(TMouseButton b, TShiftState s, int x, int y);
    void MouseMove(TShiftState s, int x, int y, bool captured);
    void MouseUp(TMouseButton b, TShiftState s, int x, int y);
    void KeyDown(int& key, TShiftState s);
    void KeyUp(int& key, TShiftState s);
    // Draws grips and the outline into the back buffer; called at the end of every repaint.
    void DrawSelection(TIECanvas& canvas);
    // Cursor feedback for a mouse move without buttons at (x, y); 0 leaves the cursor alone.
    int CursorAt(int x, int y);

    // --- operations ---
    // Removes the selection; raises no event; safe inside OnSelectionChange.
    void Deselect();
    // Fills the mask from the polygons (does not clear it first).
    void CommitSelection();
    // Replaces the selection by one adding polygon in bitmap coordinates and commits it, as a
    // completed drawing gesture does. Returns Selected.
    bool SelectPolygon(const std::vector<TPoint>& polygon, int shapeKind = 0);
    // Replaces the selection by several adding polygons at once (proposals of what to hide) and
    // commits it; later gestures add to it or cut from it as usual. Returns Selected.
    bool SelectPolygons(const std::vector<std::vector<TPoint>>& polygons);
    // Rectangle from the press point to (x2, y2) and ellipse around the press point, client
    // coordinates, with the mode taken from the modifiers.
    void SelectRect(int x1, int y1, int x2, int y2, TShiftState s);
    void SelectEllipse(int x2, int y2, TShiftState s);
    // Sizing by a grip (returns the grip after a possible mirror) and moving, bitmap pixels.
    int ResizeSelection(int grip, int x, int y, bool keepAspect);
    void MoveSelection(int dx, int dy, bool cutBorders);
    // Grip under client point (x, y): 1..8, or 0.
    int GripAt(int x, int y) const;
    bool HasGrips() const;
    // Scrolls while the pointer lies outside the visible picture; shifts the stored points.
    void AutoScroll();

    // Client point clamped to the picture's screen rectangle (right and bottom + 1).
    TPoint ClampClient(int x, int y) const;
    // Client-to-bitmap conversion of the tools: W / H for positions past the picture.
    int ToBitmapX(int x) const;
    int ToBitmapY(int y) const;

    // The polygons of the last drawing or sizing gesture as they stood just before its commit,
    // with their values (1 adds, 0 cuts): what the gesture drew, also when it selected nothing.
    const TIEVectorizedSelection& CompletedShapes() const { return completed_; }

    TIEVectorizedSelection& Store() { return store_; }
    const TIEVectorizedSelection& Store() const { return store_; }
    int TimerInterval() const { return timerInterval_; }

    // --- state ---
    bool DrawingRect = false, DrawingEllipse = false, DrawingPolygon = false, DrawingLasso = false;
    int SizingGrip = 0;
    int MovingSelection = -1;
    bool MovedRectangle = false;
    TPoint PressPoint, LastPoint;
    int PressPolygonCount = 0;
    int PressBoxX1 = 0, PressBoxY1 = 0, PressBoxX2 = 0, PressBoxY2 = 0;
    int AnimationPhase = 0;
    int AddValue = 1;
    double ShapeAspect = -1;
    int FixedWidth = 100, FixedHeight = 100;
    bool AllowAddMode = true;
    int GripSize = 5;
    TIESelectionBase SelectionBase = iesbClientArea;

private:
    bool opt(TIESelectionOptionsItem o) const { return (view_->SelectionOptions() & SO(o)) != 0; }
    bool tool(TIEMouseInteractItems m) const { return (view_->MouseInteractGeneral() & MI(m)) != 0; }
    bool gestureInProgress() const {
        return DrawingRect || DrawingPolygon || DrawingEllipse || SizingGrip != 0 || MovingSelection != -1;
    }
    bool canMoveAt(const TPoint& p, TShiftState s) const;
    void repaint();
    void raise(const TNotifyEvent& ev);
    void addSelectionPoint(const TPoint& p);
    void updateTimer();
    void drawGrips(TIECanvas& c);
    void drawMaskOutline(TIECanvas& c);
    void keyCursor(TShiftState s);
    void syncOptions();
    int pictureW() const;
    int pictureH() const;

    TIEViewBase* view_;
    TIEVectorizedSelection store_;
    TIEVectorizedSelection completed_;
    bool leftDown_ = false;
    bool autoScrolling_ = false;
    TShiftState lastShift_ = 0;
    int timerInterval_ = 210;
    std::vector<TPoint> screenPts_;
    std::vector<int> colTable_, rowTable_;
};
