// The selection tools in the Qt view: real mouse and key events on the widget at 100, 200 and
// 50 % zoom, and the outline as it appears in the rendered back buffer.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <cmath>

#include "core/selection_tools.h"
#include "core/widget/ie_view.h"
#include "qt_app.h"

namespace {

constexpr TIESelectionOptions kRegion = 17479;

class SelectionWidget : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        TestApp();
        view = std::make_unique<TIEView>();
        view->resize(320, 240);
        view->show();
        QApplication::processEvents();
        // Big enough to fill the viewport at every zoom of the tests: the picture starts at
        // the viewport's origin.
        ASSERT_TRUE(view->IEBitmap()->Allocate(1000, 800, ie24RGB));
        view->IEBitmap()->Fill(0x808080);
        view->NotifyImageChanged();
        view->SetZoom(GetParam());
        view->SetViewXY(0, 0);
        tool(miSelect);
        view->OnSelectionChange = [this](TObject*) {
            ++changes;
            selectedAtChange = view->Selected;
        };
        QApplication::processEvents();
    }
    void tool(TIEMouseInteractItems t) {
        view->SetSelectionOptions(t == miSelectLasso ? kRegion & ~SO(iesoDisableOneClickDeselect) : kRegion);
        view->SetCursor(t == miSelect ? crIECrossSightPlus : t == miSelectCircle ? crIECrossSight : crIELasso);
        view->SetMouseInteractGeneral(MI(t));
    }
    void send(QEvent::Type type, int x, int y, Qt::MouseButton b, Qt::MouseButtons held, Qt::KeyboardModifiers m) {
        QWidget* vp = view->viewport();
        const QPointF local(x, y);
        QMouseEvent e(type, local, vp->mapToGlobal(local), b, held, m);
        QApplication::sendEvent(vp, &e);
    }
    void press(int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier) {
        send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton, m);
    }
    void drag(int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier) {
        send(QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton, m);
    }
    void hover(int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier) {
        send(QEvent::MouseMove, x, y, Qt::NoButton, Qt::NoButton, m);
    }
    void release(int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier) {
        send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton, m);
    }
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier, bool down = true) {
        QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, k, m);
        QApplication::sendEvent(view.get(), &e);
    }
    // Bitmap column / row under a screen position inside the picture.
    int col(int x) const { return static_cast<int>(std::floor(x * 100.0 / GetParam())); }
    int row(int y) const { return static_cast<int>(std::floor(y * 100.0 / GetParam())); }
    bool selectsExactly(int x1, int y1, int x2, int y2) {
        TIEMask* m = view->SelectionMask();
        for (int y = 0; y < m->Height(); ++y)
            for (int x = 0; x < m->Width(); ++x)
                if (m->Contains(x, y) != (x >= x1 && x < x2 && y >= y1 && y < y2)) return false;
        return true;
    }
    QImage render() {
        QImage img;
        view->RenderTo(img);
        return img;
    }
    TIESelectionTools& tools() { return *view->SelectionTools(); }

    std::unique_ptr<TIEView> view;
    int changes = 0;
    bool selectedAtChange = false;
};

