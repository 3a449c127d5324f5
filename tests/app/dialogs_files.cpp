// The open and save dialogs: type lists, the type-change rule, the preview with its information,
// the EXIF thumbnail, the options button and the format options dialog.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <fstream>

#include "core/view_base.h"
#include "io/dialogs/image_dialogs.h"
#include "io/dialogs/io_params_dialog.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(DialogFilters, EntriesNamesAndQtPatterns) {
    auto open = IEParseFilter(kOpenImageFilter);
    auto save = IEParseFilter(kSaveImageFilter);
    ASSERT_EQ(open.size(), 17u);
    ASSERT_EQ(save.size(), 15u);
    EXPECT_EQ(open.front().Name, "图像文件");
    EXPECT_EQ(open.back().Name, "所有文件");
    EXPECT_EQ(open[1].Name, "JPEG Image");
    EXPECT_EQ(open[1].Patterns, "*.jpeg;*.jpg;*.jpe;*.jif;*.jfif");
    for (const auto& e : save) {
        EXPECT_NE(e.Name, "WebP");
        EXPECT_NE(e.Name, "所有文件");
        EXPECT_EQ(e.Patterns.find("webp"), std::string::npos);
    }
    QStringList qt = IEQtNameFilters(open);
    EXPECT_EQ(qt[1], "JPEG Image (*.jpeg *.jpg *.jpe *.jif *.jfif)");
    EXPECT_EQ(qt.back(), QString::fromUtf8("所有文件 (*.* *)"));
    EXPECT_TRUE(qt[0].startsWith(QString::fromUtf8("图像文件 (*.jpeg *.jpg ")));
    EXPECT_TRUE(qt[0].endsWith("*.pbm *.wbmp)"));
}

