// The dialogs' preview keeps only what its frame shows: a big picture is read reduced (JPEG) or
// reduced after the read (other formats), a zoom that shows more reads more, and nothing of the
// picture stays once the dialog is closed.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QPointer>
#include <QImage>
#include <filesystem>
#include <unistd.h>

#include "core/view_base.h"
#include "io/dialogs/image_dialogs.h"
#include "io/dialogs/image_preview.h"
#include "io/file_commit.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

// Left half red, right half blue, one row of white on top.
void halves(TIEBitmap& b, int w, int h) {
    b.Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 3 * x;
            const bool left = x < w / 2;
            p[0] = y == 0 ? 255 : left ? 0 : 255;
            p[1] = y == 0 ? 255 : 0;
            p[2] = y == 0 ? 255 : left ? 255 : 0;
        }
}

class PreviewReduced : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        dir = fs::temp_directory_path() / ("tessaro-preview-reduced-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        TIECommonDialog::ExecuteHook() = nullptr;
        fs::remove_all(dir);
    }
    std::string picture(const char* name, int w, int h) {
        TIEViewBase v;
        halves(*v.IEBitmap(), w, h);
        const std::string p = (dir / name).string();
        TIEIO::Of(v)->SaveToFile(p, 0);
        return p;
    }
    fs::path dir;
};

}  // namespace

TEST(PreviewImage, BigPicturesComeOutFittedAsBlockMeans) {
    struct Case {
        int w, h, maxSide, outW, outH;
    };
    for (const Case& c : {Case{40, 30, 0, 40, 30}, Case{40, 30, 40, 40, 30}, Case{40, 30, 20, 20, 15},
                          Case{40, 30, 7, 7, 5}, Case{30, 40, 20, 15, 20}, Case{1000, 3, 100, 100, 1}}) {
        TIEBitmap b;
        b.Allocate(c.w, c.h, ie24RGB);
        b.Fill(0x336699);
        const QImage img = IEBitmapToQImage(b, c.maxSide);
        ASSERT_EQ(img.size(), QSize(c.outW, c.outH)) << c.w << "x" << c.h << " into " << c.maxSide;
        EXPECT_EQ(img.pixel(c.outW / 2, c.outH / 2), qRgb(0x33, 0x66, 0x99));
    }
    // Fine stripes average out; the alpha channel too.
    TIEBitmap s;
    s.Allocate(64, 64, ie24RGB);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = s.ScanLine(y) + 3 * x;
            p[0] = p[1] = p[2] = (x & 1) ? 200 : 100;
            s.AlphaChannel()->ScanLine(y)[x] = (y & 1) ? 255 : 55;
        }
    const QImage img = IEBitmapToQImage(s, 16);
    ASSERT_EQ(img.size(), QSize(16, 16));
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    for (QPoint p : {QPoint(0, 0), QPoint(7, 9), QPoint(15, 15)}) {
        const QRgb c = img.pixel(p);
        EXPECT_EQ(qRed(c), 150);
        EXPECT_EQ(qAlpha(c), 155);
    }
    // Black and white pictures: the share of white as a grey.
    TIEBitmap bw;
    bw.Allocate(16, 16, ie1g);
    for (int y = 0; y < 16; ++y) bw.ScanLine(y)[0] = 0xF0, bw.ScanLine(y)[1] = 0x00;  // 4 of 16 white
    const QImage g = IEBitmapToQImage(bw, 1);
    ASSERT_EQ(g.size(), QSize(1, 1));
    EXPECT_EQ(qRed(g.pixel(0, 0)), 64);
}

