// The window's sign of life during long operations: the wait cursor and the progress bar in the
// status panel, the repaints while the work goes on, and the operations that drive them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QDropEvent>
#include <QPaintEvent>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <QCloseEvent>
#include <QMouseEvent>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "app/busy_indicator.h"
#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

bool waitCursorShown() {
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

// A status panel with its indicator and a clock the test moves by hand.
class Busy : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        panel.resize(900, 46);
        panel.show();
        indicator = new TBusyIndicator(&panel);
        indicator->Now = [this] { return now; };
    }
    void TearDown() override {
        while (indicator->IsBusy()) indicator->End();
    }
    bool barShown() const { return !indicator->Bar()->isHidden(); }

    QFrame panel;
    TBusyIndicator* indicator = nullptr;
    qint64 now = 1000;
};

// Counts the events posted to it that the event loop has delivered.
struct Mailbox : QObject {
    int delivered = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++delivered;
            return true;
        }
        return QObject::event(e);
    }
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
};

}  // namespace

TEST_F(Busy, ShowsCursorAndBarOnlyOnceTheOperationHasTakenLongerThanTheDelay) {
    EXPECT_FALSE(barShown());
    indicator->Progress(50);  // no operation: nothing
    EXPECT_FALSE(barShown());

    indicator->Begin(QString::fromUtf8("正在保存…"));
    struct Step {
        qint64 at;  // ms after Begin
        int percent;
        bool shown;
    };
    for (const Step& s : {Step{0, 0, false}, Step{120, 10, false}, Step{299, 30, false}, Step{300, 31, true},
                          Step{900, 90, true}}) {
        now = 1000 + s.at;
        indicator->Progress(s.percent);
        EXPECT_EQ(barShown(), s.shown) << s.at << " ms";
        EXPECT_EQ(waitCursorShown(), s.shown) << s.at << " ms";
        EXPECT_EQ(indicator->IsShowing(), s.shown);
        if (s.shown) {
            EXPECT_EQ(indicator->Bar()->value(), s.percent);
        }
    }
    EXPECT_EQ(indicator->Bar()->text(), QString::fromUtf8("正在保存… 90%"));
    // Beside the status texts: inside the panel, at its right edge, above the labels.
    const QRect g = indicator->Bar()->geometry();
    EXPECT_TRUE(QRect(0, 0, 900, 46).contains(g));
    EXPECT_GT(g.left(), 450);
    EXPECT_GE(g.top(), 6);
    EXPECT_LE(g.bottom(), 40);
    panel.resize(1200, 46);
    EXPECT_EQ(indicator->Bar()->geometry().right(), g.right() + 300) << "follows the panel's width";

    indicator->End();
    EXPECT_FALSE(barShown());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(indicator->IsBusy());

    // A short operation never shows anything, and the next long one starts its own clock.
    indicator->Begin("a");
    indicator->Progress(100);
    indicator->End();
    now += 5000;
    indicator->Begin("b");
    indicator->Progress(1);
    EXPECT_FALSE(barShown());
    indicator->End();
}

TEST_F(Busy, NestedOperationsKeepTheOuterCaptionAndEndTogether) {
    indicator->Begin("outer");
    indicator->Begin("inner");
    now += 400;
    indicator->Progress(40);
    EXPECT_EQ(indicator->Bar()->text(), QString("outer 40%"));
    indicator->End();
    EXPECT_TRUE(barShown());
    EXPECT_TRUE(waitCursorShown());
    indicator->End();
    EXPECT_FALSE(barShown());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    indicator->End();  // one End too many is harmless
    EXPECT_FALSE(indicator->IsBusy());
}

TEST_F(Busy, RepaintsWhileShownAtMostOncePerInterval) {
    Mailbox box;
    indicator->RepaintIntervalMs = 40;
    indicator->Begin("x");
    box.post();
    now += 10;
    indicator->Progress(1);
    EXPECT_EQ(box.delivered, 0) << "before the delay the operation runs undisturbed";
    now += 300;
    indicator->Progress(2);
    EXPECT_EQ(box.delivered, 1) << "showing the bar repaints at once";
    // Reports every 10 ms: the events get through on every fourth one.
    int repaints = 0;
    for (int i = 1; i <= 12; ++i) {
        box.post();
        now += 10;
        const int before = box.delivered;
        indicator->Progress(2 + i);
        if (box.delivered != before) ++repaints;
    }
    EXPECT_EQ(repaints, 3);
    EXPECT_EQ(box.delivered, 13);
    indicator->End();
}

