// Getting a picture in without the open dialog (a file named at start, a dropped file) and the
// window's keyboard shortcuts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/frm_option.h"
#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "core/pixelize.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

const QString kAskSave = QString::fromUtf8("当前图片已修改，需要保存吗？");
const QString kCannotOpen = QString::fromUtf8("无法打开文件：") + QStringLiteral("\r\n");

// Answers questions from a queue and records every modal step it was asked for.
struct Seam : TShellSeam {
    std::deque<QMessageBox::StandardButton> answers;
    QStringList log, informed, urls;
    bool urlOpens = true;
    QMessageBox::StandardButton Ask(QWidget*, const QString& text, QMessageBox::StandardButtons) override {
        log << QStringLiteral("ask:") + text;
        if (answers.empty()) return QMessageBox::Cancel;
        const auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void Inform(QWidget*, const QString& text) override {
        log << QStringLiteral("inform");
        informed << text;
    }
    QStringList paths;  // the paths of InformPath, also in `informed` after their text
    void InformPath(QWidget* parent, const QString& text, const QString& path) override {
        paths << path;
        TShellSeam::InformPath(parent, text, path);
    }
    bool OpenFile(QWidget*, const QString&, QString&, int&) override {
        log << QStringLiteral("open");
        return false;
    }
    bool SaveFile(QWidget*, const QString&, QString&) override {
        log << QStringLiteral("save");
        return false;
    }
    bool OpenUrl(const QString& address) override {
        log << QStringLiteral("url");
        urls << address;
        return urlOpens;
    }
};

void writePicture(const std::string& path, int w, int h, uint8_t seed) {
    TIEViewBase view;
    TIEBitmap* b = view.IEBitmap();
    b->Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) b->ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 3 + seed);
    TIEIO::Of(view)->SaveToFile(path, 0);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureTestApplication();
        dir_ = fs::temp_directory_path() / ("tessaro-files-keys-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        SetSettingsFileOverride((dir_ / "Options.ini").string());
        auto s = std::make_unique<Seam>();
        seam_ = s.get();
        frm_ = std::make_unique<TFrmZelkor>(nullptr, std::move(s));
        frm_->show();
        frm_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frm_.get()));
    }
    void TearDown() override {
        frm_.reset();
        SetSettingsFileOverride("");
        SetFrmOptionRunner(nullptr);
        fs::remove_all(dir_);
    }
    QString picture(const char* name, int w = 200, int h = 120, uint8_t seed = 0) {
        const std::string p = (dir_ / name).string();
        writePicture(p, w, h, seed);
        return QString::fromStdString(p);
    }
    QString file(const char* name, const std::string& bytes) {
        const std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return QString::fromStdString(p);
    }
    // One region mosaic: the picture counts as modified.
    void modify() {
        TIEView* v = frm_->IView;
        frm_->PM_RectSel->trigger();
        v->MouseDown(mbLeft, ssLeft, v->XBmp2Scr(10), v->YBmp2Scr(10));
        v->MouseMove(ssLeft, v->XBmp2Scr(50), v->YBmp2Scr(50));
        v->MouseUp(mbLeft, 0, v->XBmp2Scr(50), v->YBmp2Scr(50));
        ASSERT_TRUE(frm_->BtnUndo->isEnabled());
    }
    // Drags `urls` over the window and drops them; returns whether the window took the drag.
    bool drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = frm_->IView->mapTo(frm_.get(), frm_->IView->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frm_.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frm_.get(), &dropped);
        QApplication::processEvents();  // the open runs after the drop has returned
        return dropped.isAccepted();
    }
    // A key typed while the view has the focus, delivered the way the window system does.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        frm_->IView->setFocus();
        QTest::keyClick(frm_->IView, static_cast<Qt::Key>(k), mods);
    }

    fs::path dir_;
    std::unique_ptr<TFrmZelkor> frm_;
    Seam* seam_ = nullptr;
};

