// The Qt image view: painting, scroll bars, input forwarding, cursors, timer.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <set>

#include "core/widget/ie_view.h"
#include "qt_app.h"

static_assert(ieKeyEscape == Qt::Key_Escape && ieKeyLeft == Qt::Key_Left && ieKeyUp == Qt::Key_Up &&
              ieKeyRight == Qt::Key_Right && ieKeyDown == Qt::Key_Down && ieKeyShift == Qt::Key_Shift &&
              ieKeyControl == Qt::Key_Control && ieKeyAlt == Qt::Key_Alt && ieKeyDelete == Qt::Key_Delete &&
              ieKeyReturn == Qt::Key_Return && ieKeyPageDown == Qt::Key_PageDown,
              "key codes of the core must be the toolkit's");

namespace {

class ViewWidget : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        view = std::make_unique<TIEView>();
        view->resize(200, 100);
        view->show();
        QApplication::processEvents();
    }
    // A picture whose pixel (x, y) has red = 10 x + 1, green = 10 y + 1, blue = 7.
    void picture(int w, int h) {
        ASSERT_TRUE(view->IEBitmap()->Allocate(w, h, ie24RGB));
        for (int y = 0; y < h; ++y) {
            uint8_t* row = view->IEBitmap()->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                row[3 * x] = 7;
                row[3 * x + 1] = static_cast<uint8_t>(10 * y + 1);
                row[3 * x + 2] = static_cast<uint8_t>(10 * x + 1);
            }
        }
        view->NotifyImageChanged();
    }
    QImage render() {
        QImage img;
        view->RenderTo(img);
        return img;
    }
    std::unique_ptr<TIEView> view;
};

QRgb expected(int x, int y) { return qRgb(10 * x + 1, 10 * y + 1, 7); }

}  // namespace

TEST_F(ViewWidget, ClientSizeFollowsTheViewport) {
    EXPECT_EQ(view->ClientWidth(), view->viewport()->width());
    EXPECT_EQ(view->ClientHeight(), view->viewport()->height());
    EXPECT_TRUE(view->HostVisible);
    EXPECT_EQ(view->objectName(), QString());  // the window names it
    EXPECT_TRUE(view->CanFocus());
}

TEST_F(ViewWidget, NearestNeighbourCentredOnAChessboard) {
    picture(4, 2);
    view->SetZoom(800);  // 32 x 16 centred in 200 x 100 at (84, 42)
    const QImage img = render();
    ASSERT_EQ(img.size(), QSize(200, 100));
    ASSERT_EQ(img.format(), QImage::Format_RGB32);
    const TRect r = view->PictureScreenRect();
    EXPECT_EQ(r.Left, 84);
    EXPECT_EQ(r.Top, 42);
    // Every screen pixel of a cell shows exactly its source pixel: sharp 8 x 8 blocks.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(img.pixel(84 + x, 42 + y), expected(x / 8, y / 8)) << x << "," << y;
    // Around the picture: 16-pixel squares of two shades of the background.
    uint32_t light, dark;
    TIEViewBase::ChessboardColors(view->Background, light, dark);
    EXPECT_NE(light, dark);
    EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, light);
    EXPECT_EQ(img.pixel(15, 15) & 0xFFFFFF, light);
    EXPECT_EQ(img.pixel(16, 0) & 0xFFFFFF, dark);
    EXPECT_EQ(img.pixel(0, 16) & 0xFFFFFF, dark);
    EXPECT_EQ(img.pixel(16, 16) & 0xFFFFFF, light);
    EXPECT_EQ(img.pixel(83, 42) & 0xFFFFFF, (((83 >> 4) ^ (42 >> 4)) & 1) ? dark : light);
    EXPECT_EQ(img.pixel(116, 42) & 0xFFFFFF, (((116 >> 4) ^ (42 >> 4)) & 1) ? dark : light);
}

TEST_F(ViewWidget, ZoomedOutAndScrolledShowsTheRightPixels) {
    picture(20, 20);
    view->SetZoom(50);  // 10 x 10: every second pixel
    QImage img = render();
    const TRect r = view->PictureScreenRect();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(img.pixel(r.Left + x, r.Top + y), expected(2 * x, 2 * y));

    view->SetZoom(1000);  // 200 x 200 in a smaller viewport: scrolled
    QApplication::processEvents();
    view->SetViewXY(7, 61);
    ASSERT_EQ(view->ViewX(), 7);
    ASSERT_EQ(view->ViewY(), 61);
    img = render();
    const int w = view->ClientWidth(), h = view->ClientHeight();
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 5) ASSERT_EQ(img.pixel(x, y), expected((x + 7) / 10, (y + 61) / 10));
}

