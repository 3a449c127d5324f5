// The pixelize brush in the Qt view, driven by real mouse and key events: press, drag, release,
// Esc and the Shift grid. Each result is compared with the same stroke played on a headless view.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <vector>

#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/widget/ie_view.h"
#include "qt_app.h"

namespace {

void FillPicture(TIEViewBase& v, int w, int h) {
    TIEBitmap* b = v.IEBitmap();
    b->SetLocation(ieMemory);
    b->Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b->ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x * 3);
            p[1] = static_cast<uint8_t>(y * 5 + x);
            p[2] = static_cast<uint8_t>((x * y) & 0xFF);
        }
    v.NotifyImageChanged();
}

std::vector<uint8_t> Pixels(TIEViewBase& v) {
    std::vector<uint8_t> out;
    TIEBitmap* b = v.IEBitmap();
    for (int y = 0; y < b->Height(); ++y) out.insert(out.end(), b->ScanLine(y), b->ScanLine(y) + 3 * b->Width());
    return out;
}

void Activate(TIEViewBase& v, int brush, int cell) {
    TIERetouchToolInteraction* t = v.RetouchTool();
    t->SetRetouchMode(iermPixelize);
    t->PixelSize = cell;
    t->SetBrushSize(brush);
    v.SetMouseInteractGeneral(MI(miRetouchTool));
}

struct Step {
    QEvent::Type type;
    int x, y;  // picture coordinates
    bool shift;
};

class BrushWidget : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        view = std::make_unique<TIEView>();
        view->resize(260, 180);
        view->show();
        QApplication::processEvents();
        FillPicture(*view, 160, 100);
        view->Proc()->UndoLimit = 10;
        view->Proc()->UndoLocation = ieMemory;
        Activate(*view, 24, 8);
        view->OnImageChange = [this](TObject*) { ++imageChanges; };
        QApplication::processEvents();
        original = Pixels(*view);
    }
    QPoint Client(int px, int py) const {
        const TRect r = view->PictureScreenRect();
        return QPoint(r.Left + px, r.Top + py);
    }
    void Send(const Step& s) {
        const QPoint p = Client(s.x, s.y);
        const Qt::KeyboardModifiers mods = s.shift ? Qt::ShiftModifier : Qt::NoModifier;
        const Qt::MouseButton button = s.type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = s.type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(s.type, QPointF(p), view->viewport()->mapToGlobal(QPointF(p)), button, held, mods);
        QApplication::sendEvent(view->viewport(), &e);
    }
    void Key(int key, bool press = true) {
        QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &e);
    }
    // The same steps on a headless view at 100 % (client = picture coordinates).
    std::vector<uint8_t> Headless(const std::vector<Step>& steps, int brush = 24, int cell = 8) {
        TIEViewBase v;
        FillPicture(v, 160, 100);
        v.SetClientSize(160, 100);
        Activate(v, brush, cell);
        for (const Step& s : steps) {
            const TShiftState sh = s.shift ? ssShift : 0;
            if (s.type == QEvent::MouseButtonPress) v.MouseDown(mbLeft, sh | ssLeft, s.x, s.y);
            else if (s.type == QEvent::MouseMove) v.MouseMove(sh | ssLeft, s.x, s.y);
            else v.MouseUp(mbLeft, sh, s.x, s.y);
        }
        return Pixels(v);
    }
    // The rendered picture area of the view, as 0xRRGGBB values.
    std::vector<uint32_t> Shown() {
        QImage img;
        view->RenderTo(img);
        std::vector<uint32_t> out;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x) out.push_back(img.pixel(Client(x, y)) & 0xFFFFFFu);
        return out;
    }
    std::vector<uint32_t> AsShown(const std::vector<uint8_t>& rgb) {
        std::vector<uint32_t> out;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.push_back(uint32_t(rgb[i + 2]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i]);
        return out;
    }

    std::unique_ptr<TIEView> view;
    std::vector<uint8_t> original;
    int imageChanges = 0;
};