TEST_F(Busy, ScopeDrivesTheIndicatorFromProgressEventsAndGivesThemBack) {
    std::vector<int> heard;
    TIEProgressEvent event = [&](TObject*, int per) { heard.push_back(per); };
    TIEProgressEvent none;
    indicator->DelayMs = 0;
    {
        TBusyScope scope(indicator, "s", {&event, &none});
        EXPECT_TRUE(indicator->IsBusy());
        event(nullptr, 20);
        EXPECT_TRUE(barShown());
        EXPECT_EQ(indicator->Bar()->value(), 20);
        ASSERT_TRUE(none);
        none(nullptr, 70);
        EXPECT_EQ(indicator->Bar()->value(), 70);
        scope.Progress(80);
        EXPECT_EQ(indicator->Bar()->value(), 80);
    }
    EXPECT_FALSE(indicator->IsBusy());
    EXPECT_FALSE(barShown());
    EXPECT_EQ(heard, std::vector<int>{20}) << "the former handler kept hearing";
    EXPECT_FALSE(none);
    event(nullptr, 5);
    EXPECT_EQ(heard.back(), 5);

    // An operation that ends by an exception ends the scope too.
    try {
        TBusyScope scope(indicator, "e", {&event});
        event(nullptr, 10);
        throw std::runtime_error("broken file");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(indicator->IsBusy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    TBusyScope nothing(nullptr, "n", {&event});  // no indicator: no effect
    event(nullptr, 1);
}

TEST_F(Busy, SelfStartingHandlerBeginsBelowHundredAndEndsAtHundred) {
    TIEProgressEvent h = indicator->SelfStartingHandler("brush");
    indicator->DelayMs = 0;
    h(nullptr, 100);  // a lone 100 (a commit that was quick to say nothing) starts nothing
    EXPECT_FALSE(indicator->IsBusy());
    h(nullptr, 0);
    EXPECT_TRUE(indicator->IsBusy());
    h(nullptr, 50);
    EXPECT_EQ(indicator->Bar()->text(), QString("brush 50%"));
    h(nullptr, 100);
    EXPECT_FALSE(indicator->IsBusy());
    EXPECT_FALSE(barShown());

    // Inside an operation of its own the handler only reports; the operation goes on.
    indicator->Begin("outer");
    h(nullptr, 10);
    h(nullptr, 100);
    EXPECT_TRUE(indicator->IsBusy());
    EXPECT_EQ(indicator->Bar()->text(), QString("outer 100%"));
    indicator->End();
    EXPECT_FALSE(indicator->IsBusy());
}

TEST_F(Busy, WorkForWhenIdleWaitsForTheRunningOperation) {
    std::vector<int> ran;
    indicator->WhenIdle([&] { ran.push_back(1); });
    EXPECT_TRUE(ran.empty()) << "queued, not run inside the caller";
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, std::vector<int>{1});

    indicator->Begin("save");
    indicator->WhenIdle([&] { ran.push_back(2); });
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // an operation's repaints
    EXPECT_EQ(ran.size(), 1u);
    indicator->End();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // Queued while idle, come due inside an operation begun meanwhile: after that one.
    indicator->WhenIdle([&] { ran.push_back(3); });
    indicator->Begin("open");
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.size(), 2u);
    indicator->End();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// ---- in the window ----

namespace {

struct OpenSeam : TShellSeam {
    QString file;
    QMessageBox::StandardButton Ask(QWidget*, const QString&, QMessageBox::StandardButtons) override {
        return QMessageBox::No;
    }
    void Inform(QWidget*, const QString&) override {}
    bool OpenFile(QWidget*, const QString&, QString& fileName, int& frame) override {
        fileName = file;
        frame = 0;
        return true;
    }
    bool SaveFile(QWidget*, const QString&, QString& fileName) override {
        fileName = file;
        return true;
    }
    bool OpenUrl(const QString&) override { return true; }
};

// Records the paints of the bar and of the view, with what the window showed at the time.
struct PaintWatch : QObject {
    TFrmZelkor* w;
    int barPaints = 0, viewPaints = 0;
    bool cursorWasWait = true;
    QString barText;
    explicit PaintWatch(TFrmZelkor* window) : w(window) {
        w->BusyIndicator->Bar()->installEventFilter(this);
        w->IView->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        if (o == w->BusyIndicator->Bar()) {
            ++barPaints;
            barText = w->BusyIndicator->Bar()->text();
            cursorWasWait = cursorWasWait && waitCursorShown();
        } else if (w->BusyIndicator->IsBusy()) {
            ++viewPaints;
        }
        return false;
    }
};

class BusyWindow : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        dir = fs::temp_directory_path() / ("tessaro-busy-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        SetSettingsFileOverride((dir / "Options.ini").string());
        auto s = std::make_unique<OpenSeam>();
        seam = s.get();
        w = std::make_unique<TFrmZelkor>(nullptr, std::move(s));
        w->show();
        QApplication::processEvents();
        // Every operation counts as long here, and every report may repaint.
        w->BusyIndicator->DelayMs = 0;
        w->BusyIndicator->RepaintIntervalMs = 0;
    }
    void TearDown() override {
        w.reset();
        SetSettingsFileOverride("");
        fs::remove_all(dir);
    }
    QString writePicture(const char* name, int width, int height) {
        TIEViewBase v;
        TIEBitmap* b = v.IEBitmap();
        b->Allocate(width, height, ie24RGB);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(x ^ y);
            }
        const std::string p = (dir / name).string();
        TIEIO::Of(v)->SaveToFile(p, 0);
        return QString::fromStdString(p);
    }
    void open(const QString& file) {
        seam->file = file;
        w->BtnOpen->click();
        ASSERT_EQ(w->LabelInfoFile->text(), file);
    }
    // The operation showed the bar with `caption`, under the wait cursor, repainted the view, and
    // put everything back when it ended.
    void expectSignOfLife(const PaintWatch& watch, const char* caption) {
        EXPECT_GT(watch.barPaints, 0);
        EXPECT_TRUE(watch.barText.startsWith(QString::fromUtf8(caption))) << watch.barText.toStdString();
        EXPECT_TRUE(watch.cursorWasWait);
        EXPECT_GT(watch.viewPaints, 0);
        EXPECT_FALSE(w->BusyIndicator->IsBusy());
        EXPECT_TRUE(w->BusyIndicator->Bar()->isHidden());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    fs::path dir;
    OpenSeam* seam = nullptr;
    std::unique_ptr<TFrmZelkor> w;
};

}  // namespace

