#include "core/view_base.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/selection_tools.h"

TIEViewBase::TIEViewBase() : bitmap_(std::make_unique<TIEBitmap>()) {
    mask_.SetSize(0, 0, 1);
    selectionOptions_ = SO(iesoAnimated) | SO(iesoSizeable) | SO(iesoMoveable) | SO(iesoCanScroll) |
                        SO(iesoDisableOneClickDeselect) | SO(iesoAllowMoveByKeyboard) | SO(iesoCircleSizeable);
    retouch_ = std::make_unique<TIERetouchToolInteraction>(this);
    selection_ = std::make_unique<TIESelectionTools>(this);
}

TIEViewBase::~TIEViewBase() = default;

bool TIEViewBase::IsEmpty() const {
    return !bitmap_ || !bitmap_->IsAllocated() || (bitmap_->Width() < 2 && bitmap_->Height() < 2);
}

void TIEViewBase::Blank() {
    if (!bitmap_->Allocate(1, 1, ie24RGB)) throw EIEException("Unable to allocate bitmap");
    bitmap_->RemoveAlphaChannel();
    bitmap_->Fill(Background);
    StopAnimation();
    NotifyImageChanged();
}

void TIEViewBase::MarkChanged(const TRect& r) {
    changes_.Add(r, bitmap_->Width(), bitmap_->Height());
    changeRecorded_ = true;
}

void TIEViewBase::MarkRestored(const TIEChangedArea* record) {
    if (historyBeforeLoad_ || !record)
        changes_.AddAll();
    else
        changes_ = *record;
    changeRecorded_ = true;
}

void TIEViewBase::ResetChanges() {
    changes_.Clear();
    // The loaded picture hides nothing yet.
    if (proc_) proc_->SetHiddenRecord(nullptr);
    changeRecorded_ = false;
    historyBeforeLoad_ = proc_ && (proc_->CanUndo() || proc_->CanRedo());
}

void TIEViewBase::NotifyImageChanged(int kind, TIEUserInteraction* source) {
    // Kind 2 closes a history step, whose restore recorded its picture's changes.
    if (kind != 2 && !changeRecorded_) changes_.AddAll();
    changeRecorded_ = false;
    const int w = bitmap_->Width(), h = bitmap_->Height();
    if (mask_.Width() != w || mask_.Height() != h) {
        if (Selected) {
            mask_.Resize(w, h);
            mask_.RecomputeBounds();
        } else {
            mask_.SetSize(w, h, mask_.BitsPerPixel());
        }
    }
    for (TIEUserInteraction* i : Interactions())
        if (i != source) i->ImageChanged();
    const int oldX = viewX_, oldY = viewY_;
    SetViewXY(viewX_, viewY_);
    // A new picture size changes the scroll range even when the position stays where it was.
    if (oldX == viewX_ && oldY == viewY_) viewChanged();
    if (RequestRepaint) RequestRepaint();
    Raise(OnImageChange, this);
}

void TIEViewBase::Deselect() { selection_->Deselect(); }

TIEProc* TIEViewBase::Proc() {
    if (!proc_) proc_ = std::make_unique<TIEProc>(this);
    return proc_.get();
}

TIERetouchToolInteraction* TIEViewBase::RetouchTool() { return retouch_.get(); }
TIESelectionTools* TIEViewBase::SelectionTools() { return selection_.get(); }

std::vector<TIEUserInteraction*> TIEViewBase::Interactions() { return {retouch_.get()}; }

void TIEViewBase::SetMouseInteractGeneral(TIEMouseInteract v) {
    if (v == mouseInteract_) return;
    if (retouch_->IsEnabled()) retouch_->Cancel();
    mouseInteract_ = v;
    retouch_->SetEnabled((v & MI(miRetouchTool)) != 0);
    if (v & (MI(miRetouchTool) | MI(miCropTool) | MI(miBrushTool) | MI(miCloneTool) | MI(miRotateTool))) Deselect();
    if (RequestRepaint) RequestRepaint();
}

