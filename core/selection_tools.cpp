#include "core/selection_tools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/selection_shapes.h"

namespace {
constexpr uint32_t gripPen = 0xFF000000;
constexpr uint32_t gripBrush = 0xFFFFFFBA;  // light yellow (255, 255, 186)

int mirrorH(int g) {
    switch (g) {
        case 1: return 2;
        case 2: return 1;
        case 3: return 4;
        case 4: return 3;
        case 5: return 6;
        case 6: return 5;
        default: return g;
    }
}
int mirrorV(int g) {
    switch (g) {
        case 1: return 4;
        case 4: return 1;
        case 2: return 3;
        case 3: return 2;
        case 7: return 8;
        case 8: return 7;
        default: return g;
    }
}
bool movesLeft(int g) { return g == 1 || g == 4 || g == 5; }
bool movesRight(int g) { return g == 2 || g == 3 || g == 6; }
bool movesTop(int g) { return g == 1 || g == 2 || g == 7; }
bool movesBottom(int g) { return g == 3 || g == 4 || g == 8; }

// Distance from (px, py) to the segment (x1, y1)-(x2, y2).
double segmentDistance(double px, double py, double x1, double y1, double x2, double y2) {
    const double dx = x2 - x1, dy = y2 - y1, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double qx = x1 + t * dx - px, qy = y1 + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

bool isFeedbackCursor(int id) {
    return id == crIESizeNWSE || id == crIESizeNS || id == crIESizeNESW || id == crIESizeWE || id == crIEMove ||
           id == crIECrossSightPlusAdd || id == crIECrossSightPlusSub;
}
}  // namespace

TIESelectionTools::TIESelectionTools(TIEViewBase* view) : view_(view) {}

int TIESelectionTools::pictureW() const { return view_->IEBitmap()->Width(); }
int TIESelectionTools::pictureH() const { return view_->IEBitmap()->Height(); }

void TIESelectionTools::repaint() {
    if (view_->RequestRepaint) view_->RequestRepaint();
}

void TIESelectionTools::raise(const TNotifyEvent& ev) { Raise(ev, view_); }

void TIESelectionTools::syncOptions() {
    store_.Animated = opt(iesoAnimated);
    store_.Sizeable = opt(iesoSizeable);
    store_.ShowCenter = opt(iesoShowCenter);
}

// ---- positions ----

TPoint TIESelectionTools::ClampClient(int x, int y) const {
    const TRect r = view_->PictureScreenRect();
    return {std::clamp(x, r.Left, std::max(r.Left, r.Right + 1)), std::clamp(y, r.Top, std::max(r.Top, r.Bottom + 1))};
}

int TIESelectionTools::ToBitmapX(int x) const {
    const TRect r = view_->PictureScreenRect();
    const int w = pictureW();
    if (x >= r.Right) return w;
    return std::clamp(view_->XScr2Bmp(x), 0, std::max(w - 1, 0));
}

int TIESelectionTools::ToBitmapY(int y) const {
    const TRect r = view_->PictureScreenRect();
    const int h = pictureH();
    if (y >= r.Bottom) return h;
    return std::clamp(view_->YScr2Bmp(y), 0, std::max(h - 1, 0));
}

bool TIESelectionTools::canMoveAt(const TPoint& p, TShiftState s) const {
    if (s & (ssShift | ssCtrl)) return false;
    if (DrawingRect || DrawingEllipse || DrawingPolygon) return false;
    TIEMask* m = view_->SelectionMask();
    if (m->IsEmpty() || !opt(iesoMoveable)) return false;
    return m->Contains(ToBitmapX(p.x), ToBitmapY(p.y));
}

// ---- grips ----

bool TIESelectionTools::HasGrips() const {
    if (!store_.Visible || !opt(iesoSizeable) || store_.IsEmpty()) return false;
    if (DrawingRect || DrawingEllipse || DrawingPolygon) return false;
    if (store_.IsRectangle()) return true;
    if (store_.ShapeKind == 2) return opt(iesoCircleSizeable);
    return opt(iesoPolygonSizeable) && !tool(miSelectMagicWand) && !tool(miSelectChromaKey);
}

int TIESelectionTools::GripAt(int x, int y) const {
    if (!HasGrips()) return 0;
    if (store_.IsRectangle()) {
        const TPoint* p = store_.Points();
        for (int i = 0; i < 4; ++i) {
            const int sx = view_->XBmp2Scr(p[i].x), sy = view_->YBmp2Scr(p[i].y);
            if (std::abs(x - sx) <= GripSize && std::abs(y - sy) <= GripSize) {
                // Store order is top-left, top-right, bottom-right, bottom-left for the tools'
                // rectangles; work it out from the position for any other order.
                const bool right = p[i].x == store_.BoxX2(), bottom = p[i].y == store_.BoxY2();
                return bottom ? (right ? 3 : 4) : (right ? 2 : 1);
            }
        }
    }
    const double l = view_->XBmp2Scr(store_.BoxX1()), r = view_->XBmp2Scr(store_.BoxX2());
    const double t = view_->YBmp2Scr(store_.BoxY1()), b = view_->YBmp2Scr(store_.BoxY2());
    if (segmentDistance(x, y, l, t, l, b) < 3) return 5;
    if (segmentDistance(x, y, r, t, r, b) < 3) return 6;
    if (segmentDistance(x, y, l, t, r, t) < 3) return 7;
    if (segmentDistance(x, y, l, b, r, b) < 3) return 8;
    return 0;
}

// ---- auto-scroll ----

void TIESelectionTools::AutoScroll() {
    autoScrolling_ = true;
    for (int guard = 0; guard < 100000; ++guard) {
        const TRect pic = view_->PictureScreenRect();
        const int vl = std::max(pic.Left, 0), vt = std::max(pic.Top, 0);
        const int vr = std::min(pic.Right, view_->ClientWidth()), vb = std::min(pic.Bottom, view_->ClientHeight());
        const int px = view_->MouseX(), py = view_->MouseY();
        const int dx = px < vl ? px - vl : (px >= vr ? px - vr + 1 : 0);
        const int dy = py < vt ? py - vt : (py >= vb ? py - vb + 1 : 0);
        if (dx == 0 && dy == 0) break;
        const int ox = view_->ViewX(), oy = view_->ViewY();
        view_->SetViewXY(ox + dx, oy + dy);
        const int mx = view_->ViewX() - ox, my = view_->ViewY() - oy;
        if (mx == 0 && my == 0) break;
        PressPoint.x -= mx;
        PressPoint.y -= my;
        LastPoint.x -= mx;
        LastPoint.y -= my;
    }
    autoScrolling_ = false;
}

// ---- press, drag, release ----

void TIESelectionTools::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
    if (b != mbLeft || leftDown_) return;  // right and middle buttons do nothing here
    if (pictureW() <= 0 || pictureH() <= 0) return;
    const TIESelectionBase savedBase = SelectionBase;
    SelectionBase = iesbClientArea;
    leftDown_ = true;
    lastShift_ = s;
    const TPoint p = ClampClient(x, y);
    PressPoint = LastPoint = p;
    PressPolygonCount = store_.PointCount();
    raise(view_->OnBeforeSelectionChange);