TEST_F(PreviewReduced, ABigJpegIsReadReducedAndAZoomReadsWhatItShows) {
    const std::string file = picture("big.jpg", 1760, 1320);
    TOpenImageDialog d;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        dlg.ShowPreviewOf(QString::fromStdString(file));
        const TIEPreviewInfo& p = dlg.PreviewInfo();
        EXPECT_TRUE(p.Valid);
        EXPECT_EQ(p.Width, 1760);
        EXPECT_EQ(p.Height, 1320);
        EXPECT_EQ(p.MemorySize, 1320LL * 1760 * 3);
        EXPECT_TRUE(p.Reduced);
        // An eighth of each side is what the 220-pixel frame needs.
        EXPECT_EQ(dlg.PreviewImage().size(), QSize(220, 165));
        const QImage& img = dlg.PreviewImage();
        EXPECT_GT(qRed(img.pixel(50, 100)), 200);
        EXPECT_GT(qBlue(img.pixel(170, 100)), 200);

        auto* zoom = dlg.PicturePanel()->findChild<QComboBox*>("PreviewZoom");
        zoom->setCurrentIndex(zoom->findData(25));  // 440 pixels: a quarter
        EXPECT_EQ(dlg.PreviewImage().size(), QSize(440, 330));
        zoom->setCurrentIndex(zoom->findData(100));  // the whole picture
        EXPECT_EQ(dlg.PreviewImage().size(), QSize(1760, 1320));
        EXPECT_FALSE(dlg.PreviewInfo().Reduced);
        // The next file fitted into the frame is read reduced again.
        zoom->setCurrentIndex(0);
        dlg.ShowPreviewOf(QString::fromStdString(file));
        EXPECT_EQ(dlg.PreviewImage().size(), QSize(220, 165));
        return false;
    };
    EXPECT_FALSE(d.Execute());
    // Closed: the dialog keeps nothing of the picture.
    EXPECT_TRUE(d.PreviewImage().isNull());
    EXPECT_FALSE(d.PreviewInfo().Valid);
}

TEST_F(PreviewReduced, OtherFormatsAreReadWholeAndKeepOnlyTheFittedImage) {
    const std::string file = picture("wide.png", 1000, 500);
    TOpenImageDialog d;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        dlg.ShowPreviewOf(QString::fromStdString(file));
        const TIEPreviewInfo& p = dlg.PreviewInfo();
        EXPECT_TRUE(p.Valid);
        EXPECT_EQ(p.Width, 1000);
        EXPECT_EQ(p.Height, 500);
        EXPECT_TRUE(p.Reduced);
        const QImage& img = dlg.PreviewImage();
        EXPECT_EQ(img.size(), QSize(220, 110));
        EXPECT_EQ(img.pixel(50, 60), qRgb(255, 0, 0));
        EXPECT_EQ(img.pixel(170, 60), qRgb(0, 0, 255));
        return true;
    };
    EXPECT_TRUE(d.Execute());
    EXPECT_TRUE(d.PreviewImage().isNull());
}

TEST(DialogTeardown, TheClosedFileDialogGoesRightAfterTheOwnersNextPaint) {
    EnsureTestApplication();
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    TOpenImageDialog d(&owner);
    TIECommonDialog::ExecuteHook() = [](TIECommonDialog&) { return false; };
    d.Execute();
    // Closed at once: hidden, no longer reachable from the dialog object.
    QList<QFileDialog*> left = owner.findChildren<QFileDialog*>();
    ASSERT_EQ(left.size(), 1);
    QPointer<QFileDialog> closed = left.first();
    EXPECT_TRUE(closed->isHidden());
    EXPECT_EQ(d.FileDialog(), nullptr);
    // The window paints what the open brought; then the file dialog is destroyed.
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&owner, &update);
    for (int i = 0; i < 10 && closed; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(closed.isNull());

    // A dialog without an owner window keeps at most the last file dialog, freed with it.
    {
        TOpenImageDialog alone;
        alone.Execute();
        alone.Execute();
    }
    TIECommonDialog::ExecuteHook() = nullptr;
}

