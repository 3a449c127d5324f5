// The clipboard in the window: Ctrl+V opens a picture from it (image data, or a copied file) after
// the question about unsaved changes, without a file name and with a screenshot's name for 保存为;
// Ctrl+C puts the picture with its mosaic on it as PNG. In this program's own clipboard (offscreen),
// and on a real X server with xclip on the other side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <filesystem>

#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "core/proc.h"
#include "core/selection_tools.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

struct RecordingSeam : TShellSeam {
    QMessageBox::StandardButton answer = QMessageBox::No;
    int asked = 0;
    QString saveFolder, saveName;
    QStringList informed;
    QMessageBox::StandardButton Ask(QWidget*, const QString&, QMessageBox::StandardButtons) override {
        ++asked;
        return answer;
    }
    void Inform(QWidget*, const QString& t) override { informed << t; }
    bool OpenFile(QWidget*, const QString&, QString&, int&) override { return false; }
    bool SaveFile(QWidget*, const QString& folder, QString& name) override {
        saveFolder = folder;
        saveName = name;
        return false;
    }
    bool OpenUrl(const QString&) override { return true; }
};

// A picture with detail in every pixel.
QImage pattern(int w, int h, int salt = 0) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 37 + y * 11 + salt) % 256, (x * 5 + y * 29) % 256, (x * y * 3 + 17) % 256));
    return img;
}

// The view's picture as an image, to compare.
QImage shown(TIEBitmap* b) {
    QImage img(b->Width(), b->Height(), QImage::Format_RGB32);
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) {
            const uint8_t* p = b->ScanLine(y) + 3 * x;
            img.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    return img;
}

QImage decoded(const QByteArray& bytes) {
    QImage img;
    img.loadFromData(bytes, "PNG");
    return img.convertToFormat(QImage::Format_RGB32);
}

class ClipboardWindow : public testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        dir_ = fs::temp_directory_path() / ("tessaro-clipboard-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        SetSettingsFileOverride((dir_ / "Options.ini").string());
        auto seam = std::make_unique<RecordingSeam>();
        seam_ = seam.get();
        frm_ = std::make_unique<TFrmZelkor>(nullptr, std::move(seam));
        frm_->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        frm_.reset();
        SetSettingsFileOverride("");
        fs::remove_all(dir_);
    }
    // An edit, so that the picture counts as modified.
    void mosaicSomething() {
        frm_->IView->SelectionTools()->SelectPolygon({{2, 2}, {30, 2}, {30, 20}, {2, 20}}, 1);
        frm_->IView->Proc()->Pixelize(0.1);
        frm_->IView->Deselect();
        frm_->RefreshUndoButtons();
        ASSERT_TRUE(frm_->BtnUndo->isEnabled());
    }

    fs::path dir_;
    std::unique_ptr<TFrmZelkor> frm_;
    RecordingSeam* seam_ = nullptr;
};

TEST_F(ClipboardWindow, PastedImageDataOpensWithoutAFileAndSavesAsAScreenshotInThePicturesFolder) {
    const QImage picture = pattern(64, 40);
    QGuiApplication::clipboard()->setImage(picture);
    frm_->PasteFromClipboard();
    ASSERT_FALSE(frm_->IView->IsEmpty());
    EXPECT_EQ(shown(frm_->IView->IEBitmap()), picture);
    EXPECT_EQ(frm_->LabelInfoFile->text(), QString::fromUtf8("来自剪贴板"));
    EXPECT_FALSE(frm_->BtnUndo->isEnabled());
    EXPECT_EQ(frm_->LabelZoom->text(), "100%");

    frm_->BtnSave->click();
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8("^截图_20\\d{6}_\\d{6}\\.png$")).match(seam_->saveName).hasMatch())
        << seam_->saveName.toStdString();
    EXPECT_EQ(seam_->saveName, frm_->PastedSaveName());
    EXPECT_EQ(seam_->saveFolder, TFrmZelkor::PicturesFolder());
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_TRUE(seam_->saveFolder.startsWith(pictures)) << seam_->saveFolder.toStdString();

    // The unsaved-changes question comes first; Cancel keeps the edited picture.
    mosaicSomething();
    const QImage edited = shown(frm_->IView->IEBitmap());
    seam_->answer = QMessageBox::Cancel;
    QGuiApplication::clipboard()->setImage(pattern(30, 30, 99));
    frm_->PasteFromClipboard();
    EXPECT_EQ(seam_->asked, 1);
    EXPECT_EQ(shown(frm_->IView->IEBitmap()), edited);
    seam_->answer = QMessageBox::No;
    frm_->PasteFromClipboard();
    EXPECT_EQ(seam_->asked, 2);
    EXPECT_EQ(shown(frm_->IView->IEBitmap()), pattern(30, 30, 99));
}