TEST(DialogFilters, FirstExtensionAndTheTypeChangeRule) {
    auto save = IEParseFilter(kSaveImageFilter);
    EXPECT_EQ(IEFilterFirstExt(save[0]), ".jpeg");
    EXPECT_EQ(IEFilterFirstExt(save[2]), ".png");
    EXPECT_EQ(IEFilterFirstExt({"所有文件", "*.*"}), "");
    struct Case {
        const char* name;
        const char* ext;
        const char* result;
    } cases[] = {
        {"photo.jpg", ".png", "photo.png"}, {"Photo.JPG", ".png", "Photo.png"},
        {"notes.txt", ".png", "notes.txt"}, {"noext", ".png", "noext"},
        {"a.b.tif", ".bmp", "a.b.bmp"},     {"/x.jpg/name", ".png", "/x.jpg/name"},
        {"photo.jpg", "", "photo.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(IESwapRegisteredExt(c.name, c.ext), c.result) << c.name;
}

TEST(DialogFilters, MemorySizeFollowsTheRowFormula) {
    EXPECT_EQ(IEPreviewMemorySize(1000, 500, false), 500LL * 3000);
    EXPECT_EQ(IEPreviewMemorySize(3, 2, false), 2LL * 12);  // 9 bytes padded to 12
    EXPECT_EQ(IEPreviewMemorySize(33, 10, true), 10LL * 8);
    EXPECT_EQ(IEPreviewMemorySize(0, 0, false), 0);
}

// A small picture written by our JPEG writer, in one colour.
std::vector<uint8_t> jpegOf(int w, int h, uint32_t rgb) {
    TIEViewBase view;
    view.IEBitmap()->Allocate(w, h, ie24RGB);
    view.IEBitmap()->Fill(rgb);
    std::vector<uint8_t> out;
    EXPECT_TRUE(TIEIO::Of(view)->SaveToBuffer(out, ioJPEG));
    return out;
}

// A picture written by our JPEG writer: left half `left`, right half `right`.
std::vector<uint8_t> jpegOfHalves(int w, int h, uint32_t left, uint32_t right) {
    TIEViewBase view;
    TIEBitmap& b = *view.IEBitmap();
    b.Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = x < w / 2 ? left : right;
            b.ScanLine(y)[x * 3] = c & 0xFF;
            b.ScanLine(y)[x * 3 + 1] = (c >> 8) & 0xFF;
            b.ScanLine(y)[x * 3 + 2] = (c >> 16) & 0xFF;
        }
    std::vector<uint8_t> out;
    EXPECT_TRUE(TIEIO::Of(view)->SaveToBuffer(out, ioJPEG));
    return out;
}

// `main` with an EXIF block (little-endian TIFF, IFD0 with the orientation when it is not 0,
// IFD1 pointing at `thumb`) after SOI.
std::vector<uint8_t> withExifThumbnail(const std::vector<uint8_t>& main, const std::vector<uint8_t>& thumb,
                                       int orientation = 0) {
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint32_t v) {
        tiff.push_back(v & 0xFF);
        tiff.push_back((v >> 8) & 0xFF);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const uint32_t entries0 = orientation ? 1 : 0;
    const uint32_t ifd1 = 8 + 2 + 12 * entries0 + 4;
    u16(entries0);  // IFD0
    if (orientation) u16(0x0112), u16(3), u32(1), u32(static_cast<uint32_t>(orientation));
    u32(ifd1);      // next IFD
    u16(2);         // IFD1: two entries
    const uint32_t thumbAt = ifd1 + 2 + 2 * 12 + 4;
    u16(0x0201), u16(4), u32(1), u32(thumbAt);
    u16(0x0202), u16(4), u32(1), u32(static_cast<uint32_t>(thumb.size()));
    u32(0);
    tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    size_t len = app1.size() - 2;
    app1[2] = static_cast<uint8_t>(len >> 8);
    app1[3] = static_cast<uint8_t>(len & 0xFF);
    std::vector<uint8_t> out(main.begin(), main.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), main.begin() + 2, main.end());
    return out;
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureTestApplication();
        dir_ = fs::temp_directory_path() / ("tessaro-dialogs-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        TIECommonDialog::ExecuteHook() = nullptr;
        IOPrmsDialogRunner() = nullptr;
        fs::remove_all(dir_);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& data) {
        std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return p;
    }
    static QLineEdit* nameBox(TIECommonDialog& d) {
        return d.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
    }
    static QComboBox* typeBox(TIECommonDialog& d) {
        return d.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
    }
    // Picks entry `i` of the type list the way a click does.
    static void pickType(TIECommonDialog& d, int i) {
        QComboBox* c = typeBox(d);
        c->setCurrentIndex(i);
        emit c->activated(i);
        emit c->textActivated(c->itemText(i));
    }
    fs::path dir_;
};

TEST_F(DialogTest, OpenDialogIsConfiguredAndReturnsTheTypedPath) {
    std::string file = write("a.jpg", jpegOf(40, 30, 0x2080C0));
    TOpenImageDialog d;
    d.InitialDir = QString::fromStdString(dir_.string());
    int customCalls = 0;
    d.OnCreateCustomControls = [&](TIECommonDialog* sender) {
        ++customCalls;
        EXPECT_EQ(sender, &d);
        EXPECT_NE(sender->InfoPanel(), nullptr);
        EXPECT_NE(sender->PicturePanel(), nullptr);
    };
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        QFileDialog* f = dlg.FileDialog();
        EXPECT_EQ(f->windowTitle(), QString::fromUtf8("打开图片"));
        EXPECT_TRUE(f->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(f->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(f->nameFilters().size(), 17);
        EXPECT_EQ(typeBox(dlg)->currentIndex(), 0);
        EXPECT_EQ(typeBox(dlg)->itemText(0), QString::fromUtf8("图像文件"));
        EXPECT_EQ(QDir(f->directory()).canonicalPath(),
                  QDir(QString::fromStdString(dir_.string())).canonicalPath());
        EXPECT_EQ(dlg.AdvancedButton()->isVisible(), false);
        nameBox(dlg)->setText(QString::fromStdString(file));
        return true;
    };
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(customCalls, 1);
    EXPECT_EQ(d.FileName.toStdString(), file);
    EXPECT_EQ(d.SelectedFrame(), 0);
    EXPECT_EQ(d.FileDialog(), nullptr);

    // A typed name of a missing file is returned as it is; cancelling returns false.
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        // Typing replaces the file selected in the list (the dialog starts on the last one chosen).
        EXPECT_EQ(nameBox(dlg)->text(), "a.jpg");
        EXPECT_TRUE(dlg.PreviewInfo().Valid) << "the file the dialog starts on is previewed";
        for (auto* v : dlg.FileDialog()->findChildren<QAbstractItemView*>()) v->clearSelection();
        nameBox(dlg)->setText(QString::fromStdString((dir_ / "missing.png").string()));
        return true;
    };
    ASSERT_TRUE(d.Execute());
    EXPECT_TRUE(d.FileName.endsWith("missing.png"));
    TIECommonDialog::ExecuteHook() = [](TIECommonDialog&) { return false; };
    EXPECT_FALSE(d.Execute());
    EXPECT_TRUE(d.FileName.endsWith("missing.png"));
}