TEST_F(WindowTest, AFileNamedAtStartIsOpenedWithoutAQuestion) {
    const QString p = picture("start.png", 300, 100);
    frm_->OpenFileAtStart(p);
    EXPECT_TRUE(seam_->log.isEmpty()) << seam_->log.join(',').toStdString();
    EXPECT_EQ(frm_->LabelInfoFile->text(), p);
    EXPECT_EQ(frm_->IView->IEBitmap()->Width(), 300);
    EXPECT_EQ(frm_->LabelZoom->text(), "100%");
    EXPECT_EQ(frm_->IView->RetouchTool()->PixelSize, 3) << "brush cell from the width";
    EXPECT_EQ(frm_->CurOpenPath, QString::fromStdString(dir_.string()) + '/');
}

TEST_F(WindowTest, ABadFileNamedAtStartGivesTheMessageOverAnEmptyWindow) {
    fs::create_directories(dir_ / "folder.png");
    // Each with its reason, in the window's words.
    const std::pair<QString, const char*> bad[] = {
        {QString::fromStdString((dir_ / "missing.jpg").string()), "文件不存在"},
        {file("broken.png", "\x89PNG\r\n\x1a\n not really"), "Portable Network Graphics 文件不完整或已损坏"},
        {file("empty.bmp", ""), "不是图片，或格式未知"},
        {file("notes.txt", "just text"), "不是图片，或格式未知"},
        {QString::fromStdString((dir_ / "folder.png").string()), "这是一个文件夹"},
    };
    for (const auto& [p, reason] : bad) {
        seam_->informed.clear();
        frm_->OpenFileAtStart(p);
        ASSERT_EQ(seam_->informed.size(), 1) << p.toStdString();
        EXPECT_EQ(seam_->informed[0], kCannotOpen + p + QStringLiteral("\r\n") + QString::fromUtf8(reason));
        EXPECT_TRUE(frm_->IView->IsEmpty());
        EXPECT_TRUE(frm_->LabelInfoFile->text().isEmpty());
        EXPECT_FALSE(frm_->BtnUndo->isEnabled());
    }
}

TEST_F(WindowTest, ADroppedFileOpensAfterTheUnsavedChangesQuestion) {
    const QString first = picture("first.png"), second = picture("second.png", 120, 80, 9);
    EXPECT_TRUE(drop({QUrl::fromLocalFile(first)}));
    EXPECT_EQ(frm_->LabelInfoFile->text(), first);
    EXPECT_TRUE(seam_->log.isEmpty()) << "nothing to lose, nothing asked";

    modify();
    seam_->answers = {QMessageBox::Cancel};
    EXPECT_TRUE(drop({QUrl::fromLocalFile(second)}));
    EXPECT_EQ(seam_->log, QStringList{"ask:" + kAskSave});
    EXPECT_EQ(frm_->LabelInfoFile->text(), first) << "Cancel keeps the picture";
    EXPECT_TRUE(frm_->BtnUndo->isEnabled()) << "and its history";

    seam_->log.clear();
    seam_->answers = {QMessageBox::Yes};
    EXPECT_TRUE(drop({QUrl::fromLocalFile(second)}));
    EXPECT_EQ(seam_->log, (QStringList{"ask:" + kAskSave, "save"}));
    EXPECT_EQ(frm_->LabelInfoFile->text(), first) << "a cancelled save stops the open";

    seam_->log.clear();
    seam_->answers = {QMessageBox::No};
    EXPECT_TRUE(drop({QUrl::fromLocalFile(second), QUrl::fromLocalFile(first)}));
    EXPECT_EQ(frm_->LabelInfoFile->text(), second) << "the first file of the drop";
    EXPECT_EQ(frm_->IView->IEBitmap()->Width(), 120);
    EXPECT_FALSE(frm_->BtnUndo->isEnabled());

    const QString broken = file("broken.jpg", "\xff\xd8 nothing");
    EXPECT_TRUE(drop({QUrl::fromLocalFile(broken)}));
    EXPECT_EQ(seam_->informed, QStringList{kCannotOpen + broken + QString::fromUtf8("\r\n不是图片，或格式未知")});
    EXPECT_TRUE(frm_->IView->IsEmpty());
}

TEST_F(WindowTest, DropsWithoutALocalFileAreRefused) {
    fs::create_directories(dir_ / "pictures");
    EXPECT_FALSE(drop({QUrl("https://example.org/a.png")}));
    EXPECT_FALSE(drop({QUrl::fromLocalFile(QString::fromStdString((dir_ / "pictures").string()))}));
    EXPECT_FALSE(drop({}));
    EXPECT_TRUE(seam_->log.isEmpty());
    EXPECT_TRUE(frm_->IView->IsEmpty());
}

