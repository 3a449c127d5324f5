// TIEViewBase: the image view's model without any toolkit. It owns the picture, the selection
// mask, the processing object, the I/O object's slot and the interactions, and keeps the zoom
// and scroll position. The Qt widget (core/widget) paints it and forwards input to it; the
// command-line tool, tests and benchmarks use it headless through the same code paths.
#pragma once

#include <memory>
#include <vector>

#include "core/changed_area.h"
#include "core/ie_bitmap.h"
#include "core/ie_mask.h"
#include "core/ie_object.h"
#include "core/view_types.h"

class TIEProc;
class TIEViewBase;
class TIERetouchToolInteraction;
class TIESelectionTools;

// Base of every view interaction (the brush family derives from it). Coordinates are client
// coordinates of the view; the interaction converts them with the view's conversion.
class TIEUserInteraction : public TObject {
public:
    explicit TIEUserInteraction(TIEViewBase* owner) : Parent(owner) {}
    virtual void SetEnabled(bool v) { Enabled = v; }
    bool IsEnabled() const { return Enabled; }
    virtual bool MouseDown(TMouseButton, TShiftState, int /*x*/, int /*y*/) { return false; }
    virtual bool MouseMove(TShiftState, int /*x*/, int /*y*/, bool /*captured*/) { return false; }
    virtual bool MouseUp(TMouseButton, TShiftState, int /*x*/, int /*y*/) { return false; }
    virtual void MouseLeave() {}
    // pressed = false for a key release; may set key to 0 to swallow it.
    virtual void KeyDown(int& /*key*/, TShiftState, bool /*pressed*/) {}
    virtual void DrawPreview(TIECanvas&) {}
    virtual bool StrokeInProgress() const { return false; }
    // The picture changed by another operation.
    virtual void ImageChanged() {
        if (!Busy) AbortStroke();
    }
    virtual void Cancel() {}
    virtual void AbortStroke() {}
    // Cursor identifier to show at client point (x, y), or 0 for "no opinion".
    virtual int CursorAt(int /*x*/, int /*y*/) { return 0; }

    TIEViewBase* Parent;
    bool Enabled = false;
    bool Busy = false;
};

// Phases of a view interaction, reported through the view's OnUserInteraction.
enum TIEUserInteractionEvent { ieiRetouchStart, ieiRetouching, ieiRetouchEnd, ieiRetouchCanceled };
using TIEUserInteractionEventHandler = std::function<void(TObject* Sender, TIEUserInteractionEvent Event)>;
// Layer options of the view (bit n for ordinal n).
enum TIELayerOptionsItem { loAutoUndoChangesByUser };
using TIELayerOptions = uint32_t;
using TIEZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
using TIEKeyEvent = std::function<void(TObject* Sender, int& Key, TShiftState Shift)>;
// A left-button press and release that did not move (client coordinates of the press).
using TIEClickEvent = std::function<void(TObject* Sender, int X, int Y, TShiftState Shift)>;

class TIEViewBase : public TObject {
public:
    TIEViewBase();
    ~TIEViewBase() override;

    // --- picture and selection ---
    TIEBitmap* IEBitmap() { return bitmap_.get(); }
    TIEMask* SelectionMask() { return &mask_; }
    bool Selected = false;
    // True without a picture buffer, or when both sides are below 2 pixels.
    bool IsEmpty() const;
    // Makes the picture 1 x 1 in the background colour, stops animation, repaints, OnImageChange.
    void Blank();
    // After an edit, undo/redo or load: resize the mask, tell the interactions (unless the change
    // came from `source`), repaint, raise OnImageChange. `kind` is 2 for undo/redo restores.
    void NotifyImageChanged(int kind = 0, TIEUserInteraction* source = nullptr);
    void Deselect();

    // --- what edits changed since the last load ---
    // An edit records the area it wrote (MarkChanged) before it notifies. An image change that
    // arrives without such a record counts as a change of the whole picture, so a path that does
    // not say what it changed can never pass for "unchanged".
    void MarkChanged(const TRect& r);
    // The coming notification brings back a picture of the history (undo, redo) whose record of
    // changes is `record` (nullptr: not known, so everything), unless the history is older than
    // the last load.
    void MarkRestored(const TIEChangedArea* record);
    // At a successful load: the picture is the file's again.
    void ResetChanges();
    const TIEChangedArea& ChangesSinceLoad() const { return changes_; }