// Size, type and date are shown whole in the detail list of both dialogs ("773...KiB" and
// "PN...ge" were cut short while the name column had room); the name takes the rest.
TEST_F(DialogTest, DetailColumnsShowTheirTextsWhole) {
    write("a.png", std::vector<uint8_t>(791552, 1));
    write("photo.jpeg", jpegOf(40, 30, 0x2080C0));
    fs::create_directories(dir_ / "sub folder");
    for (bool save : {false, true}) {
        std::unique_ptr<TIECommonDialog> d;
        if (save) d = std::make_unique<TSaveImageDialog>();
        else d = std::make_unique<TOpenImageDialog>();
        d->InitialDir = QString::fromStdString(dir_.string());
        TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
            QFileDialog* f = dlg.FileDialog();
            f->setViewMode(QFileDialog::Detail);
            f->show();
            auto* tree = f->findChild<QTreeView*>("treeView");
            EXPECT_NE(tree, nullptr);
            if (!tree) return false;
            const int rows = 3;  // both list the two pictures (by their names) and the folder
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == rows; }, 10000));
            QTest::qWait(50);
            QApplication::processEvents();
            const QFontMetrics fm(tree->font());
            QHeaderView* header = tree->header();
            for (int column = 1; column < 4; ++column) {
                const int headerText =
                    fm.horizontalAdvance(tree->model()->headerData(column, Qt::Horizontal).toString());
                EXPECT_GE(header->sectionSize(column), headerText) << "header of column " << column;
                for (int row = 0; row < rows; ++row) {
                    const QModelIndex at = tree->model()->index(row, column, tree->rootIndex());
                    const QString text = at.data().toString();
                    // The delegate keeps a margin of a few pixels on each side of the text.
                    EXPECT_GE(tree->visualRect(at).width(), fm.horizontalAdvance(text) + 6)
                        << (save ? "save" : "open") << " row " << row << " column " << column << ": "
                        << text.toStdString();
                }
            }
            int total = 0;
            for (int column = 0; column < header->count(); ++column) total += header->sectionSize(column);
            EXPECT_EQ(total, tree->viewport()->width()) << "the name column takes what is left";
            EXPECT_GT(header->sectionSize(0), header->sectionSize(1));
            f->hide();
            return false;
        };
        EXPECT_FALSE(d->Execute());
    }
}