void TIEViewBase::SetSelectionOptions(TIESelectionOptions v) {
    selectionOptions_ = v;
    if (RequestRepaint) RequestRepaint();
}

void TIEViewBase::SetCursor(int id) {
    cursor_ = id;
    ShowCursor(id);
}

void TIEViewBase::ShowCursor(int id) {
    if (id == shownCursor_) return;
    shownCursor_ = id;
    if (CursorChanged) CursorChanged(id);
}

void TIEViewBase::SetZoneCursor(bool on, int width, int height, bool ellipse) {
    if (on == zoneOn_ && (!on || (width == zoneW_ && height == zoneH_ && ellipse == zoneEllipse_))) return;
    zoneOn_ = on;
    zoneW_ = std::max(width, 0);
    zoneH_ = std::max(height, 0);
    zoneEllipse_ = ellipse;
    if (CursorChanged) CursorChanged(shownCursor_);
    if (RequestRepaint) RequestRepaint();
}

void TIEViewBase::StartAnimation(int intervalMs) {
    animInterval_ = std::max(intervalMs, 1);
    animRunning_ = true;
    if (AnimationTimer) AnimationTimer(true, animInterval_);
}

void TIEViewBase::StopAnimation() {
    const bool was = animRunning_;
    animRunning_ = false;
    if (was && AnimationTimer) AnimationTimer(false, animInterval_);
}

void TIEViewBase::AnimationTick() {
    animTick_ = true;
    if (RequestRepaint) RequestRepaint();
}

void TIEViewBase::ChessboardColors(uint32_t background, uint32_t& light, uint32_t& dark) {
    // The background itself and a shade of it darker by about a fifth.
    const uint32_t r = (background >> 16) & 255, g = (background >> 8) & 255, b = background & 255;
    light = background & 0xFFFFFF;
    dark = ((r * 4 / 5) << 16) | ((g * 4 / 5) << 8) | (b * 4 / 5);
}

// ---- zoom and scroll ----

double TIEViewBase::FitZoom() const {
    const int w = IsEmpty() ? 0 : bitmap_->Width(), h = IsEmpty() ? 0 : bitmap_->Height();
    if (w == 0 || h == 0) return 0;
    return std::min(100.0 * clientW_ / w, 100.0 * clientH_ / h);
}

double TIEViewBase::NextZoom(bool zoomIn) const {
    const double z = zoom_, g = FitZoom();
    double e;
    int a;
    if (zoomIn) {
        e = z + 1;
        a = 25;
    } else {
        if (z < 6) return 1;
        e = z - 1;
        a = 0;
    }
    const int64_t t = static_cast<int64_t>(std::trunc(e));
    double r;
    if (e < 26) r = static_cast<double>((t / 5) * 5 + a / 5);
    else if (e < 300) r = static_cast<double>((t / 25) * 25 + a);
    else r = static_cast<double>((t / 100) * 100 + 4 * a);
    const int64_t tr = static_cast<int64_t>(std::trunc(r)), tz = static_cast<int64_t>(std::trunc(z));
    const int64_t tg = static_cast<int64_t>(std::trunc(g));
    if (g > 0 && g != z && tg != tz && g > static_cast<double>(std::min(tr, tz)) &&
        g < static_cast<double>(std::max(tr, tz)))
        return g;
    return r;
}

void TIEViewBase::viewChanged() {
    if (ScrollChanged) ScrollChanged();
    Raise(OnViewChange, this);
}

void TIEViewBase::ZoomIn() { SetZoom(NextZoom(true)); }
void TIEViewBase::ZoomOut() { SetZoom(NextZoom(false)); }