TEST_F(WindowTest, KeysRunTheToolBarCommands) {
    frm_->OpenFileAtStart(picture("keys.png", 1200, 300));  // wider than the view at 100 %
    modify();
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool undo, redo;  // the buttons afterwards
    } history[] = {
        {Qt::Key_Z, Qt::ControlModifier, false, true},
        {Qt::Key_Y, Qt::ControlModifier, true, false},
        {Qt::Key_Z, Qt::ControlModifier, false, true},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, true, false},
        {Qt::Key_Y, Qt::ControlModifier, true, false},  // nothing to redo: nothing happens
    };
    for (const Case& c : history) {
        key(c.key, c.mods);
        EXPECT_EQ(frm_->BtnUndo->isEnabled(), c.undo) << c.key;
        EXPECT_EQ(frm_->BtnRedo->isEnabled(), c.redo) << c.key;
    }

    struct Zoom {
        int key;
        Qt::KeyboardModifiers mods;
        const char* label;
    } zooms[] = {
        {Qt::Key_Plus, Qt::ControlModifier, "125%"},
        {Qt::Key_Equal, Qt::ControlModifier, "150%"},
        {Qt::Key_Minus, Qt::ControlModifier, "125%"},
        {Qt::Key_0, Qt::ControlModifier, "100%"},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, "125%"},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, "100%"},
    };
    for (const Zoom& z : zooms) {
        key(z.key, z.mods);
        EXPECT_EQ(frm_->LabelZoom->text().toStdString(), z.label) << z.key;
    }
    // Fit: the scroll bar shows at 100 %; the fit is taken on the view without it.
    QApplication::processEvents();
    ASSERT_TRUE(frm_->IView->horizontalScrollBar()->isVisible());
    key(Qt::Key_9, Qt::ControlModifier);
    QApplication::processEvents();
    TIEView* v = frm_->IView;
    EXPECT_FALSE(v->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(v->verticalScrollBar()->isVisible());
    const TRect r = v->PictureScreenRect();
    EXPECT_GE(r.Left, 0);
    EXPECT_GE(r.Top, 0);
    EXPECT_LE(r.Right, v->ClientWidth());
    EXPECT_LE(r.Bottom, v->ClientHeight());
    EXPECT_TRUE(r.Right - r.Left >= v->ClientWidth() - 1 || r.Bottom - r.Top >= v->ClientHeight() - 1)
        << "the picture fills the view in one direction";
    EXPECT_EQ(frm_->LabelZoom->text(), TFrmZelkor::ZoomText(v->Zoom()));

    key(Qt::Key_R);
    EXPECT_TRUE(frm_->BtnSel->isChecked());
    EXPECT_EQ(frm_->CurrentTool(), 0);
    key(Qt::Key_B);
    EXPECT_TRUE(frm_->BtnMCK->isChecked());
    EXPECT_EQ(frm_->CurrentTool(), 4);

    frm_->AppPath = QStringLiteral(TESSARO_BINARY_DIR "/app/");  // where the build puts the guide
    seam_->answers = {QMessageBox::No};
    key(Qt::Key_O, Qt::ControlModifier);
    key(Qt::Key_S, Qt::ControlModifier);
    key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    key(Qt::Key_F1);
    EXPECT_EQ(seam_->log.join(' ').toStdString(), ("ask:" + kAskSave + " open save save url").toStdString());
}

TEST_F(WindowTest, BracketsStepThePenSizeWithinTheList) {
    frm_->OpenFileAtStart(picture("pen.png"));
    ASSERT_EQ(frm_->ComboBoxPen->currentIndex(), 1);
    key(Qt::Key_BracketRight);
    EXPECT_EQ(frm_->ComboBoxPen->currentText(), "30");
    EXPECT_EQ(frm_->IView->RetouchTool()->BrushSize(), 30);
    for (int i = 0; i < 5; ++i) key(Qt::Key_BracketLeft);
    EXPECT_EQ(frm_->ComboBoxPen->currentText(), "10") << "stops at the smallest";
    EXPECT_EQ(frm_->IView->RetouchTool()->BrushSize(), 10);
    for (int i = 0; i < 12; ++i) key(Qt::Key_BracketRight);
    EXPECT_EQ(frm_->ComboBoxPen->currentText(), "90") << "stops at the largest";

    // In region mode the list remembers the size; the brush takes it when it comes back.
    key(Qt::Key_R);
    key(Qt::Key_BracketLeft);
    EXPECT_EQ(frm_->ComboBoxPen->currentText(), "80");
    EXPECT_EQ(frm_->IView->RetouchTool()->BrushSize(), 90);
    key(Qt::Key_B);
    EXPECT_EQ(frm_->IView->RetouchTool()->BrushSize(), 80);
}

