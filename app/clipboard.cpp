// The clipboard: Ctrl+V opens the picture on it (a screenshot, or a copied file), Ctrl+C puts
// the picture as it is now on it as PNG, so that a screenshot can go from a screenshot tool
// through the mosaic into a chat without a file.
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <exception>

#include "app/busy_indicator.h"
#include "app/document.h"
#include "app/frm_zelkor.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "io/detect.h"
#include "io/file_types.h"
#include "io/ie_io.h"

namespace {

// The first local file (not a folder) among the clipboard's addresses.
QString clipboardFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir()) return url.toLocalFile();
    return {};
}

// The picture's bytes in a format our readers know: a file format the clipboard offers as it is
// (a screenshot tool's image/png is read by the same reader as a PNG file), else whatever image
// the toolkit can make of the clipboard, as PNG.
QByteArray clipboardPicture(const QMimeData* data) {
    if (!data) return {};
    for (const QString& format : data->formats()) {
        if (!format.startsWith(QLatin1String("image/"))) continue;
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty() &&
            IEDetectFormat(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())) != 0)
            return bytes;
    }
    if (!data->hasImage()) return {};
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return {};
    return png;
}

}  // namespace

QString TFrmZelkor::PicturesFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (dir.isEmpty()) dir = QDir::homePath();
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

QString TFrmZelkor::PastedSaveName() const {
    const QDateTime at = PastedAt.isValid() ? PastedAt : QDateTime::currentDateTime();
    return tr("截图_") + at.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".png");
}

void TFrmZelkor::PasteFromClipboard() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QString file = clipboardFile(data);
    const QByteArray bytes = file.isEmpty() ? clipboardPicture(data) : QByteArray();
    if (file.isEmpty() && bytes.isEmpty()) {
        LabelInfo->setText(tr("剪贴板中没有图片"));
        return;
    }
    if (!ConfirmSaveChanges()) return;
    if (!file.isEmpty()) {
        // A copied file is opened as a dropped one is.
        OpenImageFile(file, 0, true);
        FocusView();
        return;
    }
    // The steps of the open flow, with the clipboard's bytes for the file.
    ClearProposals();
    IView->Deselect();
    IView->Proc()->ClearAllUndo();
    IView->Proc()->ClearAllRedo();
    RefreshUndoButtons();
    TIEIO* io = TIEIO::Of(*IView);
    io->Params().ImageIndex = 0;
    IView->Blank();
    bool loaded = false;
    try {
        TBusyScope busy(BusyIndicator, tr("正在打开…"), {&io->OnProgress});
        loaded = io->LoadFromBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                    static_cast<size_t>(bytes.size()), 0);
    } catch (const std::exception&) {
        loaded = false;
    }
    if (!loaded) {
        LabelInfoFile->setText(QString());
        ResetView();
        Seam().Inform(this, tr("无法打开剪贴板中的图片"));
        FocusView();
        return;
    }
    FromClipboard = true;
    PastedAt = QDateTime::currentDateTime();
    LabelInfoFile->setText(tr("来自剪贴板"));
    ShowToolHint(CurrentTool());
    IView->SetZoom(100);
    LabelZoom->setText(QStringLiteral("100%"));
    if (BtnMCK->isChecked()) IView->RetouchTool()->PixelSize = BrushCellSize(io->Params().OriginalWidth * Size);
    FocusView();
}

void TFrmZelkor::CopyToClipboard() {
    if (IView->IsEmpty()) return;
    TIEIO* io = TIEIO::Of(*IView);
    std::vector<uint8_t> png;
    // What goes into a chat carries no location or camera data, whatever the save dialog says.
    const bool strip = io->Params().StripMetadata;
    io->Params().StripMetadata = true;
    bool ok = false;
    try {
        ok = io->SaveToBuffer(png, ioPNG);
    } catch (const std::exception&) {
        ok = false;
    }
    io->Params().StripMetadata = strip;
    if (!ok || png.empty()) {
        LabelInfo->setText(tr("无法复制到剪贴板"));
        return;
    }
    auto* data = new QMimeData;
    const QByteArray bytes(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
    data->setData(QStringLiteral("image/png"), bytes);
    // Programs that ask for another image format get it converted by the toolkit.
    QImage image;
    if (image.loadFromData(bytes, "PNG")) data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    LabelInfo->setText(tr("已复制到剪贴板"));
}
