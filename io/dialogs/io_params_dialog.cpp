#include "io/dialogs/io_params_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "io/codecs/jpeg_lossless_save.h"

namespace {

struct TiffChoice {
    const char* name;
    TIOTIFFCompression value;
};
const TiffChoice kTiffChoices[] = {
    {QT_TRANSLATE_NOOP("TIOPrmsDialog", "默认"), ioTIFF_DEFAULT},      {QT_TRANSLATE_NOOP("TIOPrmsDialog", "无压缩"), ioTIFF_UNCOMPRESSED}, {"LZW", ioTIFF_LZW},
    {"ZIP (Deflate)", ioTIFF_ZIP}, {"PackBits", ioTIFF_PACKBITS},   {"JPEG", ioTIFF_JPEG},
    {"CCITT 1D", ioTIFF_CCITT1D},  {QT_TRANSLATE_NOOP("TIOPrmsDialog", "G3 传真 1D"), ioTIFF_G3FAX1D},  {QT_TRANSLATE_NOOP("TIOPrmsDialog", "G3 传真 2D"), ioTIFF_G3FAX2D},
    {QT_TRANSLATE_NOOP("TIOPrmsDialog", "G4 传真"), ioTIFF_G4FAX},
};

}  // namespace

TIOPrmsDialog::TIOPrmsDialog(QWidget* parent, const TIOParams& p, TIEDialogPages pages, const TIEBitmap* picture)
    : QDialog(parent), pages_(pages) {
    setObjectName("IOPrmsDialog");
    setWindowTitle(tr("格式选项"));
    auto* top = new QVBoxLayout(this);
    auto addPage = [&](TIEDialogPage page, const char* title) -> QFormLayout* {
        auto* box = new QGroupBox(QString::fromUtf8(title), this);
        box->setObjectName(QString("Page%1").arg(static_cast<uint32_t>(page)));
        auto* form = new QFormLayout(box);
        top->addWidget(box);
        box->setVisible((pages & page) != 0);
        return form;
    };

    QFormLayout* f = addPage(ppJPEG, "JPEG");
    JpegQuality = new QSpinBox(this);
    JpegQuality->setObjectName("JpegQuality");
    JpegQuality->setRange(1, 100);
    JpegQuality->setValue(p.JpegQuality);
    f->addRow(tr("质量 (1～100)"), JpegQuality);
    JpegProgressive = new QCheckBox(tr("渐进式"), this);
    JpegProgressive->setObjectName("JpegProgressive");
    JpegProgressive->setChecked(p.JpegProgressive);
    f->addRow(JpegProgressive);
    JpegKeepBlocks = new QCheckBox(tr("未修改的区域保持原样（不重新压缩）"), this);
    JpegKeepBlocks->setObjectName("JpegKeepBlocks");
    JpegKeepBlocks->setChecked(p.KeepJpegBlocks);
    if (const char* why = IEKeepJpegBlocksUnavailable(p, picture)) {
        // Shown with its remembered value, greyed: this save will be the normal one.
        JpegKeepBlocks->setEnabled(false);
        JpegKeepBlocks->setToolTip(QCoreApplication::translate("JpegKeepBlocks", why));
    } else {
        const QString keptTip = tr("只重新编码改动过的块，使用文件原有的质量。");
        JpegKeepBlocks->setToolTip(keptTip);
        // The block-keeping save takes the file's own tables and progression: quality and
        // progressive would be ignored, so they are greyed while it is ticked.
        QList<QWidget*> ignored = {JpegQuality, JpegProgressive};
        if (QWidget* label = f->labelForField(JpegQuality)) ignored << label;
        auto follow = [ignored, keptTip](bool kept) {
            for (QWidget* w : ignored) {
                w->setEnabled(!kept);
                w->setToolTip(kept ? keptTip : QString());
            }
        };
        follow(p.KeepJpegBlocks);
        connect(JpegKeepBlocks, &QCheckBox::toggled, this, follow);
    }
    f->addRow(JpegKeepBlocks);

    f = addPage(ppTIFF, "TIFF");
    TiffCompression = new QComboBox(this);
    TiffCompression->setObjectName("TiffCompression");
    for (const TiffChoice& c : kTiffChoices) TiffCompression->addItem(tr(c.name), static_cast<int>(c.value));
    TiffCompression->setCurrentIndex(
        std::max(0, TiffCompression->findData(static_cast<int>(p.TiffCompression))));
    f->addRow(tr("压缩方式"), TiffCompression);

    f = addPage(ppGIF, "GIF");
    GifInterlaced = new QCheckBox(tr("交错"), this);
    GifInterlaced->setObjectName("GifInterlaced");
    GifInterlaced->setChecked(p.GifInterlaced);
    f->addRow(GifInterlaced);

    f = addPage(ppBMP, "BMP");
    BmpCompressed = new QCheckBox(tr("RLE 压缩"), this);
    BmpCompressed->setObjectName("BmpCompressed");
    BmpCompressed->setChecked(p.BmpCompressed);
    f->addRow(BmpCompressed);

    f = addPage(ppPCX, "PCX");
    f->addRow(new QLabel(tr("RLE 压缩（固定）"), this));

    f = addPage(ppPNG, "PNG");
    PngCompression = new QSpinBox(this);
    PngCompression->setObjectName("PngCompression");
    PngCompression->setRange(0, 9);
    PngCompression->setValue(std::clamp(p.PngCompression, 0, 9));
    f->addRow(tr("压缩级别 (0～9)"), PngCompression);
    PngInterlaced = new QCheckBox(tr("交错"), this);
    PngInterlaced->setObjectName("PngInterlaced");
    PngInterlaced->setChecked(p.PngInterlaced);
    f->addRow(PngInterlaced);

    f = addPage(ppTGA, "TGA");
    TgaCompressed = new QCheckBox(tr("RLE 压缩"), this);
    TgaCompressed->setObjectName("TgaCompressed");
    TgaCompressed->setChecked(p.TgaCompressed);
    f->addRow(TgaCompressed);

    f = addPage(ppJ2000, "JPEG 2000");
    J2000Rate = new QDoubleSpinBox(this);
    J2000Rate->setObjectName("J2000Rate");
    J2000Rate->setRange(0.01, 1.0);
    J2000Rate->setSingleStep(0.05);
    J2000Rate->setDecimals(2);
    J2000Rate->setValue(std::clamp(p.J2000Rate, 0.01, 1.0));
    f->addRow(tr("压缩率（1 = 无损）"), J2000Rate);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttons);
}