    SizingGrip = (s & ssShift) ? 0 : GripAt(p.x, p.y);
    MovingSelection = (SizingGrip == 0 && canMoveAt(p, s)) ? 0 : -1;
    if (SizingGrip == 0 && MovingSelection == -1 && !(opt(iesoDisableNewSelection) && view_->Selected)) {
        if (tool(miSelectLasso)) {
            if (!DrawingPolygon) {
                if ((s & ssShift) && AllowAddMode) store_.NewPolygon(AddValue);
                else if (s & ssCtrl) store_.NewPolygon(0);
                else {
                    if (!opt(iesoDisableOneClickDeselect)) Deselect();
                    store_.NewPolygon(AddValue);
                }
            }
            addSelectionPoint(p);
            DrawingPolygon = DrawingLasso = true;
            raise(view_->OnSelectionChanging);
        } else if (tool(miSelect) || tool(miSelectCircle)) {
            if (tool(miSelect)) DrawingRect = true;
            else DrawingEllipse = true;
            if (ShapeAspect == 0) {
                // Fixed-size shapes appear at the press.
                const int fw = static_cast<int>(FixedWidth * view_->Zoom() / 100.0);
                const int fh = static_cast<int>(FixedHeight * view_->Zoom() / 100.0);
                if (DrawingRect) SelectRect(p.x, p.y, p.x + fw, p.y + fh, s);
                else SelectEllipse(p.x + fw / 2, p.y + fh / 2, s);
            }
            raise(view_->OnSelectionChanging);
        }
    }
    if (SizingGrip != 0) {
        PressBoxX1 = store_.BoxX1();
        PressBoxY1 = store_.BoxY1();
        PressBoxX2 = store_.BoxX2();
        PressBoxY2 = store_.BoxY2();
    }
    SelectionBase = savedBase;
}