namespace {

// `jpeg` with an EXIF block saying orientation `o` and a comment put after its start marker.
std::vector<uint8_t> withOrientationAndComment(const std::vector<uint8_t>& jpeg, int o, const std::string& comment) {
    const std::vector<uint8_t> exif = {0xFF, 0xE1, 0, 32, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                       0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(o), 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> com = {0xFF, 0xFE, 0, static_cast<uint8_t>(comment.size() + 2)};
    com.insert(com.end(), comment.begin(), comment.end());
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.reserve(jpeg.size() + exif.size() + com.size());
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), com.begin(), com.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace

// A file named as a JPEG file is decoded by the preview's own reduced decoder; the same bytes
// under a name that says nothing go through the I/O object. Both show the same.
TEST_F(PreviewReduced, AJpegPreviewIsTheOneTheIOObjectGives) {
    struct Case {
        const char* what;
        bool progressive;
        TIOJpegColorSpace space;
        int orientation;  // 0: no EXIF block
        bool png;         // PNG bytes under a JPEG name
    };
    for (const Case& c : {Case{"baseline", false, ioJPEG_YCbCr, 0, false}, Case{"progressive", true, ioJPEG_YCbCr, 0, false},
                          Case{"progressive, turned a quarter, with a comment", true, ioJPEG_YCbCr, 6, false},
                          Case{"grey, turned half a turn", false, ioJPEG_GRAYLEV, 3, false},
                          Case{"CMYK", false, ioJPEG_CMYK, 0, false}, Case{"PNG named .jpg", false, ioJPEG_YCbCr, 0, true}}) {
        SCOPED_TRACE(c.what);
        TIEViewBase v;
        halves(*v.IEBitmap(), 1760, 1320);
        for (int y = 0; y < 1320; y += 7)  // detail for the coefficients to carry
            for (int x = 0; x < 1760; x += 3) v.IEBitmap()->ScanLine(y)[3 * x + 1] = static_cast<uint8_t>(x * y);
        TIEIO::Of(v)->Params().JpegProgressive = c.progressive;
        TIEIO::Of(v)->Params().JpegColorSpace = c.space;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(TIEIO::Of(v)->SaveToBuffer(bytes, c.png ? ioPNG : ioJPEG));
        if (c.orientation) bytes = withOrientationAndComment(bytes, c.orientation, "Harbour at dawn");
        const std::string named = (dir / "picture.jpg").string(), plain = (dir / "picture.bin").string();
        IEWriteFileAtomically(named, bytes);
        IEWriteFileAtomically(plain, bytes);
        for (int side : {220, 440}) {
            QImage a, b;
            const TIEPreviewInfo pa = IELoadPreview(named, true, 0, a, side);
            const TIEPreviewInfo pb = IELoadPreview(plain, true, 0, b, side);
            ASSERT_TRUE(pa.Valid);
            ASSERT_TRUE(pb.Valid);
            EXPECT_EQ(pa.FileType, c.png ? ioPNG : ioJPEG);
            EXPECT_EQ(pa.FileType, pb.FileType);
            EXPECT_EQ(pa.Description, pb.Description);
            EXPECT_EQ(pa.Width, pb.Width);
            EXPECT_EQ(pa.Height, pb.Height);
            EXPECT_EQ(pa.MemorySize, pb.MemorySize);
            EXPECT_EQ(pa.Frames, pb.Frames);
            EXPECT_EQ(pa.BlackAndWhite, pb.BlackAndWhite);
            EXPECT_TRUE(pa.Reduced);
            EXPECT_EQ(pa.Reduced, pb.Reduced);
            EXPECT_EQ(a.size(), b.size());
            EXPECT_TRUE(a == b) << "side " << side;
        }
        if (c.orientation == 6) {
            QImage a;
            const TIEPreviewInfo p = IELoadPreview(named, true, 0, a, 220);
            EXPECT_EQ(p.Width, 1320);  // shown upright: the sides swap
            EXPECT_EQ(p.Height, 1760);
            EXPECT_EQ(a.size(), QSize(165, 220));
            EXPECT_TRUE(p.Description.endsWith(QStringLiteral("Harbour at dawn"))) << p.Description.toStdString();
        }
    }
}

// The same for JPEG files other programs wrote (progressive ones among them), at sides that
// take them to an eighth, a quarter, a half and whole.
TEST_F(PreviewReduced, OtherProgramsJpegFilesPreviewAsTheIOObjectShows) {
    const fs::path corpus = fs::path(TESSARO_CORPUS_DIR) / "image-rs" / "jpg";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (!e.is_regular_file() || e.path().extension() != ".jpg") continue;
        SCOPED_TRACE(e.path().string());
        ++files;
        const std::string named = (dir / "other.jpg").string(), plain = (dir / "other.bin").string();
        fs::copy_file(e.path(), named, fs::copy_options::overwrite_existing);
        fs::copy_file(e.path(), plain, fs::copy_options::overwrite_existing);
        for (int side : {4, 20, 60, 100, 1000}) {
            QImage a, b;
            const TIEPreviewInfo pa = IELoadPreview(named, false, 0, a, side);
            const TIEPreviewInfo pb = IELoadPreview(plain, false, 0, b, side);
            EXPECT_EQ(pa.Valid, pb.Valid);
            EXPECT_EQ(pa.Description, pb.Description);
            EXPECT_EQ(pa.Width, pb.Width);
            EXPECT_EQ(pa.Height, pb.Height);
            EXPECT_EQ(pa.Reduced, pb.Reduced);
            EXPECT_TRUE(a == b) << "side " << side;
        }
    }
    EXPECT_GE(files, 4);
}