INSTANTIATE_TEST_SUITE_P(Zoom, SelectionWidget, ::testing::Values(100.0, 200.0, 50.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

TEST_P(SelectionWidget, RectangleFromPressToRelease) {
    ASSERT_EQ(view->PictureScreenRect().Left, 0);
    press(10, 20);
    drag(30, 40);
    drag(50, 60);
    EXPECT_EQ(changes, 0);
    release(50, 60);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(selectedAtChange);
    EXPECT_TRUE(selectsExactly(col(10), row(20), col(50), row(60)));
    const TIEMask* m = view->SelectionMask();
    EXPECT_EQ(m->X1, col(10));
    EXPECT_EQ(m->Y2, row(60) - 1);
}

TEST_P(SelectionWidget, AltSquareClickAndCtrl) {
    press(10, 20, Qt::AltModifier);
    drag(50, 40, Qt::AltModifier);
    release(50, 40, Qt::AltModifier);
    const int side = col(50) - col(10);
    EXPECT_TRUE(selectsExactly(col(10), row(20), col(50), row(20) + side));
    view->Deselect();

    changes = 0;
    press(70, 70);
    release(70, 70);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(view->Selected);

    press(10, 20, Qt::ControlModifier);
    drag(50, 60, Qt::ControlModifier);
    release(50, 60, Qt::ControlModifier);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(selectedAtChange);
}

TEST_P(SelectionWidget, PendingRectangleAndItsGrips) {
    press(10, 20);
    drag(50, 60);
    drag(10, 20);
    release(10, 20);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(view->Selected);
    EXPECT_TRUE(view->SelectionMask()->IsEmpty());
    // Corners of the pending rectangle on screen, as the view places them.
    const int r = view->XBmp2Scr(col(50)), b = view->YBmp2Scr(row(60));
    hover(r, b);
    EXPECT_EQ(view->ShownCursor(), crIESizeNWSE);
    hover(r + 2, (20 + b) / 2);
    EXPECT_EQ(view->ShownCursor(), crIESizeWE);
    hover(150, 150);
    EXPECT_EQ(view->ShownCursor(), crIECrossSightPlus);
    // The grips are painted: light yellow inside the circle at the bottom-right corner.
    const QImage img = render();
    EXPECT_EQ(img.pixel(r + 2, b + 2), qRgb(255, 255, 186));
    // Dragging the grip commits with one event.
    press(r, b);
    drag(r + 40, b + 30);
    release(r + 40, b + 30);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(selectsExactly(col(10), row(20), col(r + 40) + 1, row(b + 30) + 1));
}

TEST_P(SelectionWidget, EllipseVertexCount) {
    tool(miSelectCircle);
    press(100, 100);
    drag(130, 110);
    const int rx = static_cast<int>(30 * 100 / GetParam()), ry = static_cast<int>(10 * 100 / GetParam());
    const int n = std::max(50, static_cast<int>(std::trunc(2 * M_PI * std::min(rx, ry))));
    EXPECT_EQ(tools().Store().PointCount(), n);
    release(130, 110);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(view->Selected);
    EXPECT_TRUE(view->SelectionMask()->Contains(col(100), row(100)));
    EXPECT_FALSE(view->SelectionMask()->Contains(col(100), row(100) + ry + 1));
}

TEST_P(SelectionWidget, LassoFigureEightAndReleaseAtPressPoint) {
    tool(miSelectLasso);
    press(20, 20);
    for (auto [x, y] : {std::pair{40, 40}, {60, 60}, {60, 40}, {60, 20}, {40, 40}, {20, 60}}) drag(x, y);
    release(20, 60);
    EXPECT_EQ(changes, 1);
    TIEMask* m = view->SelectionMask();
    EXPECT_TRUE(m->Contains(col(25), row(40)));
    EXPECT_TRUE(m->Contains(col(55), row(40)));
    EXPECT_FALSE(m->Contains(col(40), row(25)));

    press(100, 100);
    EXPECT_TRUE(m->IsEmpty());  // the old selection goes at the press
    drag(140, 100);
    drag(140, 140);
    release(100, 100);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(view->Selected);
}

TEST_P(SelectionWidget, ArrowKeysScrollOrMoveThePendingRectangle) {
    view->setFocus();
    key(Qt::Key_Right);
    EXPECT_EQ(view->ViewX(), 1);
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view->ViewY(), 10);
    EXPECT_EQ(view->verticalScrollBar()->value(), 10);
    view->SetViewXY(0, 0);

    press(10, 20);
    drag(50, 60);
    release(10, 20);
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(selectsExactly(col(10) + 10, row(20), col(50) + 10, row(60)));
    EXPECT_EQ(view->ViewX(), 0);
    EXPECT_EQ(changes, 0);
}

TEST_P(SelectionWidget, DashPatternInTheBackBuffer) {
    press(10, 20);
    drag(90, 60);
    const int l = view->XBmp2Scr(col(10)), t = view->YBmp2Scr(row(20));
    for (auto [phase, pattern] : {std::pair{0, "BBBWWWWB"}, {1, "BBWWWWBB"}, {8, "BBBBWWWW"}}) {
        tools().Store().DashPhase = phase;
        const QImage img = render();
        std::string got;
        for (int x = l + 1; x < l + 9; ++x)
            got += img.pixel(x, t) == qRgb(0, 0, 0) ? 'B' : img.pixel(x, t) == qRgb(255, 255, 255) ? 'W' : '?';
        EXPECT_EQ(got, pattern) << "phase " << phase;  // from the second pixel of the top edge
    }
    release(90, 60);
    // Committed and at rest: traced from the mask, colour by screen position and phase.
    const QImage img = render();
    const int p = tools().AnimationPhase;
    for (int x = l + 3; x < l + 20; ++x)
        EXPECT_EQ(img.pixel(x, t), (x + t + p) % 8 < 4 ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << x;
    EXPECT_EQ(img.pixel(l + 10, t + 10), qRgb(128, 128, 128));
}

TEST_P(SelectionWidget, ShiftAndCtrlCursorFeedback) {
    view->setFocus();
    hover(150, 150);
    key(Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(view->ShownCursor(), crIECrossSightPlusAdd);
    key(Qt::Key_Shift, Qt::NoModifier, false);
    EXPECT_EQ(view->ShownCursor(), crIECrossSightPlus);
    hover(150, 150, Qt::ControlModifier);
    EXPECT_EQ(view->ShownCursor(), crIECrossSightPlusSub);
    hover(151, 150);
    EXPECT_EQ(view->ShownCursor(), crIECrossSightPlus);
}

TEST_P(SelectionWidget, DraggingPastTheViewScrollsAsFarAsItGoes) {
    press(100, 100);
    drag(view->viewport()->width() + 30, 120);  // outside, to the right
    EXPECT_EQ(view->ViewX(), view->PictureScreenRect().Right - view->PictureScreenRect().Left -
                                 view->viewport()->width());
    // The press point moved with the picture.
    EXPECT_EQ(tools().PressPoint.x, 100 - view->ViewX());
    release(view->viewport()->width() + 30, 120);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(view->SelectionMask()->X2, 999);  // reaches the last column
    EXPECT_EQ(view->SelectionMask()->X1, col(100));
}

}  // namespace
