// The window on a scaled screen (QT_SCALE_FACTOR 2, or TESSARO_TEST_SCALE): the layout keeps its
// logical size, the picture is painted one picture pixel per device pixel at 100 %, and the
// mouse, the selection and the fit zoom work in the same device pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <QTest>
#include <QToolButton>
#include <climits>
#include <cmath>
#include <filesystem>

#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "core/retouch_tool.h"
#include "core/selection_tools.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

// Before the application object exists: the scale applies to the whole run of this program.
const double kScale = [] {
    const QByteArray s = qEnvironmentVariableIsSet("TESSARO_TEST_SCALE") ? qgetenv("TESSARO_TEST_SCALE")
                                                                            : QByteArray("2");
    qputenv("QT_SCALE_FACTOR", s);
    // A screen with room for the window's first size at every scale tried here (1280 x 800
    // logical pixels at 2), unless the run names another.
    if (qEnvironmentVariableIsEmpty("TESSARO_TEST_SCREEN")) qputenv("TESSARO_TEST_SCREEN", "2560x1600");
    return s.toDouble();
}();

struct QuietSeam : TShellSeam {
    QStringList informed;
    QMessageBox::StandardButton Ask(QWidget*, const QString&, QMessageBox::StandardButtons) override {
        return QMessageBox::No;
    }
    void Inform(QWidget*, const QString& t) override { informed << t; }
    bool OpenFile(QWidget*, const QString&, QString&, int&) override { return false; }
    bool SaveFile(QWidget*, const QString&, QString&) override { return false; }
    bool OpenUrl(const QString&) override { return true; }
};

// One-pixel detail everywhere: alternating columns on the left, rows on the right, and a block
// of colour whose edges fall on odd pixels.
uint32_t patternAt(int x, int y) {
    if (x >= 33 && x < 71 && y >= 21 && y < 47) return 0xFFFF0000u;
    const bool on = x < 60 ? x % 2 == 0 : y % 2 == 0;
    return on ? 0xFFFFFFFFu : 0xFF000000u;
}

class ScaledWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureTestApplication();
        dir_ = fs::temp_directory_path() / ("tessaro-hidpi-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        SetSettingsFileOverride((dir_ / "Options.ini").string());
        frm_ = std::make_unique<TFrmZelkor>(nullptr, std::make_unique<QuietSeam>());
        frm_->show();
        frm_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frm_.get()));
        ASSERT_DOUBLE_EQ(frm_->devicePixelRatioF(), kScale);
    }
    void TearDown() override {
        frm_.reset();
        SetSettingsFileOverride("");
        fs::remove_all(dir_);
    }
    void openPattern(int w = 120, int h = 80) {
        TIEViewBase view;
        TIEBitmap* b = view.IEBitmap();
        b->Allocate(w, h, ie24RGB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t c = patternAt(x, y);
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = c & 255;
                p[1] = (c >> 8) & 255;
                p[2] = (c >> 16) & 255;
            }
        const std::string path = (dir_ / "pattern.png").string();
        TIEIO::Of(view)->SaveToFile(path, 0);
        frm_->OpenFileAtStart(QString::fromStdString(path));
        ASSERT_FALSE(frm_->IView->IsEmpty());
        QApplication::processEvents();
    }
    // A mouse event at a logical point of the view's viewport.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QWidget* vp = frm_->IView->viewport();
        QMouseEvent e(type, at, vp->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    }

    fs::path dir_;
    std::unique_ptr<TFrmZelkor> frm_;
};

TEST_F(ScaledWindow, TheLayoutKeepsItsLogicalSizeAndThePicturesTheirSharpness) {
    EXPECT_EQ(frm_->size(), QSize(1000, 600));
    EXPECT_EQ(frm_->BtnOpen->geometry(), QRect(0, 0, 68, 29));
    // Tool-bar pictures drawn for the screen's pixels, not enlarged from 23 x 23.
    const QPixmap open = frm_->ImageListMain.Picture(0);
    EXPECT_EQ(open.width(), static_cast<int>(std::ceil(23 * kScale)));
    EXPECT_NEAR(open.deviceIndependentSize().width(), 23, 1e-9);
    EXPECT_NEAR(open.deviceIndependentSize().height(), 23, 1e-9);
    // The view measures itself in device pixels.
    TIEView* v = frm_->IView;
    EXPECT_EQ(v->ClientWidth(), static_cast<int>(std::ceil(v->viewport()->width() * kScale - 1e-6)));
    EXPECT_EQ(v->ClientHeight(), static_cast<int>(std::ceil(v->viewport()->height() * kScale - 1e-6)));
}