TEST_F(DialogTest, PreviewShowsThePictureAndItsInformation) {
    std::string file = write("b.jpg", jpegOf(40, 30, 0xFF0000));
    std::string junk = write("junk.png", {1, 2, 3, 4, 5});
    TOpenImageDialog d;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        dlg.ShowPreviewOf(QString::fromStdString(file));
        const TIEPreviewInfo& p = dlg.PreviewInfo();
        EXPECT_TRUE(p.Valid);
        EXPECT_EQ(p.FileType, ioJPEG);
        EXPECT_EQ(p.Width, 40);
        EXPECT_EQ(p.Height, 30);
        EXPECT_EQ(p.MemorySize, 30LL * 120);
        EXPECT_EQ(p.FileSize, static_cast<long long>(fs::file_size(file)));
        EXPECT_EQ(dlg.PreviewImage().size(), QSize(40, 30));
        auto* mem = dlg.InfoPanel()->findChild<QLabel*>("InfoMemorySize");
        EXPECT_EQ(mem->text(), QString::fromUtf8("内存大小：3.5 KB"));
        EXPECT_FALSE(dlg.PicturePanel()->findChild<QPushButton*>("PreviewPlay")->isEnabled());

        // A file that cannot be previewed: empty picture and labels, the dialog goes on.
        dlg.ShowPreviewOf(QString::fromStdString(junk));
        EXPECT_FALSE(dlg.PreviewInfo().Valid);
        EXPECT_TRUE(dlg.PreviewImage().isNull());
        EXPECT_TRUE(mem->text().isEmpty());
        return false;
    };
    EXPECT_FALSE(d.Execute());
}

TEST_F(DialogTest, PreviewUsesTheExifThumbnailWhenAsked) {
    std::string file = write("c.jpg", withExifThumbnail(jpegOf(64, 48, 0xFF0000), jpegOf(8, 6, 0x0000FF)));
    for (bool useThumb : {true, false}) {
        TOpenImageDialog d;
        d.GetExifThumbnail = useThumb;
        TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
            dlg.ShowPreviewOf(QString::fromStdString(file));
            const TIEPreviewInfo& p = dlg.PreviewInfo();
            EXPECT_TRUE(p.Valid);
            EXPECT_EQ(p.FromThumbnail, useThumb);
            EXPECT_EQ(p.Width, 64);
            EXPECT_EQ(p.Height, 48);
            EXPECT_EQ(dlg.PreviewImage().size(), useThumb ? QSize(8, 6) : QSize(64, 48));
            QRgb c = dlg.PreviewImage().pixel(2, 2);
            if (useThumb)
                EXPECT_GT(qBlue(c), 200);
            else
                EXPECT_GT(qRed(c), 200);
            return false;
        };
        d.Execute();
    }
}

// A phone photo stored turned: the preview shows it upright, from the thumbnail (stored turned
// like the picture) as from the picture, with the upright size. A thumbnail left from before a
// tool turned the picture (its shape is the upright one) is not used.
TEST_F(DialogTest, PreviewOfATurnedPhotoIsUpright) {
    const auto stored = jpegOfHalves(64, 48, 0xFF0000, 0x0000FF);
    std::string file = write("turned.jpg", withExifThumbnail(stored, jpegOfHalves(16, 12, 0xFF0000, 0x0000FF), 6));
    // Upright already: red on top. (Turned once more it would be red on the right.)
    std::vector<uint8_t> uprightThumb;
    {
        TIEViewBase view;
        TIEBitmap& b = *view.IEBitmap();
        b.Allocate(12, 16, ie24RGB);
        b.Fill(0x0000FF);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) b.ScanLine(y)[x * 3 + 2] = 0xFF, b.ScanLine(y)[x * 3] = 0;
        ASSERT_TRUE(TIEIO::Of(view)->SaveToBuffer(uprightThumb, ioJPEG));
    }
    std::string stale = write("stale.jpg", withExifThumbnail(stored, uprightThumb, 6));
    struct Case {
        std::string file;
        bool useThumb, fromThumb;
    } cases[] = {{file, true, true}, {file, false, false}, {stale, true, false}};
    for (const Case& c : cases) {
        const bool useThumb = c.useThumb;
        const std::string& file = c.file;
        TOpenImageDialog d;
        d.GetExifThumbnail = useThumb;
        TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
            dlg.ShowPreviewOf(QString::fromStdString(file));
            const TIEPreviewInfo& p = dlg.PreviewInfo();
            EXPECT_TRUE(p.Valid);
            EXPECT_EQ(p.FromThumbnail, c.fromThumb) << file;
            EXPECT_EQ(p.Width, 48);
            EXPECT_EQ(p.Height, 64);
            const QImage& img = dlg.PreviewImage();
            EXPECT_EQ(img.size(), c.fromThumb ? QSize(12, 16) : QSize(48, 64));
            // Turned clockwise: the stored left half (red) is now on top.
            const QRgb top = img.pixel(img.width() / 2, img.height() / 8);
            const QRgb bottom = img.pixel(img.width() / 2, img.height() * 7 / 8);
            EXPECT_GT(qRed(top), 200) << useThumb;
            EXPECT_LT(qBlue(top), 60) << useThumb;
            EXPECT_GT(qBlue(bottom), 200) << useThumb;
            EXPECT_LT(qRed(bottom), 60) << useThumb;
            return false;
        };
        d.Execute();
    }
}