void TIEViewBase::SetZoom(double z) {
    if (!(z > 0)) return;  // also rejects NaN
    z = std::min(z, MaxZoom);
    if (z == zoom_) return;
    // Keep the picture point at the centre of the view where it is.
    const double cx = XScr2BmpF(clientW_ / 2), cy = YScr2BmpF(clientH_ / 2);
    zoom_ = z;
    const double s = zoom_ / 100.0;
    SetViewXY(static_cast<int>(std::lround(cx * s - clientW_ / 2.0)),
              static_cast<int>(std::lround(cy * s - clientH_ / 2.0)));
    viewChanged();
    if (RequestRepaint) RequestRepaint();
}

void TIEViewBase::MouseWheel(int notches) {
    for (int i = 0; i < std::abs(notches); ++i) {
        int step = static_cast<int>(std::nearbyint(8.0 * zoom_ / 100.0));
        step = std::max(step, 1);
        double nz = notches > 0 ? zoom_ - step : zoom_ + step;
        nz = std::min(nz, MaxZoom);  // at the upper limit a backward notch announces nothing
        if (nz > zoom_) {
            if (OnZoomIn) OnZoomIn(this, nz);
        } else if (nz < zoom_) {
            if (OnZoomOut) OnZoomOut(this, nz);
        }
        SetZoom(nz);
    }
}

void TIEViewBase::SetClientSize(int w, int h) {
    clientW_ = std::max(w, 0);
    clientH_ = std::max(h, 0);
    SetViewXY(viewX_, viewY_);
}

void TIEViewBase::SetViewXY(int x, int y) {
    const double s = zoom_ / 100.0;
    const int64_t zw = static_cast<int64_t>(std::llround(bitmap_->Width() * s));
    const int64_t zh = static_cast<int64_t>(std::llround(bitmap_->Height() * s));
    const int maxX = static_cast<int>(std::max<int64_t>(0, zw - clientW_));
    const int maxY = static_cast<int>(std::max<int64_t>(0, zh - clientH_));
    const int nx = std::clamp(x, 0, maxX), ny = std::clamp(y, 0, maxY);
    if (nx != viewX_ || ny != viewY_) {
        viewX_ = nx;
        viewY_ = ny;
        viewChanged();
    }
}

TRect TIEViewBase::PictureScreenRect() const {
    const double s = zoom_ / 100.0;
    const int zw = static_cast<int>(std::llround(bitmap_->Width() * s));
    const int zh = static_cast<int>(std::llround(bitmap_->Height() * s));
    TRect r;
    r.Left = zw < clientW_ ? (clientW_ - zw) / 2 : -viewX_;
    r.Top = zh < clientH_ ? (clientH_ - zh) / 2 : -viewY_;
    r.Right = r.Left + zw;
    r.Bottom = r.Top + zh;
    return r;
}

double TIEViewBase::XScr2BmpF(int x) const { return (x - PictureScreenRect().Left) * 100.0 / zoom_; }
double TIEViewBase::YScr2BmpF(int y) const { return (y - PictureScreenRect().Top) * 100.0 / zoom_; }
int TIEViewBase::XScr2Bmp(int x) const { return static_cast<int>(std::floor(XScr2BmpF(x))); }
int TIEViewBase::YScr2Bmp(int y) const { return static_cast<int>(std::floor(YScr2BmpF(y))); }
int TIEViewBase::XBmp2Scr(int x) const {
    return PictureScreenRect().Left + static_cast<int>(std::floor(x * zoom_ / 100.0));
}
int TIEViewBase::YBmp2Scr(int y) const {
    return PictureScreenRect().Top + static_cast<int>(std::floor(y * zoom_ / 100.0));
}

// ---- input ----

namespace {
uint32_t buttonBit(TMouseButton b) { return 1u << static_cast<unsigned>(b); }
constexpr TIEMouseInteract selectionTools = MI(miSelect) | MI(miSelectCircle) | MI(miSelectLasso);
}  // namespace

bool TIEViewBase::nearPress(int x, int y) const {
    // In 64 bits: positions far outside the view come from pointers held beyond the screen.
    return std::llabs(int64_t(x) - pressX_) <= ClickSlop && std::llabs(int64_t(y) - pressY_) <= ClickSlop;
}