void TIESelectionTools::addSelectionPoint(const TPoint& p) {
    const int bx = std::clamp(ToBitmapX(p.x), 0, pictureW()), by = std::clamp(ToBitmapY(p.y), 0, pictureH());
    store_.AddPoint(bx, by);
    view_->Selected = true;
    store_.Visible = true;
    repaint();
}

void TIESelectionTools::MouseMove(TShiftState s, int x, int y, bool /*captured*/) {
    lastShift_ = s;
    if (pictureW() <= 0 || pictureH() <= 0) return;
    const TIESelectionBase savedBase = SelectionBase;
    SelectionBase = iesbClientArea;
    TPoint p = ClampClient(x, y);
    if (leftDown_) {
        if (SizingGrip != 0) {
            AutoScroll();
            p = ClampClient(x, y);
            SizingGrip = ResizeSelection(SizingGrip, p.x, p.y, (s & ssAlt) || ShapeAspect > 0);
            raise(view_->OnSelectionChanging);
        } else if (MovingSelection == -1) {
            if (DrawingRect) {
                AutoScroll();
                p = ClampClient(x, y);
                SelectRect(PressPoint.x, PressPoint.y, p.x, p.y, s);
                raise(view_->OnSelectionChanging);
            } else if (DrawingPolygon) {
                AutoScroll();
                p = ClampClient(x, y);
                repaint();
                store_.AddPoint(ToBitmapX(p.x), ToBitmapY(p.y));
                repaint();
                raise(view_->OnSelectionChanging);
            } else if (DrawingEllipse) {
                SelectEllipse(x, y, s);
                p = ClampClient(x, y);
                raise(view_->OnSelectionChanging);
            }
        } else {
            if (opt(iesoCanScroll)) {
                AutoScroll();
                p = ClampClient(x, y);
            }
            const int dx = ToBitmapX(p.x) - ToBitmapX(LastPoint.x), dy = ToBitmapY(p.y) - ToBitmapY(LastPoint.y);
            MoveSelection(dx, dy, opt(iesoCutBorders));
            raise(view_->OnSelectionChanging);
        }
    }
    if (view_->SelectionMask()->Contains(ToBitmapX(p.x), ToBitmapY(p.y))) raise(view_->OnMouseInSel);
    LastPoint = p;
    SelectionBase = savedBase;
}