TEST_F(ClipboardWindow, ACopiedFileOpensThatFileAndTextIsNoPicture) {
    const std::string file = (dir_ / "copied.png").string();
    ASSERT_TRUE(pattern(50, 30, 7).save(QString::fromStdString(file)));
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    QGuiApplication::clipboard()->setMimeData(data);
    frm_->PasteFromClipboard();
    EXPECT_EQ(frm_->LabelInfoFile->text(), QString::fromStdString(file));
    EXPECT_FALSE(frm_->FromClipboard);
    EXPECT_EQ(shown(frm_->IView->IEBitmap()), pattern(50, 30, 7));
    frm_->BtnSave->click();
    EXPECT_EQ(seam_->saveName, QString::fromUtf8("copied.png")) << "the file's own name";

    QGuiApplication::clipboard()->setText(QStringLiteral("13800138000"));
    frm_->PasteFromClipboard();
    EXPECT_EQ(frm_->LabelInfo->text(), QString::fromUtf8("剪贴板中没有图片"));
    EXPECT_EQ(frm_->LabelInfoFile->text(), QString::fromStdString(file)) << "the picture stays";
    EXPECT_EQ(seam_->asked, 0);
}

TEST_F(ClipboardWindow, CopyPutsThePictureWithItsMosaicAsPng) {
    QGuiApplication::clipboard()->setImage(pattern(64, 40));
    frm_->PasteFromClipboard();
    mosaicSomething();
    frm_->CopyToClipboard();
    EXPECT_EQ(frm_->LabelInfo->text(), QString::fromUtf8("已复制到剪贴板"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasFormat(QStringLiteral("image/png")));
    const QByteArray png = data->data(QStringLiteral("image/png"));
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(decoded(png), shown(frm_->IView->IEBitmap()));
    EXPECT_NE(decoded(png), pattern(64, 40)) << "with the mosaic";
}

// ---- a real X server ----

const bool kInnerX11Run = qEnvironmentVariableIsSet("TESSARO_TEST_X11_CLIPBOARD");

// Runs `program` to its end (xclip reading the clipboard waits for this window to answer, so the
// event loop keeps running meanwhile); its standard output.
QByteArray runWhileServing(const QString& program, const QStringList& args, int& exitCode) {
    QProcess p;
    p.start(program, args);
    QElapsedTimer t;
    t.start();
    while (!p.waitForFinished(20) && t.elapsed() < 20000) QCoreApplication::processEvents();
    exitCode = p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (p.state() != QProcess::NotRunning) p.kill(), p.waitForFinished();
    return p.readAllStandardOutput();
}

// The part that runs under Xvfb, started by the test below in a process of its own.
TEST(ClipboardUnderX11, XclipToCtrlVAndCtrlCBackToXclip) {
    if (!kInnerX11Run) GTEST_SKIP() << "runs inside ClipboardUnderX11.WithXvfbAndXclip";
    EnsureTestApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const fs::path dir = fs::temp_directory_path() / ("tessaro-x11-clipboard-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SetSettingsFileOverride((dir / "Options.ini").string());
    const QString file = QString::fromStdString((dir / "shot.png").string());
    const QImage picture = pattern(80, 50, 3);
    ASSERT_TRUE(picture.save(file));
    // xclip keeps serving the picture from the background until another program takes the clipboard.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-i", file}), 0);

    TFrmZelkor w(nullptr, std::make_unique<RecordingSeam>());
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier);
    ASSERT_FALSE(w.IView->IsEmpty());
    EXPECT_EQ(shown(w.IView->IEBitmap()), picture);
    EXPECT_EQ(w.LabelInfoFile->text(), QString::fromUtf8("来自剪贴板"));

    w.IView->SelectionTools()->SelectPolygon({{5, 5}, {60, 5}, {60, 40}, {5, 40}}, 1);
    w.IView->Proc()->Pixelize(0.1);
    w.IView->Deselect();
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(w.LabelInfo->text(), QString::fromUtf8("已复制到剪贴板"));
    int rc = -1;
    const QByteArray png =
        runWhileServing(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "image/png"}, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(decoded(png), shown(w.IView->IEBitmap()));
    EXPECT_NE(decoded(png), picture);
    SetSettingsFileOverride("");
    fs::remove_all(dir);
}

TEST(ClipboardUnderX11, WithXvfbAndXclip) {
    if (kInnerX11Run) GTEST_SKIP();
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "needs Xvfb and xclip (scripts/deps --test installs them)";
    QProcess xvfb;
    // The server picks a free display and tells its number.
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray number;
    QElapsedTimer t;
    t.start();
    while (!number.contains('\n') && t.elapsed() < 20000) {
        xvfb.waitForReadyRead(200);
        number += xvfb.readAllStandardOutput();
    }
    ASSERT_TRUE(number.contains('\n')) << "Xvfb did not start";
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TESSARO_TEST_X11_CLIPBOARD"), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    inner.start(QString::fromLocal8Bit(self, n), {"--gtest_filter=ClipboardUnderX11.XclipToCtrlVAndCtrlCBackToXclip"});
    const bool ended = inner.waitForFinished(180000);
    const QByteArray out = inner.readAll();
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