TEST_F(WindowTest, KeysDoNothingWhileAStrokeIsDrawn) {
    frm_->OpenFileAtStart(picture("stroke.png"));
    modify();
    key(Qt::Key_B);
    TIEView* v = frm_->IView;
    v->MouseDown(mbLeft, ssLeft, v->XBmp2Scr(20), v->YBmp2Scr(20));
    v->MouseMove(ssLeft, v->XBmp2Scr(60), v->YBmp2Scr(40));
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_R);
    key(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_TRUE(frm_->BtnMCK->isChecked());
    EXPECT_EQ(frm_->LabelZoom->text(), "100%");
    v->MouseUp(mbLeft, 0, v->XBmp2Scr(60), v->YBmp2Scr(40));
    EXPECT_EQ(frm_->IView->Proc()->UndoCount(), 2) << "the region and the stroke";
}

TEST_F(WindowTest, AHelpPageThatCannotBeOpenedIsNamedInAMessage) {
    const QString kNoHelp = QString::fromUtf8("无法打开帮助页面，请在浏览器中打开：") + QStringLiteral("\r\n");
    frm_->AppPath = QStringLiteral(TESSARO_BINARY_DIR "/app/");
    const QString page = QFileInfo(frm_->AppPath + "help/zelkor_guide.html").canonicalFilePath();
    ASSERT_FALSE(page.isEmpty());
    seam_->urlOpens = false;
    frm_->BtnHelp->click();
    EXPECT_EQ(seam_->informed, QStringList{kNoHelp + page});
    EXPECT_EQ(seam_->paths, QStringList{page}) << "the path is given apart, to be selected and copied";

    // The desktop's opener started but found no browser.
    seam_->informed.clear();
    seam_->urlOpens = true;
    frm_->BtnHelp->click();
    ASSERT_EQ(seam_->urls.size(), 2);
    ASSERT_TRUE(frm_->Seam().OnOpenUrlFailedLater);
    frm_->Seam().OnOpenUrlFailedLater(seam_->urls.back());
    EXPECT_EQ(seam_->informed, QStringList{kNoHelp + page});

    // Not installed where it belongs: the message says where it was looked for.
    seam_->informed.clear();
    frm_->AppPath = QString::fromStdString(dir_.string()) + "/";
    frm_->BtnHelp->click();
    EXPECT_EQ(seam_->informed, QStringList{kNoHelp + frm_->AppPath + "help/zelkor_guide.html"});
    EXPECT_EQ(seam_->urls.size(), 2) << "nothing to hand to a browser";
}