void TIESelectionTools::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
    if (b != mbLeft || !leftDown_) return;
    leftDown_ = false;
    lastShift_ = s;
    const TIESelectionBase savedBase = SelectionBase;
    SelectionBase = iesbClientArea;
    const TPoint p = ClampClient(x, y);
    const bool rectTool = tool(miSelect), ellipseTool = !rectTool && tool(miSelectCircle);
    const bool lassoTool = !rectTool && !ellipseTool && tool(miSelectLasso);
    bool unchanged = p == PressPoint && MovingSelection == -1;
    if (rectTool) unchanged = unchanged && SizingGrip == 0;
    if (ellipseTool) unchanged = unchanged && ShapeAspect != 0;
    const bool add = (s & ssShift) && AllowAddMode;
    bool changed = false;
    completed_.ClearPolygons();
    TIEMask* mask = view_->SelectionMask();
    if (rectTool || ellipseTool) {
        if (!unchanged) {
            if ((rectTool ? DrawingRect : DrawingEllipse) || SizingGrip != 0) {
                completed_ = store_;
                if (!(add || (s & ssCtrl))) mask->Clear();
                CommitSelection();
            }
            DrawingRect = DrawingEllipse = false;
            SizingGrip = 0;
            MovingSelection = -1;
            repaint();
            changed = true;
        } else if (rectTool) {
            if (view_->Selected && !opt(iesoDisableOneClickDeselect)) {
                Deselect();
                changed = true;
            }
        } else if (!opt(iesoDisableOneClickDeselect)) {
            Deselect();
        }
    } else if (lassoTool) {
        if (!unchanged) {
            if (DrawingLasso || SizingGrip != 0) {
                completed_ = store_;
                if (!add) mask->Clear();
                CommitSelection();
            }
            DrawingLasso = DrawingPolygon = false;
            SizingGrip = 0;
            MovingSelection = -1;
            repaint();
            changed = true;
        } else if (!opt(iesoDisableOneClickDeselect)) {
            Deselect();
        }
    }
    if (MovedRectangle) {
        mask->Clear();
        CommitSelection();
        MovedRectangle = false;
    }
    MovingSelection = -1;
    SizingGrip = 0;
    DrawingRect = DrawingEllipse = DrawingLasso = false;
    SelectionBase = savedBase;
    updateTimer();
    // Nothing looks at the selection after this: the handler may deselect or edit.
    if (changed) raise(view_->OnSelectionChange);
}

// ---- shapes ----

void TIESelectionTools::SelectRect(int x1, int y1, int x2, int y2, TShiftState s) {
    const bool add = (s & ssShift) && AllowAddMode, sub = !add && (s & ssCtrl);
    // A step that is zero-wide or zero-high on screen keeps the gesture's previous rectangle,
    // in every mode.
    if (x1 == x2 || y1 == y2) return;
    if ((add || sub) && store_.PointCount() != PressPolygonCount) store_.RemoveLastPolygon();
    int bx1 = ToBitmapX(x1), by1 = ToBitmapY(y1), bx2 = ToBitmapX(x2), by2 = ToBitmapY(y2);
    view_->Selected = true;
    if (add) store_.NewPolygon(AddValue);
    else if (sub) store_.NewPolygon(0);
    else {
        store_.ClearPolygons();
        view_->SelectionMask()->Clear();
        store_.NewPolygon(AddValue);
    }
    bool square = false;
    if (s & ssAlt) {
        if (ShapeAspect < 0) square = true;
    }
    if (ShapeAspect > 0) by2 = by1 + static_cast<int>(std::lround(ShapeAspect * (bx2 - bx1)));
    for (const TPoint& q : RectangleVertices(bx1, by1, bx2, by2, pictureW(), pictureH(), square))
        store_.AddPoint(q.x, q.y);
    store_.Visible = true;
    if (store_.IsRectangle()) store_.ShapeKind = 1;
    repaint();
}

void TIESelectionTools::SelectEllipse(int x2, int y2, TShiftState s) {
    AutoScroll();
    const TPoint p2 = ClampClient(x2, y2);
    const bool add = (s & ssShift) && AllowAddMode, sub = !add && (s & ssCtrl);
    if (add || sub) {
        if (store_.PointCount() != PressPolygonCount) store_.RemoveLastPolygon();
        store_.NewPolygon(add ? AddValue : 0);
    } else {
        store_.ClearPolygons();
        store_.NewPolygon(AddValue);
    }
    int rx = std::abs(PressPoint.x - p2.x), ry = std::abs(PressPoint.y - p2.y);
    if ((s & ssAlt) && ShapeAspect < 0) rx = ry = std::max(rx, ry);
    const double zoom = view_->Zoom();
    const int brx = static_cast<int>(std::trunc(rx * 100.0 / zoom));
    const int bry = static_cast<int>(std::trunc(ry * 100.0 / zoom));
    const int cx = ToBitmapX(PressPoint.x), cy = ToBitmapY(PressPoint.y);
    const bool wasEmpty = store_.IsEmpty();
    std::vector<TPoint> v;
    AppendEllipseVertices(v, cx, cy, brx, bry, pictureW(), pictureH());
    for (const TPoint& q : v) store_.AddPoint(q.x, q.y);
    if (wasEmpty) store_.ShapeKind = 2;
    view_->Selected = true;
    store_.Visible = true;
    repaint();
    raise(view_->OnSelectionChanging);
}