TEST_F(BusyWindow, BarIsHiddenWhileIdleAndSitsInTheStatusPanel) {
    QProgressBar* bar = w->BusyIndicator->Bar();
    EXPECT_EQ(bar->objectName(), "BusyProgress");
    EXPECT_EQ(bar->parentWidget(), w->PanelBottom);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(w->LabelInfo->geometry().topLeft(), QPoint(32, 6)) << "the status texts stay where they were";
    EXPECT_EQ(w->LabelInfoFile->geometry().topLeft(), QPoint(32, 28));
}

TEST_F(BusyWindow, OpenSaveAndBothMosaicsShowProgressAndRepaint) {
    {
        w->IView->viewport()->update();
        PaintWatch watch(w.get());
        open(writePicture("in.jpg", 400, 300));
        expectSignOfLife(watch, "正在打开…");
    }
    {
        w->IView->viewport()->update();
        PaintWatch watch(w.get());
        seam->file = QString::fromStdString((dir / "out.png").string());
        w->BtnSave->click();
        ASSERT_TRUE(fs::exists(dir / "out.png"));
        expectSignOfLife(watch, "正在保存…");
    }
    {
        // Region mosaic: the selection's completion pixelates it.
        w->PM_RectSel->trigger();
        TIEView* v = w->IView;
        v->viewport()->update();
        PaintWatch watch(w.get());
        v->MouseDown(mbLeft, ssLeft, v->XBmp2Scr(10), v->YBmp2Scr(10));
        v->MouseMove(ssLeft, v->XBmp2Scr(200), v->YBmp2Scr(250));
        v->MouseUp(mbLeft, 0, v->XBmp2Scr(200), v->YBmp2Scr(250));
        EXPECT_TRUE(w->BtnUndo->isEnabled());
        expectSignOfLife(watch, "正在打码…");
    }
    {
        // Brush: the stroke's commit at the release.
        w->BtnMCK->click();
        TIEView* v = w->IView;
        const int undo = v->Proc()->UndoCount();
        v->MouseDown(mbLeft, ssLeft, v->XBmp2Scr(300), v->YBmp2Scr(10));
        for (int y = 20; y < 290; y += 10) v->MouseMove(ssLeft, v->XBmp2Scr(300), v->YBmp2Scr(y));
        v->viewport()->update();
        PaintWatch watch(w.get());
        v->MouseUp(mbLeft, 0, v->XBmp2Scr(300), v->YBmp2Scr(290));
        EXPECT_EQ(v->Proc()->UndoCount(), undo + 1);
        expectSignOfLife(watch, "正在打码…");
    }
}