TEST_F(BrushWidget, PressDragReleasePaintsOneUndoableStroke) {
    const std::vector<Step> steps = {{QEvent::MouseButtonPress, 20, 30, false}, {QEvent::MouseMove, 40, 36, false},
                                     {QEvent::MouseMove, 80, 50, false},        {QEvent::MouseMove, 120, 70, false},
                                     {QEvent::MouseMove, 150, 90, false},       {QEvent::MouseButtonRelease, 150, 90, false}};
    ASSERT_TRUE(view->RetouchTool()->IsEnabled());
    EXPECT_TRUE(view->ZoneCursorOn());
    Send(steps[0]);
    EXPECT_TRUE(view->RetouchTool()->StrokeInProgress());
    EXPECT_EQ(view->Proc()->UndoCount(), 0);  // the step comes with the change, at the release
    for (size_t i = 1; i + 1 < steps.size(); ++i) Send(steps[i]);
    EXPECT_EQ(Pixels(*view), original);  // nothing written before the release
    EXPECT_EQ(imageChanges, 0);
    // The preview already shows the result (zone cursor off for the comparison).
    view->AutoCursors = false;
    view->RetouchTool()->RefreshCursor();
    const auto during = Shown();
    Send(steps.back());
    EXPECT_FALSE(view->RetouchTool()->StrokeInProgress());
    EXPECT_EQ(imageChanges, 1);
    EXPECT_EQ(view->Proc()->UndoCount(), 1);
    const auto after = Pixels(*view);
    EXPECT_NE(after, original);
    EXPECT_EQ(after, Headless(steps));
    EXPECT_EQ(during, AsShown(after));
    EXPECT_EQ(Shown(), AsShown(after));
    view->Proc()->Undo(true);
    EXPECT_EQ(Pixels(*view), original);
}

TEST_F(BrushWidget, EscDuringADragCancelsAndTheRestOfTheDragPaintsNothing) {
    view->AutoCursors = false;
    view->RetouchTool()->RefreshCursor();
    const auto before = Shown();
    Send({QEvent::MouseButtonPress, 50, 50, false});
    Send({QEvent::MouseMove, 90, 60, false});
    EXPECT_NE(Shown(), before);  // the preview is on screen
    Key(Qt::Key_Escape);
    EXPECT_FALSE(view->RetouchTool()->StrokeInProgress());
    EXPECT_EQ(Shown(), before);  // and gone
    Send({QEvent::MouseMove, 120, 70, false});
    Send({QEvent::MouseButtonRelease, 120, 70, false});
    EXPECT_EQ(Pixels(*view), original);
    EXPECT_EQ(imageChanges, 0);
    EXPECT_EQ(view->Proc()->UndoCount(), 0);  // a stroke that changed nothing leaves no step
}

TEST_F(BrushWidget, ShiftDragSnapsToTheBrushGrid) {
    const std::vector<Step> steps = {{QEvent::MouseButtonPress, 37, 41, true}, {QEvent::MouseMove, 55, 44, true},
                                     {QEvent::MouseMove, 83, 47, true},        {QEvent::MouseMove, 110, 75, true},
                                     {QEvent::MouseButtonRelease, 110, 75, true}};
    Send(steps[0]);
    TIERetouchToolInteraction* t = view->RetouchTool();
    EXPECT_EQ(t->ShiftOffsetX(), 37 - 48);  // grid 24: Round(37 / 24) = 2
    EXPECT_EQ(t->ShiftOffsetY(), 41 - 48);
    Send(steps[1]);  // Round(55 / 24) = 2, Round(44 / 24) = 2: back on the press point
    EXPECT_EQ(t->LastX(), 37);
    EXPECT_EQ(t->LastY(), 41);
    Send(steps[2]);  // Round(83 / 24) = 3
    EXPECT_EQ(t->LastX(), 72 - 11);
    EXPECT_EQ(t->LastY(), 41);
    Send(steps[3]);  // Round(110 / 24) = 5, Round(75 / 24) = 3
    EXPECT_EQ(t->LastX(), 120 - 11);
    EXPECT_EQ(t->LastY(), 72 - 7);
    Send(steps[4]);
    EXPECT_EQ(Pixels(*view), Headless(steps));
}

class BrushWidgetZoom : public BrushWidget, public ::testing::WithParamInterface<double> {};

TEST_P(BrushWidgetZoom, ZoomedPreviewCoversTheZoomedStroke) {
    view->AutoCursors = false;
    view->RetouchTool()->RefreshCursor();
    view->SetZoom(GetParam());
    QApplication::processEvents();
    const TRect pr = view->PictureScreenRect();
    // Press at picture (30, 25).
    const QPoint p(pr.Left + static_cast<int>(30 * GetParam() / 100), pr.Top + static_cast<int>(25 * GetParam() / 100));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), view->viewport()->mapToGlobal(QPointF(p)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
    QImage img;
    view->RenderTo(img);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), view->viewport()->mapToGlobal(QPointF(p)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &release);
    QImage after;
    view->RenderTo(after);
    // What the preview showed at 200 % is what the picture shows after the release.
    EXPECT_EQ(img, after);
    EXPECT_NE(Pixels(*view), original);
}

INSTANTIATE_TEST_SUITE_P(Zooms, BrushWidgetZoom, ::testing::Values(200.0, 100.0, 37.5, 83.3, 150.0));

}  // namespace