TEST_F(DialogTest, AnimatedFilesCanBePlayed) {
    std::string gif = std::string(TESSARO_CORPUS_DIR) + "/image-rs/gif/anim/any-disposal.gif";
    if (!fs::exists(gif)) GTEST_SKIP() << "corpus not present";
    TOpenImageDialog d;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        dlg.ShowPreviewOf(QString::fromStdString(gif));
        const TIEPreviewInfo& p = dlg.PreviewInfo();
        if (!p.Valid) return false;  // no GIF reader in this build
        EXPECT_GT(p.Frames, 1);
        auto* frames = dlg.InfoPanel()->findChild<QLabel*>("InfoFrames");
        EXPECT_EQ(frames->text(), QString::fromUtf8("帧数：%1").arg(p.Frames));
        auto* play = dlg.PicturePanel()->findChild<QPushButton*>("PreviewPlay");
        EXPECT_TRUE(play->isEnabled());
        play->click();
        EXPECT_EQ(play->text(), QString::fromUtf8("停止"));
        play->click();
        EXPECT_EQ(play->text(), QString::fromUtf8("播放"));
        return false;
    };
    d.Execute();
}

TEST_F(DialogTest, SaveDialogSwapsOnlyRegisteredExtensionsOnTypeChange) {
    TSaveImageDialog d;
    d.FileName = "holiday.jpg";
    d.InitialDir = QString::fromStdString(dir_.string());
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        QFileDialog* f = dlg.FileDialog();
        EXPECT_EQ(f->windowTitle(), QString::fromUtf8("保存图片"));
        EXPECT_EQ(f->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(f->defaultSuffix(), "jpg");
        EXPECT_FALSE(f->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(f->nameFilters().size(), 15);
        EXPECT_TRUE(dlg.AdvancedButton()->isVisible() || !dlg.FileDialog()->isVisible());
        EXPECT_EQ(nameBox(dlg)->text(), "holiday.jpg");
        pickType(dlg, 1);  // JPEG Image
        EXPECT_EQ(nameBox(dlg)->text(), "holiday.jpeg");
        pickType(dlg, 2);  // PNG
        EXPECT_EQ(nameBox(dlg)->text(), "holiday.png");
        EXPECT_EQ(f->defaultSuffix(), "png");
        nameBox(dlg)->setText("notes.txt");
        pickType(dlg, 3);  // Bitmap
        EXPECT_EQ(nameBox(dlg)->text(), "notes.txt");
        EXPECT_EQ(f->defaultSuffix(), "bmp");
        nameBox(dlg)->setText("plain");
        pickType(dlg, 2);
        EXPECT_EQ(nameBox(dlg)->text(), "plain");
        return true;
    };
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.FileName.toStdString(), (fs::canonical(dir_) / "plain.png").string());
    EXPECT_EQ(d.FilterIndex, 3);
}

