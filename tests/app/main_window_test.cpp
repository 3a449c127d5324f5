// The main window: start-up state, layout, zoom buttons and label, wheel, help, uncaught errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/private_profile.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cstdlib>
#include <stdexcept>

#include "app/frm_zelkor.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "tests/app/shell_test_support.h"

namespace {

// The program's own application object, created before any test so that every window test of
// this program runs under it (uncaught errors included).
TZelkorApplication* makeApplication() {
    if (QCoreApplication::instance()) return dynamic_cast<TZelkorApplication*>(QCoreApplication::instance());
    static int argc = 1;
    static char name[] = "tests_app";
    static char* argv[] = {name, nullptr};
    const QString screen = UseTestScreen();
    auto* app = new TZelkorApplication(argc, argv);
    if (!screen.isEmpty()) QFile::remove(screen);
    return app;
}
TZelkorApplication* const gApp = makeApplication();

// Answers nothing, records the addresses it was asked to open.
struct RecordingSeam : TShellSeam {
    QStringList* urls;
    explicit RecordingSeam(QStringList* u) : urls(u) {}
    QMessageBox::StandardButton Ask(QWidget*, const QString&, QMessageBox::StandardButtons) override {
        return QMessageBox::Cancel;
    }
    void Inform(QWidget*, const QString&) override {}
    bool OpenFile(QWidget*, const QString&, QString&, int&) override { return false; }
    bool SaveFile(QWidget*, const QString&, QString&) override { return false; }
    bool OpenUrl(const QString& address) override {
        urls->push_back(address);
        return true;
    }
};

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gApp, nullptr);
        // Keep the settings file of these windows out of the folder of the test program.
        settings_ = std::filesystem::temp_directory_path() /
                    ("tessaro-window-" + std::to_string(::getpid()) + "-Options.ini");
        SetSettingsFileOverride(settings_.string());
        frm = std::make_unique<TFrmZelkor>(nullptr, std::make_unique<RecordingSeam>(&urls));
        frm->show();
        frm->activateWindow();
        QApplication::processEvents();
    }
    void loadPicture(int w, int h) {
        ASSERT_TRUE(frm->IView->IEBitmap()->Allocate(w, h, ie24RGB));
        frm->IView->IEBitmap()->Fill(0x336699);
        frm->IView->NotifyImageChanged();
        frm->IView->SetZoom(100);
    }
    template <class T>
    T* find(const char* name) {
        return frm->findChild<T*>(QString::fromLatin1(name));
    }
    void TearDown() override {
        frm.reset();
        SetSettingsFileOverride("");
        std::filesystem::remove(settings_);
    }
    QStringList urls;
    std::unique_ptr<TFrmZelkor> frm;
    std::filesystem::path settings_;
};

}  // namespace

TEST_F(MainWindow, WindowSettings) {
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Tessaro 1.0.0.0"));
    // Qt appends an explicitly set display name to every window title on X11 ("提示 — …"), so
    // the program's name is carried by the main window's title alone.
    EXPECT_NE(QGuiApplication::applicationDisplayName(), QStringLiteral("Tessaro 1.0.0.0"));
    EXPECT_EQ(frm->minimumSize(), QSize(900, 600));
    EXPECT_EQ(frm->size(), QSize(1000, 600));
    frm->resize(500, 300);
    QApplication::processEvents();
    EXPECT_GE(frm->width(), 900);
    EXPECT_GE(frm->height(), 600);
    EXPECT_EQ(frm->palette().color(QPalette::Window), QColor(0xE0, 0xE8, 0xF1));
    EXPECT_EQ(frm->font().pixelSize(), 12);
    EXPECT_EQ(frm->font().families().value(0), QStringLiteral("微软雅黑"));
    EXPECT_TRUE(frm->font().families().contains(QStringLiteral("Noto Sans CJK SC")));
    EXPECT_FALSE(frm->windowIcon().isNull());
}

TEST(MainWindowSize, MinimumAndFirstSizeFitTheRoomTheScreenHas) {
    struct Case {
        QSize room, minimum, first;
    } cases[] = {
        {{1916, 1046}, {900, 600}, {1000, 600}},  // 1920 x 1080 less a frame
        {{956, 536}, {900, 536}, {956, 536}},     // the same screen at scale 2
        {{1276, 596}, {900, 596}, {1000, 596}},   // 1280 x 720 with a panel
        {{679, 380}, {679, 380}, {679, 380}},     // 1366 x 768 at scale 2
        {{0, -4}, {1, 1}, {1, 1}},                // a screen with no room at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TFrmZelkor::MinimumSizeIn(c.room), c.minimum) << c.room.width() << "x" << c.room.height();
        EXPECT_EQ(TFrmZelkor::FirstSizeIn(c.room), c.first) << c.room.width() << "x" << c.room.height();
    }
}