TEST_F(ViewWidget, OtherPixelFormatsAndAlpha) {
    ASSERT_TRUE(view->IEBitmap()->Allocate(8, 1, ie1g));
    view->IEBitmap()->ScanLine(0)[0] = 0xA0;  // white, black, white, black ...
    view->NotifyImageChanged();
    view->SetZoom(100);
    QImage img = render();
    const TRect r = view->PictureScreenRect();
    EXPECT_EQ(img.pixel(r.Left, r.Top), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(r.Left + 1, r.Top), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(r.Left + 2, r.Top), qRgb(255, 255, 255));

    picture(2, 2);
    TIEBitmap* a = view->IEBitmap()->AlphaChannel();
    ASSERT_NE(a, nullptr);
    a->Fill(255);
    a->ScanLine(0)[0] = 0;  // pixel (0, 0) fully transparent
    view->NotifyImageChanged();
    img = render();
    const TRect q = view->PictureScreenRect();
    uint32_t light, dark;
    TIEViewBase::ChessboardColors(view->Background, light, dark);
    const uint32_t bg = img.pixel(q.Left, q.Top) & 0xFFFFFF;
    EXPECT_TRUE(bg == light || bg == dark);
    EXPECT_EQ(img.pixel(q.Left + 1, q.Top), expected(1, 0));
}

TEST_F(ViewWidget, ScrollBarsFollowTheZoomedPicture) {
    picture(20, 20);
    view->SetZoom(100);
    QApplication::processEvents();
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    view->SetZoom(2000);  // 400 x 400 in about 200 x 100
    QApplication::processEvents();
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 400 - view->ClientWidth());
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 400 - view->ClientHeight());
    EXPECT_EQ(view->horizontalScrollBar()->value(), view->ViewX());
    view->horizontalScrollBar()->setValue(33);
    view->verticalScrollBar()->setValue(44);
    EXPECT_EQ(view->ViewX(), 33);
    EXPECT_EQ(view->ViewY(), 44);
    view->SetViewXY(10, 20);
    EXPECT_EQ(view->horizontalScrollBar()->value(), 10);
    EXPECT_EQ(view->verticalScrollBar()->value(), 20);
}

TEST_F(ViewWidget, ALargerPictureAtTheSameZoomBringsItsScrollBars) {
    picture(20, 20);
    QApplication::processEvents();
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    picture(600, 400);  // a newly loaded photo at 100 %: the position stays 0, 0
    QApplication::processEvents();
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 600 - view->ClientWidth());
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 400 - view->ClientHeight());
}

TEST_F(ViewWidget, WheelEventsZoomInNotches) {
    picture(20, 20);
    view->SetZoom(100);
    std::vector<double> ins, outs;
    view->OnZoomIn = [&](TObject*, double& z) { ins.push_back(z); };
    view->OnZoomOut = [&](TObject*, double& z) { outs.push_back(z); };
    auto wheel = [&](int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF pos(50, 50);
        QWheelEvent e(pos, view->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &e);
    };
    wheel(-120);  // backward
    EXPECT_DOUBLE_EQ(view->Zoom(), 108);
    wheel(120, Qt::ControlModifier);  // forward, Ctrl makes no difference
    EXPECT_DOUBLE_EQ(view->Zoom(), 99);
    wheel(60);  // half a notch does nothing yet
    EXPECT_DOUBLE_EQ(view->Zoom(), 99);
    wheel(60);
    EXPECT_DOUBLE_EQ(view->Zoom(), 91);
    EXPECT_EQ(ins, std::vector<double>{108});
    EXPECT_EQ(outs, (std::vector<double>{99, 91}));
}