    // --- owned objects ---
    TIEProc* Proc();                       // created on first use
    std::unique_ptr<TObject>& IOSlot() { return io_; }  // filled by the I/O library on first use
    TIERetouchToolInteraction* RetouchTool();
    TIESelectionTools* SelectionTools();
    std::vector<TIEUserInteraction*> Interactions();

    // --- interaction and options ---
    TIEMouseInteract MouseInteractGeneral() const { return mouseInteract_; }
    void SetMouseInteractGeneral(TIEMouseInteract v);
    TIESelectionOptions SelectionOptions() const { return selectionOptions_; }
    void SetSelectionOptions(TIESelectionOptions v);
    // The tool's own cursor (the value last given to SetCursor).
    int Cursor() const { return cursor_; }
    void SetCursor(int id);
    // The cursor actually shown: the tool's own one, or a temporary feedback cursor (move, size,
    // add, subtract) that ShowCursor sets and RestoreCursor takes back.
    int ShownCursor() const { return shownCursor_; }
    void ShowCursor(int id);
    void RestoreCursor() { ShowCursor(cursor_); }
    // Zone cursor of brush-like interactions: an outline of width x height picture pixels
    // (scaled by the zoom) around the mouse position; drawn by the widget into the back buffer.
    void SetZoneCursor(bool on, int width = 0, int height = 0, bool ellipse = true);
    bool ZoneCursorOn() const { return zoneOn_; }
    int ZoneCursorWidth() const { return zoneW_; }
    int ZoneCursorHeight() const { return zoneH_; }
    bool ZoneCursorEllipse() const { return zoneEllipse_; }
    // Last mouse position in client coordinates, and whether the mouse is over the view.
    int MouseX() const { return mouseX_; }
    int MouseY() const { return mouseY_; }
    bool MouseInside() const { return mouseInside_; }

    // --- zoom and scroll ---
    // Largest zoom the view takes (percent). At 6400 % one picture pixel is a 64 x 64 block;
    // beyond that nothing more can be seen and the scroll range would leave int territory for
    // big pictures. Requests above it are clamped.
    static constexpr double MaxZoom = 6400;
    double Zoom() const { return zoom_; }
    void SetZoom(double z);  // set-zoom rule, about the centre of the view
    void ZoomIn();
    void ZoomOut();
    double FitZoom() const;
    double NextZoom(bool zoomIn) const;
    void MouseWheel(int notches);  // positive: forward (away from the user)
    // Size of the client area in screen pixels (set by the widget; headless views set it too).
    void SetClientSize(int w, int h);
    int ClientWidth() const { return clientW_; }
    int ClientHeight() const { return clientH_; }
    // Scroll position: picture pixel shown at the left/top of the client area times zoom.
    int ViewX() const { return viewX_; }
    int ViewY() const { return viewY_; }
    void SetViewXY(int x, int y);
    // Screen rectangle of the picture (right/bottom just past the last pixel).
    TRect PictureScreenRect() const;
    // Conversions between client and bitmap coordinates (not clamped).
    double XScr2BmpF(int x) const;
    double YScr2BmpF(int y) const;
    int XScr2Bmp(int x) const;
    int YScr2Bmp(int y) const;
    int XBmp2Scr(int x) const;
    int YBmp2Scr(int y) const;

    // --- input, forwarded by the widget (client coordinates) ---
    void MouseDown(TMouseButton b, TShiftState s, int x, int y);
    void MouseMove(TShiftState s, int x, int y);
    void MouseUp(TMouseButton b, TShiftState s, int x, int y);
    void KeyDown(int& key, TShiftState s);
    void KeyUp(int& key, TShiftState s);
    void MouseLeave();
    // Draws interaction previews and the selection outline over the painted picture.
    void PaintOverlays(TIECanvas& canvas);
    bool HasCapture() const { return capture_ != 0; }