bool TIESelectionTools::SelectPolygon(const std::vector<TPoint>& polygon, int shapeKind) {
    store_.ClearPolygons();
    view_->SelectionMask()->Clear();
    store_.NewPolygon(AddValue);
    for (const TPoint& q : polygon) store_.AddPoint(q.x, q.y);
    store_.ShapeKind = shapeKind;
    view_->Selected = true;
    store_.Visible = true;
    CommitSelection();
    repaint();
    updateTimer();
    return view_->Selected;
}

bool TIESelectionTools::SelectPolygons(const std::vector<std::vector<TPoint>>& polygons) {
    store_.ClearPolygons();
    view_->SelectionMask()->Clear();
    for (const auto& polygon : polygons) {
        if (polygon.empty()) continue;
        store_.NewPolygon(1);
        for (const TPoint& q : polygon) store_.AddPoint(q.x, q.y);
    }
    store_.ShapeKind = polygons.size() == 1 ? store_.ShapeKind : 0;
    view_->Selected = !store_.IsEmpty();
    store_.Visible = view_->Selected;
    if (view_->Selected) CommitSelection();
    repaint();
    updateTimer();
    return view_->Selected;
}

void TIESelectionTools::CommitSelection() {
    TIEMask* mask = view_->SelectionMask();
    if (mask->Width() != pictureW() || mask->Height() != pictureH()) mask->SetSize(pictureW(), pictureH(), 1);
    store_.EnsureValues(AddValue);
    mask->FillPolygons(-1, store_.PolygonValues(), store_.PointCount(), store_.Points());
    if (mask->IsEmpty()) {
        view_->Selected = false;
        store_.ClearPolygons();
        store_.Visible = false;  // nothing left to outline or animate
    }
}

void TIESelectionTools::Deselect() {
    if (view_->Selected) {
        view_->Selected = false;
        store_.Visible = false;
        repaint();
    }
    store_.ClearPolygons();
    store_.Visible = false;
    view_->SelectionMask()->Clear();
    DrawingPolygon = DrawingLasso = DrawingRect = DrawingEllipse = false;
    SizingGrip = 0;
    MovingSelection = -1;
    MovedRectangle = false;
    view_->RestoreCursor();
    repaint();
    updateTimer();
}

// ---- sizing and moving ----