// On every screen and at every scale the whole window is on the screen and can be made as small
// as the screen's available area; the 900 x 600 minimum holds where it fits. (Run once more on a
// 1920 x 1080 screen at scale 2, 960 x 540 logical pixels: hidpi_1920x1080_at_scale_2.)
TEST_F(ScaledWindow, TheWholeWindowIsOnTheScreenAndCanBeAsSmallAsIt) {
    QScreen* screen = frm_->screen();
    ASSERT_NE(screen, nullptr);
    const QRect avail = screen->availableGeometry();
    const QMargins frame = frm_->windowHandle()->frameMargins();
    const QSize room = avail.size().shrunkBy(frame);
    if (qEnvironmentVariable("TESSARO_TEST_SCREEN") == "1920x1080") {
        const QSize physical(1920, 1080);
        EXPECT_EQ(screen->geometry().size(), (QSizeF(physical) / kScale).toSize());
        EXPECT_LE(frm_->minimumWidth(), 960);
        EXPECT_LE(frm_->minimumHeight(), 540);
    }
    const QRect outer = frm_->frameGeometry();
    EXPECT_TRUE(avail.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x"
                                       << outer.height() << " on " << avail.width() << "x" << avail.height();
    EXPECT_EQ(frm_->minimumSize(), QSize(std::min(900, room.width()), std::min(600, room.height())));
    EXPECT_EQ(frm_->size(), frm_->size().boundedTo(room));
    // Centred: as much room left as right, above as below (to a pixel of rounding).
    EXPECT_LE(std::abs((outer.left() - avail.left()) - (avail.right() - outer.right())), 1);
    EXPECT_LE(std::abs((outer.top() - avail.top()) - (avail.bottom() - outer.bottom())), 1);
    // Made as small as it goes, the window keeps the tool bar and the status line.
    frm_->resize(1, 1);
    QApplication::processEvents();
    EXPECT_EQ(frm_->size(), frm_->minimumSize());
    EXPECT_TRUE(frm_->PanelBottom->isVisible());
    const QPoint statusEnd = frm_->PanelBottom->mapTo(frm_.get(), QPoint(0, frm_->PanelBottom->height()));
    EXPECT_EQ(statusEnd.y(), frm_->height() - 8);
}

TEST_F(ScaledWindow, AtFullSizeOnePicturePixelIsOneDevicePixelOnTheScreen) {
    openPattern();
    EXPECT_EQ(frm_->LabelZoom->text(), "100%");
    const QImage shot = frm_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.width(), static_cast<int>(std::ceil(1000 * kScale - 1e-6)));
    // Find the top-left corner of the red block; the whole picture must follow from it 1:1.
    QPoint red(-1, -1);
    for (int y = 0; y < shot.height() && red.x() < 0; ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == 0xFFFF0000u) {
                red = QPoint(x, y);
                break;
            }
    ASSERT_GE(red.x(), 0) << "the picture is on the screen";
    const QPoint origin = red - QPoint(33, 21);
    int wrong = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) wrong += shot.pixel(origin.x() + x, origin.y() + y) != patternAt(x, y);
    EXPECT_EQ(wrong, 0) << "of 9600 picture pixels, at device pixel " << origin.x() << ", " << origin.y();
    EXPECT_NE(shot.pixel(origin.x() + 120, origin.y() + 10), patternAt(60, 10)) << "and it ends there";
}

