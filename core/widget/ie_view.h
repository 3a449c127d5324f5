// TIEView: the Qt widget of the image view. It is the view model (TIEViewBase) itself, so the
// shell, the I/O object and the processing object reach the picture the same way headless code
// does; this class only paints the visible part, scrolls, forwards input and shows cursors.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QCursor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <vector>

#include "core/view_base.h"

// Something drawn over the picture while it waits to be hidden: a proposal (a box, or the ellipse
// in it) or a shape the user drew to add to the proposals or to cut from them.
struct TIEProposalMark {
    TRect Box;                    // picture pixels, right and bottom exclusive
    std::vector<TPoint> Polygon;  // a drawn shape's vertices (separators between its polygons); empty for a proposal
    bool Ellipse = false;         // hidden under the ellipse inscribed in Box
    bool Removed = false;         // clicked away: drawn faintly, a click on it brings it back
    bool Cut = false;             // a drawn shape that cuts from what is hidden
    QColor Colour;
    QString Label;                // the kind's name, at the top-left corner
};

class TIEView : public QAbstractScrollArea, public TIEViewBase {
    Q_OBJECT
public:
    explicit TIEView(QWidget* parent = nullptr);
    ~TIEView() override;

    // The QCursor behind a cursor identifier of the view's set (unknown ids give the arrow).
    static QCursor CursorFor(int id);
    // Renders what a repaint shows (chessboard, picture, previews, selection outline, zone
    // cursor) into `target`, which becomes a Format_RGB32 image of the viewport's size in device
    // pixels.
    void RenderTo(QImage& target);
    // The view works in device pixels: its client coordinates, its zoom (100 % shows one picture
    // pixel on one pixel of the screen), the selection outline and the brush outline are all
    // measured in the screen's own pixels, so the picture is never resampled by the toolkit's
    // scaling and outlines sit exactly on the pixel edges they follow. The rest of the window
    // is laid out in the toolkit's logical pixels.
    double DevicePixelRatio() const;
    // The viewport's size in device pixels.
    QSize DeviceViewportSize() const;
    // A point in the viewport's logical coordinates, in device pixels (the device pixel under it).
    QPoint ToDevice(const QPointF& logical) const;
    // Gives the keyboard focus to the view when it can take it (enabled, visible, focusable).
    bool CanFocus() const;
    void FocusIfPossible();
    // The zoom at which the whole picture fits the view, taken on the area the view has without
    // scroll bars (at that zoom it needs none); 0 without a picture.
    double WholeFitZoom() const;
    // Proposal marks, drawn over the picture (and its selection) at every zoom until replaced.
    void SetProposalMarks(std::vector<TIEProposalMark> marks);
    const std::vector<TIEProposalMark>& ProposalMarks() const { return marks_; }
    // The on-screen rectangle of proposal mark i in device pixels: its box at the zoom, made at
    // least MinMarkSide logical pixels wide and high about its centre.
    QRect ProposalMarkRect(int i) const;
    // The proposal mark (not a drawn shape) under client point (x, y): the smallest one there,
    // so that a proposal inside a larger one can be reached; -1 when there is none.
    int ProposalMarkAt(int x, int y) const;
    static constexpr int MinMarkSide = 12;   // logical pixels
    static constexpr int MarkOutline = 2;    // logical pixels
    // Back buffer of the last repaint (for tests and screenshots).
    const QImage& BackBuffer() const { return buffer_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    bool viewportEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void updateScrollBars();
    void syncDeviceSize();
    void applyCursor();
    void paintPicture(QImage& img);
    void paintZoneCursor(QImage& img);
    void paintProposalMarks(QImage& img);

    QImage buffer_;
    QTimer animationTimer_;
    std::vector<TIEProposalMark> marks_;
    std::vector<int> columnMap_;  // source column per client column of the last repaint
    int wheelRemainder_ = 0;      // high-resolution wheels deliver fractions of a notch
    bool syncingScrollBars_ = false;
    double gripRatio_ = 1;  // device pixel ratio the selection grips were sized for
};