int TIESelectionTools::ResizeSelection(int grip, int x, int y, bool keepAspect) {
    if (store_.IsEmpty()) return grip;
    const int w = pictureW(), h = pictureH();
    const int c = ToBitmapX(x), r = ToBitmapY(y);
    const int ox1 = store_.BoxX1(), oy1 = store_.BoxY1(), ox2 = store_.BoxX2(), oy2 = store_.BoxY2();
    int l = ox1, t = oy1, rr = ox2, b = oy2;
    // Horizontal side.
    if (movesLeft(grip)) {
        if (c > rr) {  // crossed the right side: the grip becomes its mirror
            grip = mirrorH(grip);
            l = rr;
            rr = c + 1;
        } else {
            l = c == rr ? rr - 1 : c;
        }
    } else if (movesRight(grip)) {
        const int nr = c + 1;
        if (nr < l) {
            grip = mirrorH(grip);
            rr = l;
            l = c;
        } else {
            rr = nr == l ? l + 1 : nr;
        }
    }
    // Vertical side.
    if (movesTop(grip)) {
        if (r > b) {
            grip = mirrorV(grip);
            t = b;
            b = r + 1;
        } else {
            t = r == b ? b - 1 : r;
        }
    } else if (movesBottom(grip)) {
        const int nb = r + 1;
        if (nb < t) {
            grip = mirrorV(grip);
            b = t;
            t = r;
        } else {
            b = nb == t ? t + 1 : nb;
        }
    }
    if (keepAspect) {
        // height / width of the press box (or the fixed proportion).
        const double pw = PressBoxX2 - PressBoxX1, ph = PressBoxY2 - PressBoxY1;
        const double ratio = ShapeAspect > 0 ? ShapeAspect : (pw > 0 && ph > 0 ? ph / pw : 1.0);
        const bool heightLeads = grip == 7 || grip == 8;
        int bw = rr - l, bh = b - t;
        if (heightLeads) bw = std::max(1, static_cast<int>(std::lround(bh / ratio)));
        else bh = std::max(1, static_cast<int>(std::lround(bw * ratio)));
        // Room on the moving sides (the others stay where they are).
        const bool growsLeft = movesLeft(grip), growsUp = movesTop(grip);
        const int roomW = growsLeft ? rr : w - l, roomH = growsUp ? b : h - t;
        if (bw > roomW) {
            bw = std::max(roomW, 1);
            bh = std::max(1, static_cast<int>(std::lround(bw * ratio)));
        }
        if (bh > roomH) {
            bh = std::max(roomH, 1);
            bw = std::max(1, static_cast<int>(std::lround(bh / ratio)));
        }
        if (growsLeft) l = rr - bw;
        else rr = l + bw;
        if (growsUp) t = b - bh;
        else b = t + bh;
    }
    l = std::clamp(l, 0, w);
    rr = std::clamp(rr, 0, w);
    t = std::clamp(t, 0, h);
    b = std::clamp(b, 0, h);
    if (store_.IsRectangle()) {
        const int v = store_.PolygonValue(0);
        store_.ClearPolygons();
        store_.NewPolygon(v);
        store_.AddPoint(l, t);
        store_.AddPoint(rr, t);
        store_.AddPoint(rr, b);
        store_.AddPoint(l, b);
        store_.ShapeKind = 1;
    } else if (store_.ShapeKind == 2) {
        const int v = store_.PolygonValue(0);
        store_.ClearPolygons();
        store_.NewPolygon(v);
        std::vector<TPoint> e;
        AppendEllipseVertices(e, (l + rr) / 2, (t + b) / 2, (rr - l) / 2, (b - t) / 2, w, h);
        for (const TPoint& q : e) store_.AddPoint(q.x, q.y);
        store_.ShapeKind = 2;
    } else {
        std::vector<TPoint> pts = store_.PointList();
        ScaleVertices(pts, ox1, oy1, ox2, oy2, l, t, rr, b);
        for (int i = 0; i < static_cast<int>(pts.size()); ++i)
            if (pts[i].x != IESeparator) store_.SetPoint(i, std::clamp(pts[i].x, 0, w), std::clamp(pts[i].y, 0, h));
    }
    store_.Visible = true;
    repaint();
    return grip;
}

void TIESelectionTools::MoveSelection(int dx, int dy, bool cutBorders) {
    if (store_.IsEmpty()) return;
    const int w = pictureW(), h = pictureH();
    MovedRectangle = store_.IsRectangle();
    const int x1 = store_.BoxX1(), y1 = store_.BoxY1(), x2 = store_.BoxX2(), y2 = store_.BoxY2();
    if (!cutBorders) {
        dx = std::clamp(dx, -x1, std::max(w - x2, -x1));
        dy = std::clamp(dy, -y1, std::max(h - y2, -y1));
    } else {
        // Keep at least a sliver of the box inside the picture.
        dx = std::clamp(dx, 1 - x2, std::max(w - 1 - x1, 1 - x2));
        dy = std::clamp(dy, 1 - y2, std::max(h - 1 - y1, 1 - y2));
    }
    TIEMask* mask = view_->SelectionMask();
    if (MovedRectangle) mask->Clear();
    else mask->Translate(dx, dy, cutBorders);
    if (dx == 0 && dy == 0) return;
    store_.Offset(dx, dy, w, h);
    store_.Visible = true;
    repaint();
}

// ---- keyboard and cursors ----

void TIESelectionTools::keyCursor(TShiftState s) {
    const int shown = view_->ShownCursor();
    if ((s & ssShift) && AllowAddMode) {
        if (shown == crIECrossSightPlus) view_->ShowCursor(crIECrossSightPlusAdd);
    } else if ((s & ssCtrl) && shown == crIECrossSightPlus) {
        view_->ShowCursor(crIECrossSightPlusSub);
    }
}