TEST_F(ScaledWindow, MouseAndSelectionWorkInDevicePixels) {
    openPattern();
    frm_->IView->SetZoom(300);
    QApplication::processEvents();
    TIEView* v = frm_->IView;
    // The point under the mouse is the device pixel under it.
    mouse(QEvent::MouseMove, QPointF(40.3, 30.7), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(v->MouseX(), static_cast<int>(std::floor(40.3 * kScale)));
    EXPECT_EQ(v->MouseY(), static_cast<int>(std::floor(30.7 * kScale)));

    // A rectangle dragged from one picture corner to another selects those pixels: the region
    // mosaic turns exactly them into cells, nothing outside changes.
    frm_->PM_RectSel->trigger();
    frm_->Size = 0.05;  // cells of ceil(0.05 x 100) = 5
    auto logical = [&](int bx, int by) {
        return QPointF((v->XBmp2Scr(bx) + 0.5) / kScale, (v->YBmp2Scr(by) + 0.5) / kScale);
    };
    mouse(QEvent::MouseButtonPress, logical(10, 10), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, logical(20, 20), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, logical(30, 25), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, logical(30, 25), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(frm_->BtnUndo->isEnabled());
    TIEBitmap* b = v->IEBitmap();
    auto at = [&](int x, int y) {
        const uint8_t* p = b->ScanLine(y) + 3 * x;
        return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            const bool inside = x >= 10 && x < 30 && y >= 10 && y < 25;
            (inside ? changedInside : changedOutside) += at(x, y) != patternAt(x, y);
        }
    EXPECT_GT(changedInside, 0);
    EXPECT_EQ(changedOutside, 0);
    // Grips as easy to hit as on an unscaled screen.
    EXPECT_EQ(v->SelectionTools()->GripSize, static_cast<int>(std::lround(5 * kScale)));
}

TEST_F(ScaledWindow, TheBrushOutlineIsDrawnAroundTheMouseInDevicePixels) {
    openPattern();
    frm_->IView->SetZoom(300);
    TIEView* v = frm_->IView;
    ASSERT_EQ(frm_->CurrentTool(), 4);
    ASSERT_EQ(v->RetouchTool()->BrushSize(), 20);
    mouse(QEvent::MouseMove, QPointF(v->viewport()->width() / 2.0, v->viewport()->height() / 2.0), Qt::NoButton,
          Qt::NoButton);
    // Twice: the second repaint reuses the buffer the screen was given.
    v->viewport()->repaint();
    v->viewport()->repaint();
    const QImage with = v->BackBuffer().copy();
    v->MouseLeave();
    QImage without;
    v->RenderTo(without);
    ASSERT_EQ(with.size(), without.size());
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    ASSERT_GE(x1, 0) << "an outline was drawn";
    // 20 picture pixels at 300 %: 60 device pixels across, centred on the mouse.
    EXPECT_NEAR(x1 - x0 + 1, 60, 2);
    EXPECT_NEAR(y1 - y0 + 1, 60, 2);
    EXPECT_NEAR((x0 + x1) / 2.0, v->MouseX(), 1.5);
    EXPECT_NEAR((y0 + y1) / 2.0, v->MouseY(), 1.5);
}

TEST_F(ScaledWindow, CursorsKeepTheirSizeAndTheirHotSpot) {
    const int k = static_cast<int>(std::lround(kScale));
    for (int id : {crIECrossSight, crIECrossSightPlus, crIELasso}) {
        const QCursor c = TIEView::CursorFor(id);
        const QImage img = c.pixmap().toImage();
        EXPECT_EQ(img.size(), QSize(32 * k, 32 * k)) << id;
        EXPECT_DOUBLE_EQ(c.pixmap().devicePixelRatio(), k) << id;
        // The hot spot is still the cross-hair's centre or the pen's tip.
        EXPECT_EQ(qAlpha(img.pixel(c.hotSpot())), 255) << id;
        EXPECT_EQ(qGray(img.pixel(c.hotSpot())), 0) << id;
    }
    EXPECT_EQ(TIEView::CursorFor(crIELasso).hotSpot(), QPoint(0, 15 * k));
    EXPECT_EQ(TIEView::CursorFor(crIECrossSight).hotSpot(), QPoint(16 * k, 15 * k));
}

TEST_F(ScaledWindow, FitToWindowFillsTheViewInDevicePixels) {
    openPattern(3000, 200);
    QTest::keyClick(frm_->IView, Qt::Key_9, Qt::ControlModifier);
    QApplication::processEvents();
    TIEView* v = frm_->IView;
    const TRect r = v->PictureScreenRect();
    EXPECT_GE(r.Left, 0);
    EXPECT_LE(r.Right, v->ClientWidth());
    EXPECT_GE(r.Right - r.Left, v->ClientWidth() - 1) << "the wide picture spans the view";
}

}  // namespace

namespace {

// Proposals have the weight of the rest of the window at any scale: an outline of 2 logical
// pixels (4 device pixels at 2x) just outside the box, and at least 12 logical pixels on screen.
TEST_F(ScaledWindow, ProposalOutlinesAreTwoLogicalPixelsAtEveryScale) {
    openPattern();
    TFinding number;
    number.Kind = TFindKind::Number;
    number.X1 = 80, number.Y1 = 10, number.X2 = 110, number.Y2 = 20;
    TFinding tiny = number;
    tiny.Kind = TFindKind::Text;
    tiny.X1 = 20, tiny.Y1 = 60, tiny.X2 = 22, tiny.Y2 = 61;
    frm_->ShowProposals({number, tiny});
    QImage shot;
    frm_->IView->RenderTo(shot);
    const QRect r = frm_->IView->ProposalMarkRect(0);
    const int line = static_cast<int>(std::lround(TIEView::MarkOutline * kScale));
    const QColor blue = TFrmZelkor::ProposalColour(TFindKind::Number);
    const int y = r.center().y();
    for (int d = 1; d <= line; ++d) EXPECT_EQ(QColor(shot.pixel(r.left() - d, y)), blue) << d;
    EXPECT_NE(QColor(shot.pixel(r.left() - line - 1, y)), blue);
    EXPECT_NE(QColor(shot.pixel(r.left() + 1, y)), blue) << "inside: the picture under a light fill";
    // Zoomed out to 25 %, the two-pixel proposal is still 12 logical pixels on screen.
    frm_->IView->SetZoom(25);
    const QRect small = frm_->IView->ProposalMarkRect(1);
    EXPECT_EQ(small.width(), static_cast<int>(std::lround(TIEView::MinMarkSide * kScale)));
    EXPECT_EQ(small.height(), static_cast<int>(std::lround(TIEView::MinMarkSide * kScale)));
}

}  // namespace