void TIOPrmsDialog::Apply(TIOParams& p) const {
    if (pages_ & ppJPEG) {
        p.JpegQuality = JpegQuality->value();
        p.JpegProgressive = JpegProgressive->isChecked();
        if (JpegKeepBlocks->isEnabled()) p.KeepJpegBlocks = JpegKeepBlocks->isChecked();
    }
    if (pages_ & ppTIFF)
        p.TiffCompression = static_cast<TIOTIFFCompression>(TiffCompression->currentData().toInt());
    if (pages_ & ppGIF) p.GifInterlaced = GifInterlaced->isChecked();
    if (pages_ & ppBMP) p.BmpCompressed = BmpCompressed->isChecked();
    if (pages_ & ppPNG) {
        p.PngCompression = PngCompression->value();
        p.PngInterlaced = PngInterlaced->isChecked();
    }
    if (pages_ & ppTGA) p.TgaCompressed = TgaCompressed->isChecked();
    if (pages_ & ppJ2000) p.J2000Rate = J2000Rate->value();
}

std::function<int(TIOPrmsDialog&)>& IOPrmsDialogRunner() {
    static std::function<int(TIOPrmsDialog&)> runner;
    return runner;
}

bool IEShowFormatOptions(QWidget* parent, TIOParams& params, int fileType, const TIEBitmap* picture) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(fileType);
    if (!info || info->DialogPages == 0) return false;
    TIOPrmsDialog dlg(parent, params, info->DialogPages, picture);
    int result = IOPrmsDialogRunner() ? IOPrmsDialogRunner()(dlg) : dlg.exec();
    if (result != QDialog::Accepted) return false;
    dlg.Apply(params);
    return true;
}