TEST_F(ViewWidget, KeysAndMouseAreForwarded) {
    picture(20, 20);
    std::vector<int> keys;
    std::vector<TShiftState> shifts;
    view->OnKeyDown = [&](TObject*, int& key, TShiftState s) {
        keys.push_back(key);
        shifts.push_back(s);
    };
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &esc);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier);
    QApplication::sendEvent(view.get(), &left);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Escape, Qt::Key_Left}));
    EXPECT_EQ(shifts[1] & ssShift, ssShift);

    const QPointF p(30, 30);
    QMouseEvent press(QEvent::MouseButtonPress, p, view->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
    EXPECT_TRUE(view->HasCapture());
    QMouseEvent move(QEvent::MouseMove, QPointF(35, 31), view->viewport()->mapToGlobal(QPointF(35, 31)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    EXPECT_EQ(view->MouseX(), 35);
    EXPECT_EQ(view->MouseY(), 31);
    QMouseEvent release(QEvent::MouseButtonRelease, p, view->viewport()->mapToGlobal(p), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &release);
    EXPECT_FALSE(view->HasCapture());
}

TEST_F(ViewWidget, CursorSet) {
    const QCursor ellipse = TIEView::CursorFor(crIECrossSight);
    const QCursor rect = TIEView::CursorFor(crIECrossSightPlus);
    const QCursor lasso = TIEView::CursorFor(crIELasso);
    for (const QCursor* c : {&ellipse, &rect, &lasso}) {
        EXPECT_EQ(c->shape(), Qt::BitmapCursor);
        EXPECT_EQ(c->pixmap().size(), QSize(32, 32));
    }
    EXPECT_EQ(ellipse.hotSpot(), QPoint(16, 15));
    EXPECT_EQ(rect.hotSpot(), QPoint(16, 15));
    EXPECT_EQ(lasso.hotSpot(), QPoint(0, 15));
    // The thin cross-hair spans the whole cursor; the rectangle cursor adds a square off the lines.
    const QImage e = ellipse.pixmap().toImage(), r = rect.pixmap().toImage();
    EXPECT_EQ(qAlpha(e.pixel(16, 0)), 255);
    EXPECT_EQ(qAlpha(e.pixel(16, 31)), 255);
    EXPECT_EQ(qAlpha(e.pixel(0, 15)), 255);
    EXPECT_EQ(qAlpha(e.pixel(31, 15)), 255);
    EXPECT_EQ(qGray(e.pixel(16, 5)), 0);
    EXPECT_EQ(qAlpha(e.pixel(13, 12)), 0);
    EXPECT_EQ(qAlpha(r.pixel(13, 12)), 255);
    EXPECT_EQ(qAlpha(lasso.pixmap().toImage().pixel(0, 15)), 255);  // the pen's tip is the hot spot

    // Every identifier of the set has a cursor of its own.
    const int ids[] = {crIECrossSight,  crIECrossSightPlus, crIELasso,      crIEMove,           crIESizeNWSE,
                       crIESizeNESW,    crIESizeWE,         crIESizeNS,     crIECrossSightPlusAdd, crIECrossSightPlusSub};
    std::set<QString> looks;
    for (int id : ids) {
        const QCursor c = TIEView::CursorFor(id);
        QString key = QString::number(c.shape());
        if (c.shape() == Qt::BitmapCursor) {
            const QImage img = c.pixmap().toImage();
            key += QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes()).toBase64());
        }
        looks.insert(key);
    }
    EXPECT_EQ(looks.size(), std::size(ids));

    view->SetCursor(crIELasso);
    EXPECT_EQ(view->viewport()->cursor().hotSpot(), QPoint(0, 15));
    view->ShowCursor(crIEMove);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::SizeAllCursor);
    view->RestoreCursor();
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::BitmapCursor);
}

TEST_F(ViewWidget, AnimationTimerTicksRepaint) {
    picture(20, 20);
    // Hidden, so that no repaint lets the selection outline decide that nothing needs animating.
    view->hide();
    view->StartAnimation(15);
    EXPECT_TRUE(view->AnimationRunning());
    int repaints = 0;
    const auto repaint = view->RequestRepaint;
    view->RequestRepaint = [&] {
        ++repaints;
        repaint();
    };
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000 && repaints < 3) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(repaints, 3);  // each tick asks for a repaint
    view->Blank();
    EXPECT_FALSE(view->AnimationRunning());
}

TEST_F(ViewWidget, ZoneCursorIsDrawnAroundTheMouse) {
    picture(40, 40);
    view->SetZoom(200);
    const QImage before = render();
    view->SetZoneCursor(true, 10, 10);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 50), view->viewport()->mapToGlobal(QPointF(100, 50)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    const QImage after = render();
    // The outline is 20 screen pixels wide at 200 %: its left edge near x = 90 changes, the centre not.
    int changed = 0;
    for (int x = 85; x <= 95; ++x) changed += before.pixel(x, 50) != after.pixel(x, 50);
    EXPECT_GT(changed, 0);
    EXPECT_EQ(before.pixel(100, 50), after.pixel(100, 50));
    view->SetZoneCursor(false);
    EXPECT_EQ(render(), before);
}