TEST_F(MainWindow, StartUpState) {
    EXPECT_TRUE(frm->BtnMCK->isChecked());
    EXPECT_FALSE(frm->BtnSel->isChecked());
    EXPECT_FALSE(frm->BtnUndo->isEnabled());
    EXPECT_FALSE(frm->BtnRedo->isEnabled());
    EXPECT_TRUE(frm->LabelZoom->text().isEmpty());
    EXPECT_EQ(frm->LabelInfo->text(), QStringLiteral("点击“打开”按钮，选择需要处理的图片文件。"));
    EXPECT_TRUE(frm->LabelInfoFile->text().isEmpty());
    EXPECT_TRUE(frm->IView->IsEmpty());
    EXPECT_EQ(frm->IView->MouseInteractGeneral(), MI(miRetouchTool));
    EXPECT_TRUE(frm->IView->RetouchTool()->IsEnabled());
    EXPECT_EQ(frm->CurrentTool(), 4);
    EXPECT_EQ(frm->IView->Proc()->UndoLimit, 10);
    EXPECT_EQ(frm->AppPath, frm->GetAppPath());
    ASSERT_EQ(frm->ComboBoxPen->count(), 9);
    EXPECT_EQ(frm->ComboBoxPen->currentText(), QStringLiteral("20"));
    EXPECT_EQ(frm->ComboBoxPen->itemText(8), QStringLiteral("90"));
    EXPECT_TRUE(frm->PM_RectSel->isChecked());
    EXPECT_FALSE(frm->PM_CirSel->isChecked());
    EXPECT_EQ(frm->SelDownImageIndex(), 0);
}