    // --- animation (the selection outline's marching ants) ---
    // Starts or stops the host's animation timer; a no-op headless.
    void StartAnimation(int intervalMs);
    void StopAnimation();
    bool AnimationRunning() const { return animRunning_; }
    int AnimationInterval() const { return animInterval_; }
    // Called by the host's timer at each tick: marks the next overlay drawing as timer-driven
    // and asks for a repaint. Headless callers may follow it with PaintOverlays themselves.
    void AnimationTick();
    // True once after a tick, for the drawing that the tick caused (the caller is the timer).
    bool TakeAnimationTick() {
        const bool t = animTick_;
        animTick_ = false;
        return t;
    }
    // The host has placed the view in a window and it is visible (set by the widget).
    bool HostVisible = false;

    // Background colour (0xRRGGBB) used by Blank and the chessboard.
    uint32_t Background = 0xF0F0F0;

    // --- events ---
    TNotifyEvent OnImageChange;
    TNotifyEvent OnSelectionChange;
    TNotifyEvent OnBeforeSelectionChange;
    TNotifyEvent OnSelectionChanging;
    TNotifyEvent OnMouseInSel;
    TIEZoomEvent OnZoomIn;
    TIEZoomEvent OnZoomOut;
    TIEKeyEvent OnKeyDown;
    // Raised after the release of a left-button click: the pointer stayed within ClickSlop client
    // pixels of the press on both axes. The tools have handled the release before; while they do,
    // ReleaseIsClick tells that the release ends such a click.
    TIEClickEvent OnClick;
    int ClickSlop = 3;
    bool ReleaseIsClick = false;
    TNotifyEvent OnViewChange;  // zoom or scroll changed (zoom label, scroll bars)
    TIEUserInteractionEventHandler OnUserInteraction;  // brush phases (start, painting, end, cancelled)
    // Interactions show their own cursors (the brush its zone cursor) while this is on.
    bool AutoCursors = true;
    // Esc pressed over the view cancels the running interaction (an unfinished brush stroke).
    bool EscCancelsInteraction = true;
    // Edits made with the mouse save an undo step first when this holds loAutoUndoChangesByUser.
    TIELayerOptions LayerOptions = 1u << loAutoUndoChangesByUser;

    // --- hooks for the host widget (empty when headless) ---
    std::function<void()> RequestRepaint;
    // Repaint of part of the client area (client coordinates, right/bottom exclusive); hosts that
    // leave it empty get RequestRepaint instead.
    std::function<void(const TRect&)> RequestRepaintRect;
    std::function<void()> RequestFocus;
    std::function<void(int id)> CursorChanged;
    std::function<void(bool run, int intervalMs)> AnimationTimer;
    // Zoom or scroll position changed (the host updates its scroll bars); raised with OnViewChange.
    std::function<void()> ScrollChanged;
    // Pixel colour of the view's background for painting (0xRRGGBB); two shades of it make the
    // chessboard around the picture.
    static void ChessboardColors(uint32_t background, uint32_t& light, uint32_t& dark);

private:
    void viewChanged();
    bool nearPress(int x, int y) const;
    std::unique_ptr<TIEBitmap> bitmap_;
    TIEMask mask_;
    std::unique_ptr<TIEProc> proc_;
    std::unique_ptr<TObject> io_;
    std::unique_ptr<TIERetouchToolInteraction> retouch_;
    std::unique_ptr<TIESelectionTools> selection_;
    TIEMouseInteract mouseInteract_ = MI(miSelect);
    TIESelectionOptions selectionOptions_ = 0;
    int cursor_ = crIECrossSightPlus;
    int shownCursor_ = crIECrossSightPlus;
    bool zoneOn_ = false, zoneEllipse_ = true;
    int zoneW_ = 0, zoneH_ = 0;
    int mouseX_ = -1, mouseY_ = -1;
    bool mouseInside_ = false;
    bool animRunning_ = false, animTick_ = false;
    int animInterval_ = 210;
    double zoom_ = 100;
    int clientW_ = 0, clientH_ = 0;
    int viewX_ = 0, viewY_ = 0;
    uint32_t capture_ = 0;  // bit per held mouse button
    int pressX_ = 0, pressY_ = 0;
    bool clickCandidate_ = false;  // the left button went down and the pointer has stayed near
    TIEChangedArea changes_;
    bool changeRecorded_ = false;    // the next notification's change is in changes_ already
    bool historyBeforeLoad_ = false; // the history held steps when the picture was loaded
};