void TIEViewBase::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
    if (b == mbLeft) {
        clickCandidate_ = !(capture_ & buttonBit(mbLeft)) && !(s & ssDouble);
        pressX_ = x;
        pressY_ = y;
    }
    capture_ |= buttonBit(b);
    mouseX_ = x;
    mouseY_ = y;
    mouseInside_ = true;
    if (RequestFocus) RequestFocus();
    for (TIEUserInteraction* i : Interactions())
        if (i->IsEnabled() && i->MouseDown(b, s, x, y)) return;
    if (mouseInteract_ & selectionTools) selection_->MouseDown(b, s, x, y);
}

void TIEViewBase::MouseMove(TShiftState s, int x, int y) {
    const bool zoneMoved = zoneOn_ && (x != mouseX_ || y != mouseY_ || !mouseInside_);
    if (clickCandidate_ && !nearPress(x, y)) clickCandidate_ = false;
    mouseX_ = x;
    mouseY_ = y;
    mouseInside_ = true;
    const bool captured = capture_ != 0;
    int cursor = 0;
    for (TIEUserInteraction* i : Interactions())
        if (i->IsEnabled()) {
            i->MouseMove(s, x, y, captured);
            if (!captured && !cursor) cursor = i->CursorAt(x, y);
        }
    if (mouseInteract_ & selectionTools) {
        selection_->MouseMove(s, x, y, captured);
        if (!captured && !cursor) cursor = selection_->CursorAt(x, y);
    }
    if (cursor) ShowCursor(cursor);
    if (zoneMoved && RequestRepaint) RequestRepaint();
}

void TIEViewBase::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
    mouseX_ = x;
    mouseY_ = y;
    const bool click = b == mbLeft && clickCandidate_ && (capture_ & buttonBit(mbLeft)) && nearPress(x, y);
    if (b == mbLeft) clickCandidate_ = false;
    ReleaseIsClick = click;
    for (TIEUserInteraction* i : Interactions())
        if (i->IsEnabled()) i->MouseUp(b, s, x, y);
    if (mouseInteract_ & selectionTools) selection_->MouseUp(b, s, x, y);
    ReleaseIsClick = false;
    capture_ &= ~buttonBit(b);
    if (click && OnClick) OnClick(this, pressX_, pressY_, s);
}

void TIEViewBase::MouseLeave() {
    mouseInside_ = false;
    for (TIEUserInteraction* i : Interactions())
        if (i->IsEnabled()) i->MouseLeave();
    if (zoneOn_ && RequestRepaint) RequestRepaint();
}

void TIEViewBase::KeyDown(int& key, TShiftState s) {
    for (TIEUserInteraction* i : Interactions())
        if (key && i->IsEnabled()) i->KeyDown(key, s, true);
    // The arrow keys follow the selection options in every mode: with the brush (the start-up
    // mode) and no selection they scroll the view as they do with the region tools.
    const bool arrow = key == ieKeyLeft || key == ieKeyRight || key == ieKeyUp || key == ieKeyDown;
    if (key && ((mouseInteract_ & selectionTools) || arrow)) selection_->KeyDown(key, s);
    if (key && OnKeyDown) OnKeyDown(this, key, s);
}

void TIEViewBase::KeyUp(int& key, TShiftState s) {
    for (TIEUserInteraction* i : Interactions())
        if (key && i->IsEnabled()) i->KeyDown(key, s, false);
    // The selection tools restore their cursor when Shift or Ctrl goes up (when they handle it).
    if (key && (mouseInteract_ & selectionTools))
        [&](auto* sel) {
            if constexpr (requires { sel->KeyUp(key, s); }) sel->KeyUp(key, s);
        }(selection_.get());
}

void TIEViewBase::PaintOverlays(TIECanvas& canvas) {
    for (TIEUserInteraction* i : Interactions())
        if (i->IsEnabled()) i->DrawPreview(canvas);
    selection_->DrawSelection(canvas);
}