// The real message box: the path can be selected, and "复制路径" puts it on the clipboard
// without closing the box.
TEST_F(WindowTest, TheHelpPagesPathCanBeSelectedAndCopied) {
    const QString path = QStringLiteral("/usr/share/tessaro/help/<zelkor> guide.html");
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    bool selectable = false, copied = false, stayedOpen = false, shownAsIs = false, enterAnswered = true;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answer.stop();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        selectable = label && (label->textInteractionFlags() & Qt::TextSelectableByMouse) &&
                     (label->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        shownAsIs =
            label && label->textFormat() == Qt::PlainText && label->text().endsWith(QLatin1Char('\n') + path);
        QPushButton* copy = nullptr;
        for (auto* b : box->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8("复制路径")) copy = b;
        if (copy) copy->click();
        QApplication::processEvents();
        copied = QGuiApplication::clipboard()->text() == path;
        stayedOpen = box->isVisible();
        // Enter answers the message even with the focus on the copy button.
        if (copy) copy->setFocus();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Return);
        QApplication::processEvents();
        if (box->isVisible()) {
            enterAnswered = false;
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(20);
    TQtShellSeam seam;
    seam.InformPath(frm_.get(), QString::fromUtf8("无法打开帮助页面，请在浏览器中打开："), path);
    EXPECT_TRUE(selectable);
    EXPECT_TRUE(shownAsIs);
    EXPECT_TRUE(copied);
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(enterAnswered);
}

// The real seam with a stand-in for the desktop's opener on the PATH.
TEST_F(WindowTest, TheDesktopOpenersExitStatusCounts) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.string()));
    struct Case {
        const char* script;  // null: no opener at all
        bool started, failedLater;
    } cases[] = {{"exit 0", true, false}, {"exit 3", true, true}, {"kill -9 $$", true, true}};
    for (const Case& c : cases) {
        {
            std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << c.script << "\n";
        }
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        TQtShellSeam seam;
        int failures = 0;
        seam.OnOpenUrlFailedLater = [&](const QString& a) {
            ++failures;
            EXPECT_EQ(a, "file:///tmp/guide.html");
        };
        EXPECT_EQ(seam.OpenUrl("file:///tmp/guide.html"), c.started) << c.script;
        if (c.failedLater) EXPECT_TRUE(QTest::qWaitFor([&] { return failures == 1; }, 10000)) << c.script;
        else QTest::qWait(300);
        EXPECT_EQ(failures, c.failedLater ? 1 : 0) << c.script;
    }
    qputenv("PATH", oldPath);
}

QString shownCellLine;
int readCellLine(TFrmOption& d) {
    shownCellLine = d.LabelCellSize->text();
    return QDialog::Rejected;
}

TEST_F(WindowTest, TheSizeDialogShowsTheCellSizeOfTheModeInUse) {
    SetFrmOptionRunner(readCellLine);
    const QString line = QString::fromUtf8("当前图片上每格 %1 像素");
    frm_->BtnOption->click();
    EXPECT_TRUE(shownCellLine.isEmpty()) << "no picture";

    frm_->OpenFileAtStart(picture("cells.png", 1500, 300));
    frm_->Size = 0.01;  // the dialog shows 2
    frm_->BtnOption->click();
    EXPECT_EQ(shownCellLine, line.arg(15)) << "brush: round(1500 x 0.01)";
    EXPECT_EQ(frm_->IView->RetouchTool()->PixelSize, 15) << "what the brush really uses";
    key(Qt::Key_R);
    frm_->BtnOption->click();
    // The region mosaic's rule, ceil(0.01 x (1500 + 300) / 2), taken as the mosaic takes it: the
    // double nearest 0.01 lies a little above it, so 900 of it come to just over 9.
    EXPECT_EQ(shownCellLine, line.arg(PixelizeBlockSize(0.01, 1500, 300)));
    EXPECT_EQ(shownCellLine, line.arg(10));

    frm_->OpenFileAtStart(picture("tiny.png", 30, 20));
    frm_->Size = 0.005;
    frm_->BtnOption->click();
    EXPECT_EQ(shownCellLine, line.arg(1)) << "never below one pixel";
}

TEST_F(WindowTest, TooltipsNameTheKeys) {
    const struct {
        QToolButton* button;
        const char* tip;
    } cases[] = {
        {frm_->BtnOpen, "打开 (Ctrl+O)，从剪贴板粘贴 (Ctrl+V)"},
        {frm_->BtnSave, "保存为 (Ctrl+S)，复制到剪贴板 (Ctrl+C)"},
        {frm_->BtnZoomIn, "放大 (Ctrl++)"},   {frm_->BtnZoomout, "缩小 (Ctrl+-)"},
        {frm_->BtnZoomall, "全尺寸显示 (Ctrl+0)"}, {frm_->BtnMCK, "画笔打码 (B)"},
        {frm_->BtnSel, "区域打码 (R)"},       {frm_->BtnUndo, "撤销 (Ctrl+Z)"},
        {frm_->BtnRedo, "恢复 (Ctrl+Y)"},     {frm_->BtnHelp, "帮助 (F1)"},
        {frm_->BtnSelDown, "切换选择方式"},    {frm_->BtnOption, "马赛克参数设置"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.button->toolTip().toStdString(), c.tip);
    EXPECT_EQ(frm_->BtnOpen->text(), QString::fromUtf8("打开")) << "captions stay as they were";
}

}  // namespace