void TIESelectionTools::KeyDown(int& key, TShiftState s) {
    if (key == ieKeyShift) s |= ssShift;
    if (key == ieKeyControl) s |= ssCtrl;
    if (!leftDown_) keyCursor(s);
    if (key != ieKeyLeft && key != ieKeyRight && key != ieKeyUp && key != ieKeyDown) return;
    if (!opt(iesoAllowMoveByKeyboard) || pictureW() <= 0) return;
    const int step = (s & ssShift) ? 10 : 1;
    const int dx = key == ieKeyLeft ? -step : key == ieKeyRight ? step : 0;
    const int dy = key == ieKeyUp ? -step : key == ieKeyDown ? step : 0;
    if (view_->Selected) {
        if (!(s & ssCtrl)) {
            MoveSelection(dx, dy, opt(iesoCutBorders));
            CommitSelection();
        } else if (!store_.IsEmpty()) {
            view_->SelectionMask()->Clear();
            // The bottom-right corner's last screen pixel, moved by the step.
            const int gx = view_->XBmp2Scr(store_.BoxX2()) - 1 + dx, gy = view_->YBmp2Scr(store_.BoxY2()) - 1 + dy;
            const TPoint p = ClampClient(gx, gy);
            PressBoxX1 = store_.BoxX1();
            PressBoxY1 = store_.BoxY1();
            PressBoxX2 = store_.BoxX2();
            PressBoxY2 = store_.BoxY2();
            ResizeSelection(3, p.x, p.y, false);
        }
        repaint();
        updateTimer();
    } else {
        view_->SetViewXY(view_->ViewX() + dx, view_->ViewY() + dy);
        repaint();
    }
}

void TIESelectionTools::KeyUp(int& key, TShiftState s) {
    if (key == ieKeyShift) s &= ~ssShift;
    if (key == ieKeyControl) s &= ~ssCtrl;
    const int shown = view_->ShownCursor();
    if ((!(s & ssShift) && shown == crIECrossSightPlusAdd) || (!(s & ssCtrl) && shown == crIECrossSightPlusSub))
        view_->RestoreCursor();
}

int TIESelectionTools::CursorAt(int x, int y) {
    if (DrawingPolygon || leftDown_) return 0;
    if (pictureW() <= 0 || pictureH() <= 0) return 0;
    const TShiftState s = lastShift_;
    const TPoint p = ClampClient(x, y);
    if (!(s & ssShift)) {
        switch (GripAt(p.x, p.y)) {
            case 2:
            case 4: return crIESizeNESW;
            case 5:
            case 6: return crIESizeWE;
            case 7:
            case 8: return crIESizeNS;
            case 1:
            case 3: return crIESizeNWSE;
            default: break;
        }
    }
    if (canMoveAt(p, s)) return crIEMove;
    // A feedback cursor left behind (size, move, add, subtract) counts as the tool's own one.
    int shown = view_->ShownCursor();
    if (isFeedbackCursor(shown)) shown = view_->Cursor();
    if ((s & ssShift) && AllowAddMode) return shown == crIECrossSightPlus ? crIECrossSightPlusAdd : shown;
    if (s & ssCtrl) return shown == crIECrossSightPlus ? crIECrossSightPlusSub : shown;
    return view_->Cursor();
}

// ---- drawing ----

void TIESelectionTools::updateTimer() {
    const bool want = opt(iesoAnimated) && store_.Visible;
    if (want) {
        if (!view_->AnimationRunning() || view_->AnimationInterval() != timerInterval_)
            view_->StartAnimation(timerInterval_);
    } else if (view_->AnimationRunning()) {
        view_->StopAnimation();
    }
}