TEST_F(BusyWindow, QuickOperationsShowNothing) {
    w->BusyIndicator->DelayMs = 60 * 60 * 1000;
    PaintWatch watch(w.get());
    open(writePicture("in.png", 300, 200));
    seam->file = QString::fromStdString((dir / "out.jpg").string());
    w->BtnSave->click();
    EXPECT_EQ(watch.barPaints, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w->BusyIndicator->IsBusy());
}

TEST_F(BusyWindow, OpeningGivesUpTheShownPictureBeforeDecodingTheNextOne) {
    open(writePicture("first.png", 320, 200));
    // While the second file is decoded, the first picture no longer takes memory.
    TIEIO* io = TIEIO::Of(*w->IView);
    int largestSeen = 0;
    io->OnProgress = [&](TObject*, int per) {
        if (per < 100) largestSeen = std::max(largestSeen, w->IView->IEBitmap()->Width());
    };
    open(writePicture("second.jpg", 300, 180));
    EXPECT_EQ(largestSeen, 1);
    EXPECT_EQ(w->IView->IEBitmap()->Width(), 300);
    // A file that cannot be opened at all is an error, and the picture stays.
    auto saved = TZelkorApplication::ShowException;
    int errors = 0;
    TZelkorApplication::ShowException = [&](const QString&) { ++errors; };
    seam->file = QString::fromStdString((dir / "missing.png").string());
    w->BtnOpen->click();
    TZelkorApplication::ShowException = saved;
    io->OnProgress = nullptr;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(w->IView->IEBitmap()->Width(), 300);
}

TEST_F(BusyWindow, AFileDroppedDuringAnOperationOpensAfterIt) {
    const QString first = writePicture("first.png", 64, 48), second = writePicture("second.png", 80, 60);
    open(first);
    auto dropFile = [&](const QString& file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        const QPoint at = w->IView->mapTo(w.get(), w->IView->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &dropped);
    };
    w->BusyIndicator->Begin("save");  // as a long save does, whose repaints run the event loop
    dropFile(second);
    for (int i = 0; i < 3; ++i) QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    EXPECT_EQ(w->LabelInfoFile->text(), first) << "the picture being saved stays in place";
    EXPECT_EQ(w->IView->IEBitmap()->Width(), 64);
    w->BusyIndicator->End();
    QApplication::processEvents();
    EXPECT_EQ(w->LabelInfoFile->text(), second);
    EXPECT_EQ(w->IView->IEBitmap()->Width(), 80);
}

