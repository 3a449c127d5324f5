// The window with its real open and save dialogs (answered through the dialogs' execute hook):
// folders, proposed names, the panels' font, and the format options reaching the saved file.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "core/proc.h"
#include "core/selection_tools.h"
#include "io/dialogs/image_dialogs.h"
#include "io/dialogs/io_params_dialog.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

class ShellDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureTestApplication();
        dir_ = fs::temp_directory_path() / ("tessaro-shelldlg-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
        SetSettingsFileOverride((dir_ / "Options.ini").string());
        photo_ = (dir_ / "in" / "photo.png").string();
        TIEViewBase v;
        v.IEBitmap()->Allocate(300, 200, ie24RGB);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                uint8_t* p = v.IEBitmap()->ScanLine(y) + x * 3;
                p[0] = static_cast<uint8_t>(x ^ y), p[1] = static_cast<uint8_t>(x * y),
                p[2] = static_cast<uint8_t>(x + y);
            }
        TIEIO::Of(v)->SaveToFile(photo_, 0);
        frm_ = std::make_unique<TFrmZelkor>();  // the real seam and dialogs
        frm_->show();
    }
    void TearDown() override {
        TIECommonDialog::ExecuteHook() = nullptr;
        IOPrmsDialogRunner() = nullptr;
        frm_.reset();
        SetSettingsFileOverride("");
        fs::remove_all(dir_);
    }
    static QLineEdit* nameBox(TIECommonDialog& d) {
        return d.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
    }
    static void pickType(TIECommonDialog& d, int i) {
        QComboBox* c = d.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
        c->setCurrentIndex(i);
        emit c->activated(i);
        emit c->textActivated(c->itemText(i));
    }
    void openPhoto() {
        TIECommonDialog::ExecuteHook() = [this](TIECommonDialog& d) {
            nameBox(d)->setText(QString::fromStdString(photo_));
            return true;
        };
        frm_->BtnOpen->click();
        ASSERT_EQ(frm_->LabelInfoFile->text().toStdString(), photo_);
    }
    // Saves as `name` in "out" with JPEG quality `quality` set through the options button.
    void saveJpeg(const std::string& name, int quality) {
        IOPrmsDialogRunner() = [quality](TIOPrmsDialog& o) {
            o.JpegQuality->setValue(quality);
            return int(QDialog::Accepted);
        };
        TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& d) {
            pickType(d, 1);  // JPEG Image
            d.AdvancedButton()->click();
            nameBox(d)->setText(QString::fromStdString((dir_ / "out" / name).string()));
            return true;
        };
        EXPECT_TRUE(frm_->SaveAs());
    }

    fs::path dir_;
    std::string photo_;
    std::unique_ptr<TFrmZelkor> frm_;
};

TEST_F(ShellDialogs, AfterAFailedOpenElsewhereTheOpenDialogStartsInTheRememberedFolder) {
    openPhoto();
    const QString remembered = QString::fromStdString((dir_ / "in").string() + "/");
    ASSERT_EQ(frm_->CurOpenPath, remembered);
    const std::string junk = (dir_ / "out" / "junk.png").string();
    std::ofstream(junk) << "not a picture";
    QString startDir;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& d) {
        startDir = d.FileDialog()->directory().absolutePath();
        // Typed over the file selected in the list, as a user does.
        for (auto* v : d.FileDialog()->findChildren<QAbstractItemView*>()) v->clearSelection();
        nameBox(d)->setText(QString::fromStdString(junk));
        return true;
    };
    // The failed open's message box is answered as soon as it shows.
    QString message;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    answer.start(5);
    frm_->BtnOpen->click();
    answer.stop();
    EXPECT_TRUE(message.startsWith(QString::fromUtf8("无法打开文件：\r\n") + QString::fromStdString(junk) + "\r\n"))
        << message.toStdString();
    EXPECT_EQ(startDir.toStdString(), (dir_ / "in").string()) << "beside the good file";
    EXPECT_EQ(frm_->CurOpenPath, remembered);

    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& d) {
        startDir = d.FileDialog()->directory().absolutePath();
        return false;
    };
    frm_->BtnOpen->click();
    EXPECT_EQ(startDir.toStdString(), (dir_ / "in").string()) << "not beside the file that failed";
}