TEST_F(MainWindow, ToolBarControlsByName) {
    struct Control {
        const char* name;
        int left, width;
        const char* caption;  // shown text, or nullptr
        const char* hint;     // tooltip, or nullptr
        int tag;              // -1: none
    };
    const Control controls[] = {
        {"BtnOpen", 0, 68, "打开", nullptr, -1},
        {"BtnSave", 69, 78, "保存为", nullptr, -1},
        {"BtnZoomIn", 223, 29, nullptr, "放大", 0},
        {"BtnZoomout", 254, 29, nullptr, "缩小", 1},
        {"BtnZoomall", 284, 29, nullptr, "全尺寸显示", 2},
        {"BtnMCK", 324, 95, "画笔打码", nullptr, -1},
        {"BtnSel", 510, 95, "区域打码", nullptr, -1},
        {"BtnSelDown", 605, 48, nullptr, "切换选择方式", -1},
        {"BtnOption", 665, 29, nullptr, "马赛克参数设置", -1},
        {"BtnUndo", 706, 29, nullptr, "撤销", -1},
        {"BtnRedo", 736, 29, nullptr, "恢复", -1},
        {"BtnHelp", 776, 29, nullptr, "帮助", -1},
    };
    for (const Control& c : controls) {
        auto* b = find<QToolButton>(c.name);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->parentWidget(), frm->PanelTop) << c.name;
        EXPECT_EQ(b->geometry(), QRect(c.left, 0, c.width, 29)) << c.name;
        EXPECT_FALSE(b->icon().isNull()) << c.name;
        if (c.caption) {
            EXPECT_EQ(b->text(), QString::fromUtf8(c.caption)) << c.name;
            // The only tooltip of a wide button names its key after the caption.
            EXPECT_TRUE(b->toolTip().startsWith(QString::fromUtf8(c.caption) + " (")) << c.name;
            EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        } else {
            // The hint, followed by the key where there is one.
            const QString hint = QString::fromUtf8(c.hint);
            EXPECT_TRUE(b->toolTip() == hint || b->toolTip().startsWith(hint + " (")) << c.name;
            EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        }
        if (c.tag >= 0) {
            EXPECT_EQ(b->property("tag").toInt(), c.tag) << c.name;
        }
        EXPECT_FALSE(b->text().contains('&')) << "no accelerators";
    }
    EXPECT_TRUE(frm->BtnMCK->isCheckable());
    EXPECT_TRUE(frm->BtnSel->isCheckable());
    EXPECT_EQ(frm->BtnSelDown->menu(), frm->PopupMenuSel);

    for (const char* s : {"Spacer1", "Spacer2", "Spacer3", "Spacer4", "Spacer5", "Spacer6"})
        EXPECT_NE(find<QFrame>(s), nullptr) << s;
    EXPECT_EQ(find<QFrame>("Spacer1")->x(), 149);
    EXPECT_EQ(find<QFrame>("Spacer6")->x(), 767);

    EXPECT_EQ(find<QLabel>("LabelZoom")->geometry(), QRect(160, 4, 60, 22));
    EXPECT_EQ(frm->LabelZoom->alignment(), Qt::AlignCenter);
    auto* pen = find<QComboBox>("ComboBoxPen");
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->geometry(), QRect(420, 3, 75, 23));
    EXPECT_EQ(pen->iconSize(), QSize(30, 16));
    EXPECT_EQ(pen->maxVisibleItems(), 10);
    EXPECT_EQ(pen->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(pen->font().pixelSize(), 11);

    // Panels and the status line.
    EXPECT_EQ(find<QFrame>("PanelTop")->height(), 37);
    EXPECT_EQ(find<QFrame>("PanelBottom")->height(), 46);
    EXPECT_NE(find<QFrame>("PanelBk"), nullptr);
    EXPECT_EQ(find<TIEView>("IView")->parentWidget(), frm->PanelCenter);
    // The view fills its panel right up to the one-pixel frame.
    EXPECT_EQ(find<TIEView>("IView")->geometry(), frm->PanelCenter->rect().adjusted(1, 1, -1, -1));
    EXPECT_EQ(find<QLabel>("ImageInfo")->geometry(), QRect(8, 6, 16, 16));
    EXPECT_EQ(find<QLabel>("LabelInfo")->pos(), QPoint(32, 6));
    EXPECT_EQ(find<QLabel>("LabelInfoFile")->pos(), QPoint(32, 28));
    EXPECT_EQ(frm->PanelBk->layout()->contentsMargins(), QMargins(8, 8, 8, 8));
    // Top and bottom panels take their heights; the view's panel takes the rest.
    EXPECT_EQ(frm->PanelTop->y(), 8);
    EXPECT_EQ(frm->PanelCenter->y(), 8 + 37);
    EXPECT_EQ(frm->PanelBottom->y() + 46, frm->PanelBk->height() - 8);

    // Pictures.
    EXPECT_EQ(frm->ImageListMain.Count(), 11);
    EXPECT_EQ(frm->ImageListSel.Count(), 3);
    EXPECT_EQ(frm->ImageListPen.Count(), 9);
    EXPECT_EQ(frm->ImageListMain.Picture(10).size(), QSize(23, 23));
    EXPECT_EQ(frm->ImageListPen.Picture(0).size(), QSize(30, 16));
    // Pen bars grow in thickness: count the painted rows of the middle column.
    int last = 0;
    for (int i = 0; i < 9; ++i) {
        const QImage img = frm->ImageListPen.Picture(i).toImage();
        int rows = 0;
        for (int y = 0; y < 16; ++y) rows += qAlpha(img.pixel(15, y)) > 128;
        EXPECT_GT(rows, last) << i;
        last = rows;
    }
    // The icons are flat #218CE5.
    const QImage open = frm->ImageListMain.Picture(0).toImage();
    bool blue = false;
    for (int y = 0; y < 23 && !blue; ++y)
        for (int x = 0; x < 23 && !blue; ++x) blue = open.pixel(x, y) == qRgb(0x21, 0x8C, 0xE5);
    EXPECT_TRUE(blue);

    // The popup menu's shapes.
    ASSERT_EQ(frm->PopupMenuSel->actions().size(), 3);
    EXPECT_EQ(frm->PM_RectSel->text(), QStringLiteral("矩形选取"));
    EXPECT_EQ(frm->PM_CirSel->text(), QStringLiteral("圆形选取"));
    EXPECT_EQ(frm->PM_AnySel->text(), QStringLiteral("任意选取"));
    EXPECT_EQ(frm->PM_AnySel->property("tag").toInt(), 2);
}

TEST_F(MainWindow, ZoomButtonsDoNothingWithoutAPicture) {
    ASSERT_TRUE(frm->isActiveWindow());
    for (QToolButton* b : {frm->BtnZoomIn, frm->BtnZoomout, frm->BtnZoomall}) {
        frm->IView->clearFocus();
        b->click();
        EXPECT_TRUE(frm->IView->hasFocus());  // only the focus moves
        EXPECT_DOUBLE_EQ(frm->IView->Zoom(), 100);
        EXPECT_TRUE(frm->LabelZoom->text().isEmpty());
    }
}

TEST_F(MainWindow, ZoomButtonsAndLabel) {
    loadPicture(4000, 3000);  // fit zoom far below 75 %
    frm->BtnZoomIn->click();
    EXPECT_EQ(frm->LabelZoom->text(), QStringLiteral("125%"));
    frm->BtnZoomall->click();
    EXPECT_EQ(frm->LabelZoom->text(), QStringLiteral("100%"));
    frm->IView->clearFocus();
    frm->BtnZoomout->click();
    EXPECT_EQ(frm->LabelZoom->text(), QStringLiteral("75%"));
    EXPECT_DOUBLE_EQ(frm->IView->Zoom(), 75);
    // The focus goes back to the view.
    ASSERT_TRUE(frm->isActiveWindow());
    EXPECT_TRUE(frm->IView->hasFocus());
}