// Input the user made while an operation ran reaches the window after it (the operation repaints
// without taking input). A brush drag, Ctrl+Z and a tool click made during an open are dropped by
// their timestamps; the same input made after the open acts, and a close request that waited is
// handled.
TEST_F(BusyWindow, InputMadeDuringAnOperationIsDroppedWhenItComes) {
    qint64 now = 500000;
    w->BusyIndicator->Now = [&now] { return now; };
    open(writePicture("first.png", 200, 150));
    w->BtnMCK->click();  // the brush
    w->activateWindow();
    w->IView->setFocus();
    TIEView* v = w->IView;
    QWidget* port = v->viewport();
    // Input as the window system delivers it: timestamps on its own clock (here 480000 ms
    // behind the window's).
    auto mouse = [&](QWidget* to, QEvent::Type type, QPoint at, qint64 stamp) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), QPointF(to->mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
        e.setTimestamp(static_cast<quint64>(stamp));
        QApplication::sendEvent(to, &e);
    };
    auto drag = [&](qint64 stamp) {
        mouse(port, QEvent::MouseButtonPress, QPoint(v->XBmp2Scr(20), v->YBmp2Scr(20)), stamp);
        for (int i = 1; i <= 10; ++i) mouse(port, QEvent::MouseMove, QPoint(v->XBmp2Scr(20 + 15 * i), v->YBmp2Scr(20 + 10 * i)), stamp + i);
        mouse(port, QEvent::MouseButtonRelease, QPoint(v->XBmp2Scr(170), v->YBmp2Scr(120)), stamp + 20);
    };
    auto undoKey = [&](qint64 stamp) { return qt_sendShortcutOverrideEvent(v, static_cast<ulong>(stamp), Qt::Key_Z, Qt::ControlModifier); };
    auto clickTool = [&](QWidget* button, qint64 stamp) {
        const QPoint c = button->rect().center();
        mouse(button, QEvent::MouseButtonPress, c, stamp);
        mouse(button, QEvent::MouseButtonRelease, c, stamp + 1);
    };
    mouse(port, QEvent::MouseMove, QPoint(v->XBmp2Scr(5), v->YBmp2Scr(5)), now - 480000);  // came at once

    // A second picture opens from 500 100 to 500 900.
    const QString second = writePicture("second.png", 200, 150);
    TIEIO* io = TIEIO::Of(*v);
    io->OnProgress = [&](TObject*, int) { now = 500900; };
    now = 500100;
    open(second);
    io->OnProgress = nullptr;
    ASSERT_EQ(v->Proc()->UndoCount(), 0);
    TIEBitmap shown;
    shown.Assign(v->IEBitmap());

    // What was made during the open comes now, at 501 000.
    now = 501000;
    drag(500300 - 480000);
    EXPECT_FALSE(undoKey(500500 - 480000)) << "Ctrl+Z made during the open ran";
    clickTool(w->BtnSel, 500600 - 480000);
    EXPECT_EQ(v->Proc()->UndoCount(), 0) << "a stroke nobody saw being drawn was applied";
    bool same = true;
    for (int y = 0; y < shown.Height(); ++y) same &= std::memcmp(shown.ScanLine(y), v->IEBitmap()->ScanLine(y), 3 * 200) == 0;
    EXPECT_TRUE(same) << "the picture changed";
    EXPECT_TRUE(w->BtnMCK->isChecked()) << "a tool click made during the open changed the tool";
    EXPECT_FALSE(w->BtnSel->isChecked());

    // The same input made after the open acts.
    now = 501100;
    drag(501050 - 480000);
    EXPECT_EQ(v->Proc()->UndoCount(), 1) << "a stroke made after the open was dropped";
    now = 501200;
    EXPECT_TRUE(undoKey(501150 - 480000));
    EXPECT_EQ(v->Proc()->UndoCount(), 0);
    clickTool(w->BtnSel, 501160 - 480000);
    EXPECT_TRUE(w->BtnSel->isChecked());

    // A close request is no input: one that waited for an operation is handled after it.
    w->BusyIndicator->Begin("save");
    now = 501500;
    w->BusyIndicator->End();
    QCloseEvent close;
    QApplication::sendEvent(w.get(), &close);
    EXPECT_TRUE(close.isAccepted());
}