TEST_F(DialogTest, SaveDialogHasTheStripCheckBoxBesideTheTypeListForEveryType) {
    for (bool initial : {false, true}) {
        TSaveImageDialog d;
        d.FileName = "holiday.jpg";
        d.InitialDir = QString::fromStdString(dir_.string());
        d.StripMetadata = initial;
        TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
            auto& s = static_cast<TSaveImageDialog&>(dlg);
            QCheckBox* box = s.StripMetadataCheck();
            EXPECT_TRUE(box != nullptr);
            if (!box) return false;
            EXPECT_EQ(box->text(), QString::fromUtf8("去除位置和拍摄信息"));
            EXPECT_EQ(box->objectName(), "CheckBoxStripMetadata");
            EXPECT_EQ(box->isChecked(), initial);
            // In the type list's row, right of it.
            auto* types = dlg.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
            EXPECT_TRUE(types != nullptr);
            if (!types) return false;
            EXPECT_EQ(box->parentWidget(), types->parentWidget());
            for (int type : {1, 2, 3, 4, 0}) {
                pickType(dlg, type);
                EXPECT_FALSE(box->isHidden()) << type;
                EXPECT_TRUE(box->isEnabled()) << type;
            }
            if (dlg.FileDialog()->isVisible()) {
                EXPECT_GT(box->mapTo(dlg.FileDialog(), QPoint(0, 0)).x(), types->mapTo(dlg.FileDialog(), QPoint(0, 0)).x());
            }
            box->click();
            EXPECT_EQ(s.StripMetadata, !initial);
            return true;
        };
        ASSERT_TRUE(d.Execute());
        EXPECT_EQ(d.StripMetadata, !initial);
        EXPECT_EQ(d.StripMetadataCheck(), nullptr);
    }
}

TEST_F(DialogTest, OptionsButtonEditsTheAttachedViewsParameters) {
    TIEViewBase view;
    TIOParams& params = TIEIO::Of(view)->Params();
    params.JpegQuality = 80;
    TSaveImageDialog d;
    d.AttachedIO = &view;
    TIEDialogPages seenPages = 0;
    IOPrmsDialogRunner() = [&](TIOPrmsDialog& o) {
        seenPages = o.Pages();
        o.JpegQuality->setValue(95);
        o.JpegProgressive->setChecked(true);
        o.PngCompression->setValue(9);
        return int(QDialog::Accepted);
    };
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        auto& s = static_cast<TSaveImageDialog&>(dlg);
        pickType(dlg, 1);  // JPEG Image
        EXPECT_EQ(s.SelectedFormat(), ioJPEG);
        dlg.AdvancedButton()->click();
        EXPECT_EQ(params.FileType, ioJPEG);
        EXPECT_TRUE(seenPages & ppJPEG);
        EXPECT_EQ(params.JpegQuality, 95);
        EXPECT_TRUE(params.JpegProgressive);
        EXPECT_EQ(params.PngCompression, 6) << "only the shown page is applied";

        pickType(dlg, 2);  // PNG, cancelled this time
        IOPrmsDialogRunner() = [&](TIOPrmsDialog& o) {
            o.PngCompression->setValue(1);
            return int(QDialog::Rejected);
        };
        dlg.AdvancedButton()->click();
        EXPECT_EQ(params.FileType, ioPNG);
        EXPECT_EQ(params.PngCompression, 6);
        return false;
    };
    EXPECT_FALSE(d.Execute());
    EXPECT_EQ(params.JpegQuality, 95);
}

TEST_F(DialogTest, FormatOptionsDialogShowsOnlyTheFormatsPage) {
    TIOParams p;
    p.TiffCompression = ioTIFF_ZIP;
    TIOPrmsDialog o(nullptr, p, ppTIFF);
    EXPECT_EQ(static_cast<TIOTIFFCompression>(o.TiffCompression->currentData().toInt()), ioTIFF_ZIP);
    o.TiffCompression->setCurrentIndex(o.TiffCompression->findData(int(ioTIFF_LZW)));
    o.Apply(p);
    EXPECT_EQ(p.TiffCompression, ioTIFF_LZW);
    EXPECT_FALSE(IEShowFormatOptions(nullptr, p, ioPSD)) << "a format without pages shows nothing";
}

}  // namespace