TEST_F(ShellDialogs, OpenDialogStartsInTheRememberedFolderWithTheWindowsFont) {
    frm_->CurOpenPath = QString::fromStdString((dir_ / "in").string() + "/");
    QFont infoFont, pictureFont;
    QString startDir, title;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& d) {
        title = d.FileDialog()->windowTitle();
        startDir = d.FileDialog()->directory().absolutePath();
        infoFont = d.InfoPanel()->font();
        pictureFont = d.PicturePanel()->font();
        nameBox(d)->setText("photo.png");  // a bare name, relative to the folder shown
        return true;
    };
    frm_->BtnOpen->click();
    EXPECT_EQ(title, QString::fromUtf8("打开图片"));
    EXPECT_EQ(startDir.toStdString(), (dir_ / "in").string());
    EXPECT_EQ(infoFont.pixelSize(), 12);
    EXPECT_EQ(infoFont.families(), frm_->font().families());
    EXPECT_EQ(pictureFont, infoFont);
    EXPECT_EQ(frm_->LabelInfoFile->text().toStdString(), photo_);
    EXPECT_EQ(frm_->LabelZoom->text(), "100%");
}

TEST_F(ShellDialogs, SaveDialogProposesTheNameAndTheOptionsReachTheFile) {
    openPhoto();
    QString proposed, title, startDir;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& d) {
        proposed = nameBox(d)->text();
        title = d.FileDialog()->windowTitle();
        return false;
    };
    frm_->BtnSave->click();
    EXPECT_EQ(proposed, "photo.png");
    EXPECT_EQ(title, QString::fromUtf8("保存图片"));

    saveJpeg("low.jpg", 10);
    EXPECT_EQ(TIEIO::Of(*frm_->IView)->Params().JpegQuality, 10);
    EXPECT_EQ(frm_->CurSavePath.toStdString(), (dir_ / "out").string() + "/");
    saveJpeg("high.jpg", 95);
    auto low = fs::file_size(dir_ / "out" / "low.jpg"), high = fs::file_size(dir_ / "out" / "high.jpg");
    EXPECT_LT(low * 2, high) << "the quality chosen in the options dialog is the one written";

    // The next save dialog starts in the save folder; the quality is not a setting of the file.
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& d) {
        startDir = d.FileDialog()->directory().absolutePath();
        return false;
    };
    frm_->BtnSave->click();
    EXPECT_EQ(startDir.toStdString(), (dir_ / "out").string());
    EXPECT_TRUE(frm_->close());
    std::ifstream in(dir_ / "Options.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().find("Jpeg"), std::string::npos);
    EXPECT_NE(ss.str().find("CurSavePath=" + (dir_ / "out").string() + "/"), std::string::npos);
}

}  // namespace

namespace {

class ShellKeepJpegBlocks : public ShellDialogs {};

TEST_F(ShellKeepJpegBlocks, TheJpegPageOffersTheOptionOnlyForAJpegAndTheSettingsRememberIt) {
    // A PNG: the option is there, greyed, and says why.
    openPhoto();
    bool enabled = true;
    QString tip, text;
    IOPrmsDialogRunner() = [&](TIOPrmsDialog& o) {
        enabled = o.JpegKeepBlocks->isEnabled();
        tip = o.JpegKeepBlocks->toolTip();
        text = o.JpegKeepBlocks->text();
        o.JpegKeepBlocks->setChecked(true);  // greyed: not taken
        return int(QDialog::Accepted);
    };
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& d) {
        pickType(d, 1);
        d.AdvancedButton()->click();
        nameBox(d)->setText(QString::fromStdString((dir_ / "in" / "photo.jpg").string()));
        return true;
    };
    ASSERT_TRUE(frm_->SaveAs());
    EXPECT_EQ(text, QString::fromUtf8("未修改的区域保持原样（不重新压缩）"));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(tip.isEmpty());
    TIEIO* io = TIEIO::Of(*frm_->IView);
    EXPECT_FALSE(io->Params().KeepJpegBlocks);