TEST_F(MainWindow, ZoomOutStopsAtTheFitZoom) {
    // A picture a little wider than the view: the fit zoom lies between 75 and 100.
    const int w = frm->IView->ClientWidth() * 100 / 90;
    loadPicture(w, 100);
    const double fit = frm->IView->FitZoom();
    ASSERT_GT(fit, 75);
    ASSERT_LT(fit, 100);
    frm->BtnZoomout->click();
    EXPECT_DOUBLE_EQ(frm->IView->Zoom(), fit);
    EXPECT_EQ(frm->LabelZoom->text(), TFrmZelkor::ZoomText(fit));
}

TEST_F(MainWindow, ZoomTextRoundsHalvesToEven) {
    const std::pair<double, const char*> cases[] = {
        {83.333, "83%"}, {12.5, "12%"}, {13.5, "14%"}, {100, "100%"}, {0.5, "0%"}, {1.5, "2%"}, {6400, "6400%"},
    };
    for (const auto& [z, text] : cases) EXPECT_EQ(TFrmZelkor::ZoomText(z), QString::fromLatin1(text)) << z;
}

TEST_F(MainWindow, WheelOverTheViewUpdatesTheLabel) {
    loadPicture(400, 300);
    const QPointF pos(20, 20);
    QWidget* vp = frm->IView->viewport();
    QWheelEvent forward(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &forward);
    EXPECT_EQ(frm->LabelZoom->text(), QStringLiteral("92%"));
    QWheelEvent backward(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &backward);
    QApplication::sendEvent(vp, &backward);
    // 92 + 7 = 99, 99 + 8 = 107
    EXPECT_EQ(frm->LabelZoom->text(), QStringLiteral("107%"));
    EXPECT_DOUBLE_EQ(frm->IView->Zoom(), 107);
}

TEST_F(MainWindow, HelpOpensTheInstalledGuide) {
    // The build copies the guide beside the executable.
    frm->AppPath = QStringLiteral(TESSARO_BINARY_DIR "/app/");
    ASSERT_TRUE(QFile::exists(frm->AppPath + "help/zelkor_guide.html"));
    frm->BtnHelp->click();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_TRUE(urls[0].startsWith(QStringLiteral("file://")));
    EXPECT_TRUE(urls[0].endsWith(QStringLiteral("/zelkor_guide.html")));

    frm->OpenLink(QStringLiteral("   "));
    frm->OpenLink(QString());
    EXPECT_EQ(urls.size(), 1);  // blank addresses are not opened
    frm->AppPath = QDir::tempPath() + QStringLiteral("/no-such-tessaro-folder/");
    frm->BtnHelp->click();
    EXPECT_EQ(urls.size(), 1);  // no installed guide: nothing to open
}

TEST_F(MainWindow, TheGuideIsChinese) {
    QFile f(QStringLiteral(TESSARO_SOURCE_DIR "/app/help/zelkor_guide.html"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("lang=\"zh-CN\"")));
    for (const char* word : {"打开", "画笔打码", "区域打码", "保存为", "撤销", "剪贴板",
                             "<kbd>Ctrl</kbd>+<kbd>V</kbd>", "<kbd>Ctrl</kbd>+<kbd>C</kbd>"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(word))) << word;
}

namespace {
// An object whose handler of the user event throws, like any handler that meets an error.
struct Thrower : QObject {
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++handled;
        throw EIEException("Active layer does not contain bitmap");
    }
};
}  // namespace

TEST_F(MainWindow, AnUncaughtErrorIsShownAndTheProgramGoesOn) {
    QStringList shown;
    const auto saved = TZelkorApplication::ShowException;
    TZelkorApplication::ShowException = [&](const QString& m) { shown.push_back(m); };
    Thrower thrower;
    QEvent direct(QEvent::User);
    EXPECT_FALSE(QApplication::sendEvent(&thrower, &direct));  // delivered at once
    QApplication::postEvent(&thrower, new QEvent(QEvent::User));  // and through the event loop
    QApplication::processEvents();
    // A failing handler of a plain object is no different from one of the window's.
    struct Failing : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    QObject::connect(&thrower, &QObject::objectNameChanged, [] { throw Failing("Cannot open file"); });
    QTimer::singleShot(0, &thrower, [&] { thrower.setObjectName(QStringLiteral("x")); });
    QApplication::processEvents();
    TZelkorApplication::ShowException = saved;
    EXPECT_EQ(thrower.handled, 2);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Active layer does not contain bitmap"),
                                  QStringLiteral("Active layer does not contain bitmap"),
                                  QStringLiteral("Cannot open file")}));
    // The window still works afterwards.
    frm->BtnZoomIn->click();
    EXPECT_TRUE(frm->LabelZoom->text().isEmpty());
}