void TIESelectionTools::drawGrips(TIECanvas& c) {
    std::vector<TPoint> centres;
    const double l = view_->XBmp2Scr(store_.BoxX1()), r = view_->XBmp2Scr(store_.BoxX2());
    const double t = view_->YBmp2Scr(store_.BoxY1()), b = view_->YBmp2Scr(store_.BoxY2());
    if (store_.IsRectangle())
        for (int i = 0; i < 4; ++i)
            centres.push_back({view_->XBmp2Scr(store_.Points()[i].x), view_->YBmp2Scr(store_.Points()[i].y)});
    const int mx = static_cast<int>((l + r) / 2), my = static_cast<int>((t + b) / 2);
    centres.push_back({mx, static_cast<int>(t)});
    centres.push_back({mx, static_cast<int>(b)});
    centres.push_back({static_cast<int>(l), my});
    centres.push_back({static_cast<int>(r), my});
    const int rad = GripSize;
    const int lim = rad * rad + rad;  // (r + 1/2)^2 rounded down
    auto inside = [&](int dx, int dy) { return dx * dx + dy * dy <= lim; };
    for (const TPoint& g : centres) {
        for (int dy = -rad; dy <= rad; ++dy)
            for (int dx = -rad; dx <= rad; ++dx) {
                if (!inside(dx, dy)) continue;
                const bool edge = !inside(dx - 1, dy) || !inside(dx + 1, dy) || !inside(dx, dy - 1) || !inside(dx, dy + 1);
                c.Plot(g.x + dx, g.y + dy, edge ? gripPen : gripBrush);
            }
    }
}

void TIESelectionTools::drawMaskOutline(TIECanvas& c) {
    TIEMask* mask = view_->SelectionMask();
    const TRect pic = view_->PictureScreenRect();
    const int vl = std::max({pic.Left, 0}), vt = std::max(pic.Top, 0);
    const int vr = std::min({pic.Right, view_->ClientWidth() > 0 ? view_->ClientWidth() : c.width, c.width});
    const int vb = std::min({pic.Bottom, view_->ClientHeight() > 0 ? view_->ClientHeight() : c.height, c.height});
    const int w = pictureW(), h = pictureH();
    if (vr <= vl || vb <= vt || w <= 0 || h <= 0) return;
    colTable_.resize(vr - vl);
    rowTable_.resize(vb - vt);
    for (int x = vl; x < vr; ++x) colTable_[x - vl] = std::clamp(view_->XScr2Bmp(x), 0, w - 1);
    for (int y = vt; y < vb; ++y) rowTable_[y - vt] = std::clamp(view_->YScr2Bmp(y), 0, h - 1);
    TIEMaskDisplay d;
    d.ScreenX = vl;
    d.ScreenY = vt;
    d.Cols = colTable_.data();
    d.NumCols = vr - vl;
    d.Rows = rowTable_.data();
    d.NumRows = vb - vt;
    const auto t0 = std::chrono::steady_clock::now();
    mask->TraceOutline(c, d, store_.DashColor1, store_.DashColor2, AnimationPhase);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    timerInterval_ = std::max(210, static_cast<int>(std::trunc(ms * 100 / 20)));
}

void TIESelectionTools::DrawSelection(TIECanvas& canvas) {
    const bool fromTimer = view_->TakeAnimationTick();
    syncOptions();
    if (store_.Visible) {
        const bool busy = gestureInProgress();
        if (fromTimer && store_.Animated && !busy) {
            store_.DashPhase = store_.DashPhase >= 9 ? 0 : store_.DashPhase + 1;
            ++AnimationPhase;
        }
        if (canvas.bits && canvas.width > 0 && canvas.height > 0 && !autoScrolling_) {
            if (store_.Sizeable && !busy && HasGrips()) drawGrips(canvas);
            TIEMask* mask = view_->SelectionMask();
            if (mask->IsEmpty() || busy || MovedRectangle) {
                screenPts_.resize(store_.PointCount());
                const TPoint* p = store_.Points();
                for (int i = 0; i < store_.PointCount(); ++i)
                    screenPts_[i] = p[i].x == IESeparator ? p[i] : TPoint{view_->XBmp2Scr(p[i].x), view_->YBmp2Scr(p[i].y)};
                store_.DrawOutline(canvas, screenPts_, store_.IsRectangle(), DrawingPolygon);
            } else {
                drawMaskOutline(canvas);
            }
        }
    }
    updateTimer();
}