    // The JPEG just written, opened (in a new window) and mosaicked: the option can be switched
    // on and is used.
    frm_ = std::make_unique<TFrmZelkor>();
    frm_->show();
    io = TIEIO::Of(*frm_->IView);
    photo_ = (dir_ / "in" / "photo.jpg").string();
    openPhoto();
    ASSERT_TRUE(frm_->IView->SelectionTools()->SelectPolygon({{10, 10}, {60, 10}, {60, 50}, {10, 50}}, 1));
    frm_->IView->Proc()->Pixelize(0.05);
    frm_->IView->Deselect();
    IOPrmsDialogRunner() = [&](TIOPrmsDialog& o) {
        enabled = o.JpegKeepBlocks->isEnabled();
        o.JpegKeepBlocks->setChecked(true);
        return int(QDialog::Accepted);
    };
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& d) {
        pickType(d, 1);
        d.AdvancedButton()->click();
        nameBox(d)->setText(QString::fromStdString((dir_ / "out" / "kept.jpg").string()));
        return true;
    };
    ASSERT_TRUE(frm_->SaveAs());
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(io->Params().KeepJpegBlocks);
    EXPECT_TRUE(io->Params().JpegBlocksKept);

    frm_->WriteSettings();
    const std::string ini = (dir_ / "Options.ini").string();
    EXPECT_EQ(GetPrivateProfileString("OPTION", "KeepJpegBlocks", "", ini), "1");
    frm_.reset();
    frm_ = std::make_unique<TFrmZelkor>();
    EXPECT_TRUE(TIEIO::Of(*frm_->IView)->Params().KeepJpegBlocks);
    // Switched off again, it is remembered as off.
    TIEIO::Of(*frm_->IView)->Params().KeepJpegBlocks = false;
    frm_->WriteSettings();
    EXPECT_EQ(GetPrivateProfileString("OPTION", "KeepJpegBlocks", "", ini), "0");
    // Anything but 1 is off.
    WritePrivateProfileString("OPTION", "KeepJpegBlocks", "yes", ini);
    frm_.reset();
    frm_ = std::make_unique<TFrmZelkor>();
    EXPECT_FALSE(TIEIO::Of(*frm_->IView)->Params().KeepJpegBlocks);
}

// While the untouched blocks are kept, the file's own quantisation and progression are written:
// quality and progressive are greyed and say why; where the option cannot apply they stay editable.
TEST_F(ShellKeepJpegBlocks, QualityAndProgressiveAreGreyedWhileTheBlocksAreKept) {
    const QString kept = QString::fromUtf8("只重新编码改动过的块，使用文件原有的质量。");
    auto expectEditable = [&](const TIOPrmsDialog& o, bool editable, const char* what) {
        EXPECT_EQ(o.JpegQuality->isEnabled(), editable) << what;
        EXPECT_EQ(o.JpegProgressive->isEnabled(), editable) << what;
        EXPECT_EQ(o.JpegQuality->toolTip(), editable ? QString() : kept) << what;
        EXPECT_EQ(o.JpegProgressive->toolTip(), editable ? QString() : kept) << what;
    };
    // A PNG: the option is greyed whatever its remembered value, and quality stays editable.
    openPhoto();
    TIEIO* io = TIEIO::Of(*frm_->IView);
    for (bool remembered : {false, true}) {
        io->Params().KeepJpegBlocks = remembered;
        TIOPrmsDialog o(nullptr, io->Params(), ppJPEG, frm_->IView->IEBitmap());
        EXPECT_FALSE(o.JpegKeepBlocks->isEnabled());
        expectEditable(o, true, remembered ? "png, remembered on" : "png, off");
    }

    // A JPEG opened as it is: the option applies and greys the two fields exactly while ticked.
    io->Params().KeepJpegBlocks = false;
    const std::string jpeg = (dir_ / "in" / "photo.jpg").string();
    io->SaveToFile(jpeg, 0);
    ASSERT_TRUE(fs::is_regular_file(jpeg));
    photo_ = jpeg;
    frm_ = std::make_unique<TFrmZelkor>();
    frm_->show();
    openPhoto();
    io = TIEIO::Of(*frm_->IView);
    for (bool remembered : {false, true}) {
        io->Params().KeepJpegBlocks = remembered;
        TIOPrmsDialog o(nullptr, io->Params(), ppJPEG, frm_->IView->IEBitmap());
        ASSERT_TRUE(o.JpegKeepBlocks->isEnabled());
        EXPECT_EQ(o.JpegKeepBlocks->text(), QString::fromUtf8("未修改的区域保持原样（不重新压缩）"));
        EXPECT_EQ(o.JpegKeepBlocks->toolTip(), kept);
        expectEditable(o, !remembered, "opened with the remembered value");
        o.JpegKeepBlocks->click();
        expectEditable(o, remembered, "after one click");
        o.JpegKeepBlocks->click();
        expectEditable(o, !remembered, "after two clicks");
        // The values shown stay the ones the next normal save uses.
        TIOParams applied = io->Params();
        o.JpegKeepBlocks->setChecked(true);
        o.Apply(applied);
        EXPECT_TRUE(applied.KeepJpegBlocks);
        EXPECT_EQ(applied.JpegQuality, io->Params().JpegQuality);
    }
}

}  // namespace
