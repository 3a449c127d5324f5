#include "io/dialogs/image_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/view_base.h"
#include "io/dialogs/io_params_dialog.h"
#include "io/file_formats.h"
#include "io/ie_io.h"

namespace {

const int kZooms[] = {25, 50, 75, 100, 150, 200, 300, 400};
const int kPreviewSide = 220;

// The toolkit's own words in the file dialog (folder list, buttons, questions) in the window's
// Chinese, when the translations are installed; a program that has chosen its language (the
// window's start-up, TessaroUiLanguage) has installed the toolkit's translations with it.
void installDialogTranslations() {
    static bool done = false;
    if (done || !QCoreApplication::instance()) return;
    if (QCoreApplication::instance()->property("TessaroUiLanguage").isValid()) return;
    done = true;
    auto* tr = new QTranslator(QCoreApplication::instance());
    if (tr->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(tr);
    else
        delete tr;
}

// The detail list's columns: size, type and date as wide as their contents (and their headers),
// never cut short; the name takes the rest. The user may still widen or narrow the name column by
// resizing the dialog. Set after the file dialog restored its saved header state.
void fitDetailColumns(QFileDialog& dlg) {
    auto* tree = dlg.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree) return;
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

}  // namespace

std::function<bool(TIECommonDialog&)>& TIECommonDialog::ExecuteHook() {
    static std::function<bool(TIECommonDialog&)> hook;
    return hook;
}

TIECommonDialog::TIECommonDialog(QWidget* owner, bool save) : QObject(owner), save_(save), owner_(owner) {}

TIECommonDialog::~TIECommonDialog() { delete closing_; }

bool TIECommonDialog::Execute() {
    selectedFrame_ = 0;
    previewFile_.clear();
    previewInfo_ = TIEPreviewInfo();
    previewImage_ = QImage();

    installDialogTranslations();
    delete closing_;  // the dialog of the last Execute, if it is still there
    auto* made = new QFileDialog(owner_);
    QFileDialog& dlg = *made;
    dialog_ = &dlg;
    dlg.resize(880, 520);
    dlg.setObjectName(save_ ? "SaveImageDialog" : "OpenImageDialog");
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::HideNameFilterDetails, true);
    dlg.setWindowTitle(Title);
    dlg.setAcceptMode(save_ ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::AnyFile);
    const std::vector<TIEFilterEntry> entries = IEParseFilter(Filter);
    const QStringList filters = IEQtNameFilters(entries);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        int idx = std::clamp(FilterIndex - 1, 0, static_cast<int>(filters.size()) - 1);
        dlg.selectNameFilter(filters[idx]);
    }
    if (!DefaultExt.isEmpty()) dlg.setDefaultSuffix(DefaultExt);
    if (!InitialDir.isEmpty() && QDir(InitialDir).exists()) dlg.setDirectory(InitialDir);
    if (!FileName.isEmpty()) {
        QFileInfo fi(FileName);
        if (fi.isAbsolute() && fi.dir().exists()) {
            dlg.setDirectory(fi.absolutePath());
            dlg.selectFile(fi.fileName());
        } else {
            dlg.selectFile(FileName);
        }
    }

    fitDetailColumns(dlg);
    buildPanels();
    customise();
    connect(&dlg, &QFileDialog::currentChanged, this, &TIECommonDialog::ShowPreviewOf);
    // A file of the folder left behind is no longer the one chosen.
    connect(&dlg, &QFileDialog::directoryEntered, this, [this] { ShowPreviewOf(QString()); });
    if (QComboBox* types = dlg.findChild<QComboBox*>("fileTypeCombo")) {
        connect(types, &QComboBox::activated, this, [this](int i) { filterChanged(i); });
    } else {
        connect(&dlg, &QFileDialog::filterSelected, this,
                [this](const QString&) { filterChanged(CurrentFilterIndex()); });
    }
    if (OnCreateCustomControls) OnCreateCustomControls(this);
    // The file the dialog starts on (the proposed or last chosen name) is previewed at once.
    if (!FileName.isEmpty()) {
        QFileInfo start(QDir(dlg.directory()).filePath(QFileInfo(FileName).fileName()));
        if (start.isFile()) ShowPreviewOf(start.absoluteFilePath());
    }

    bool ok = ExecuteHook() ? ExecuteHook()(*this) : dlg.exec() == QDialog::Accepted;
    if (playTimer_) playTimer_->stop();
    if (ok) {
        const QStringList files = dlg.selectedFiles();
        if (files.isEmpty() || files.first().isEmpty()) {
            ok = false;
        } else {
            FileName = files.first();
            int i = CurrentFilterIndex();
            if (i >= 0) FilterIndex = i + 1;
        }
    }
    dialog_ = nullptr;
    // The preview belongs to the dialog's life: its picture is not kept once the dialog is closed.
    previewFile_.clear();
    previewInfo_ = TIEPreviewInfo();
    previewImage_ = QImage();
    infoPanel_ = picturePanel_ = nullptr;
    advancedButton_ = nullptr;
    previewCheck_ = nullptr;
    pictureLabel_ = captionLabel_ = nullptr;
    pictureScroll_ = nullptr;
    zoomCombo_ = nullptr;
    largerButton_ = playButton_ = nullptr;
    infoDescription_ = infoFrames_ = infoSize_ = infoDiskSize_ = infoMemSize_ = nullptr;
    playTimer_ = nullptr;
    // Destroying the file dialog writes the toolkit's own dialog settings to disk and waits for
    // its folder reader: tens of milliseconds that need not come before the window shows what was
    // chosen. It is hidden and cut off from this object now, and destroyed right after the owner's
    // window has next painted (at the latest after a second, or by the next Execute, or with this
    // object).
    dlg.hide();
    for (QObject* child : dlg.findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
    QObject::disconnect(&dlg, nullptr, this, nullptr);
    closing_ = &dlg;
    if (owner_) owner_->window()->installEventFilter(this);
    QTimer::singleShot(1000, this, [this] { delete closing_; });
    return ok;
}

bool TIECommonDialog::eventFilter(QObject* watched, QEvent* event) {
    // The window paints its widgets while it handles this event; what comes after waits for it.
    if (event->type() == QEvent::UpdateRequest) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { delete closing_; });
    }
    return false;
}

void TIECommonDialog::buildPanels() {
    QFileDialog& dlg = *dialog_;
    auto* side = new QWidget(&dlg);
    side->setObjectName("PreviewSide");
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(6, 0, 0, 0);

    picturePanel_ = new QWidget(side);
    picturePanel_->setObjectName("PicturePanel");
    auto* pv = new QVBoxLayout(picturePanel_);
    pv->setContentsMargins(0, 0, 0, 0);
    captionLabel_ = new QLabel(picturePanel_);
    captionLabel_->setObjectName("PreviewCaption");
    captionLabel_->setText(tr("预览"));
    pv->addWidget(captionLabel_);
    pictureScroll_ = new QScrollArea(picturePanel_);
    pictureScroll_->setObjectName("PreviewScroll");
    pictureScroll_->setFixedSize(kPreviewSide + 4, kPreviewSide + 4);
    pictureScroll_->setAlignment(Qt::AlignCenter);
    pictureLabel_ = new QLabel;
    pictureLabel_->setObjectName("PreviewPicture");
    pictureLabel_->setAlignment(Qt::AlignCenter);
    pictureScroll_->setWidget(pictureLabel_);
    pictureScroll_->setWidgetResizable(false);
    pv->addWidget(pictureScroll_);
    auto* row = new QHBoxLayout;
    zoomCombo_ = new QComboBox(picturePanel_);
    zoomCombo_->setObjectName("PreviewZoom");
    zoomCombo_->addItem(tr("适合"), 0);
    for (int z : kZooms) zoomCombo_->addItem(QString("%1%").arg(z), z);
    row->addWidget(zoomCombo_);
    largerButton_ = new QPushButton(tr("放大预览"), picturePanel_);
    largerButton_->setObjectName("PreviewLarger");
    row->addWidget(largerButton_);
    playButton_ = new QPushButton(tr("播放"), picturePanel_);
    playButton_->setObjectName("PreviewPlay");
    playButton_->setEnabled(false);
    row->addWidget(playButton_);
    pv->addLayout(row);
    sideLayout->addWidget(picturePanel_);

    infoPanel_ = new QWidget(side);
    infoPanel_->setObjectName("InfoPanel");
    auto* iv = new QVBoxLayout(infoPanel_);
    iv->setContentsMargins(0, 6, 0, 0);
    auto makeLabel = [&](const char* name) {
        auto* l = new QLabel(infoPanel_);
        l->setObjectName(name);
        l->setWordWrap(true);
        iv->addWidget(l);
        return l;
    };
    infoDescription_ = makeLabel("InfoDescription");
    infoFrames_ = makeLabel("InfoFrames");
    infoSize_ = makeLabel("InfoDimensions");
    infoDiskSize_ = makeLabel("InfoDiskSize");
    infoMemSize_ = makeLabel("InfoMemorySize");
    previewCheck_ = new QCheckBox(tr("显示预览"), infoPanel_);
    previewCheck_->setObjectName("PreviewCheck");
    previewCheck_->setChecked(ShowPreview);
    iv->addWidget(previewCheck_);
    advancedButton_ = new QPushButton(tr("高级..."), infoPanel_);
    advancedButton_->setObjectName("AdvancedButton");
    advancedButton_->setVisible(false);
    iv->addWidget(advancedButton_);
    iv->addStretch(1);
    sideLayout->addWidget(infoPanel_);
    sideLayout->addStretch(1);

    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
        grid->addWidget(side, 0, grid->columnCount(), grid->rowCount(), 1);
    } else if (dlg.layout()) {
        dlg.layout()->addWidget(side);
    }

    playTimer_ = new QTimer(&dlg);
    playTimer_->setInterval(150);
    connect(playTimer_, &QTimer::timeout, this, &TIECommonDialog::playStep);
    connect(playButton_, &QPushButton::clicked, this, [this] {
        if (playTimer_->isActive()) {
            playTimer_->stop();
            playButton_->setText(tr("播放"));
        } else if (previewInfo_.Frames > 1) {
            playFrame_ = 0;
            playTimer_->start();
            playButton_->setText(tr("停止"));
        }
    });
    connect(zoomCombo_, &QComboBox::currentIndexChanged, this, [this] { updatePreview(); });
    connect(largerButton_, &QPushButton::clicked, this, &TIECommonDialog::showLarger);
    connect(previewCheck_, &QCheckBox::toggled, this, [this](bool on) {
        ShowPreview = on;
        QString f = previewFile_;
        previewFile_.clear();
        ShowPreviewOf(f);
    });
}

void TIECommonDialog::ShowPreviewOf(const QString& fileName) {
    if (!dialog_) return;
    if (playTimer_ && playTimer_->isActive()) {
        playTimer_->stop();
        playButton_->setText(tr("播放"));
    }
    previewFile_ = fileName;
    previewInfo_ = TIEPreviewInfo();
    previewImage_ = QImage();
    QFileInfo fi(fileName);
    if (ShowPreview && !fileName.isEmpty() && fi.isFile())
        previewInfo_ = IELoadPreview(fileName.toStdString(), GetExifThumbnail, 0, previewImage_, previewSide());
    captionLabel_->setText(fi.isFile() ? fi.fileName() : tr("预览"));
    const TIEPreviewInfo& p = previewInfo_;
    if (p.Valid) {
        infoDescription_->setText(tr("格式：") + p.Description);
        infoFrames_->setText(p.Frames > 1 ? tr("帧数：") + QString::number(p.Frames) : QString());
        infoSize_->setText(tr("尺寸：%1 × %2 像素").arg(p.Width).arg(p.Height));
        infoDiskSize_->setText(tr("文件大小：") + IEFormatByteSize(p.FileSize));
        infoMemSize_->setText(tr("内存大小：") + IEFormatByteSize(p.MemorySize));
    } else {
        for (QLabel* l : {infoDescription_, infoFrames_, infoSize_, infoDiskSize_, infoMemSize_}) l->clear();
    }
    infoFrames_->setVisible(p.Frames > 1);
    playButton_->setEnabled(p.Valid && p.Frames > 1);
    updatePreview();
}

void TIECommonDialog::updatePreview() {
    if (!pictureLabel_) return;
    if (previewImage_.isNull()) {
        pictureLabel_->setPixmap(QPixmap());
        pictureLabel_->resize(kPreviewSide, kPreviewSide);
        return;
    }
    int zoom = zoomCombo_->currentData().toInt();
    // A reduced image (thumbnail or reduced read) may be too small for the zoom chosen: the
    // picture is read again at the size that zoom shows. (Fitted into the frame, the thumbnail
    // or reduced read is what the frame shows.)
    const int side = previewSide();
    if (zoom > 0 && previewInfo_.Reduced && !previewFile_.isEmpty() &&
        (side == 0 || std::max(previewImage_.width(), previewImage_.height()) < side)) {
        QImage larger;
        const TIEPreviewInfo info = IELoadPreview(previewFile_.toStdString(), false, 0, larger, side);
        if (info.Valid && !larger.isNull()) {
            previewInfo_ = info;
            previewImage_ = larger;
        }
    }
    QImage shown;
    if (zoom <= 0) {
        shown = previewImage_;
        if (shown.width() > kPreviewSide || shown.height() > kPreviewSide)
            shown = shown.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        // Zoom of the picture as stored in the file (a reduced image is scaled to the file's size).
        double base = previewInfo_.Reduced && previewImage_.width() > 0
                          ? static_cast<double>(previewInfo_.Width) / previewImage_.width()
                          : 1.0;
        int w = std::max(1, static_cast<int>(previewImage_.width() * base * zoom / 100.0));
        int h = std::max(1, static_cast<int>(previewImage_.height() * base * zoom / 100.0));
        w = std::min(w, 16384);
        h = std::min(h, 16384);
        shown = previewImage_.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    pictureLabel_->setPixmap(QPixmap::fromImage(shown));
    pictureLabel_->resize(std::max(shown.width(), kPreviewSide), std::max(shown.height(), kPreviewSide));
}

int TIECommonDialog::previewSide() const {
    const int zoom = zoomCombo_ ? zoomCombo_->currentData().toInt() : 0;
    if (zoom <= 0) return kPreviewSide;
    const int64_t longer = std::max(previewInfo_.Width, previewInfo_.Height);
    if (longer <= 0) return 0;
    const int64_t shown = longer * zoom / 100;
    return shown >= longer ? 0 : static_cast<int>(std::max<int64_t>(1, shown));
}

void TIECommonDialog::playStep() {
    if (previewFile_.isEmpty() || previewInfo_.Frames <= 1) {
        playTimer_->stop();
        return;
    }
    playFrame_ = (playFrame_ + 1) % previewInfo_.Frames;
    QImage img;
    TIEPreviewInfo frameInfo = IELoadPreview(previewFile_.toStdString(), false, playFrame_, img, previewSide());
    if (!frameInfo.Valid || img.isNull()) return;
    previewImage_ = img;
    updatePreview();
}

void TIECommonDialog::showLarger() {
    if (previewFile_.isEmpty()) return;
    QImage img;
    TIEPreviewInfo info = IELoadPreview(previewFile_.toStdString(), false, 0, img);
    if (!info.Valid || img.isNull()) return;
    QDialog big(dialog_);
    big.setObjectName("LargerPreview");
    big.setWindowTitle(QFileInfo(previewFile_).fileName());
    auto* lay = new QVBoxLayout(&big);
    auto* scroll = new QScrollArea(&big);
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(img));
    scroll->setWidget(label);
    scroll->setAlignment(Qt::AlignCenter);
    lay->addWidget(scroll);
    QSize avail(1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) avail = s->availableSize() * 0.8;
    big.resize(std::min(img.width() + 40, avail.width()), std::min(img.height() + 40, avail.height()));
    big.exec();
}

TOpenImageDialog::TOpenImageDialog(QWidget* owner) : TIECommonDialog(owner, false) {
    setObjectName("OpenImageDialog1");
    Title = tr("打开图片");
    Filter = kOpenImageFilter;
}

TSaveImageDialog::TSaveImageDialog(QWidget* owner) : TOpenImageDialog(owner, true) {
    setObjectName("SaveImageDialog1");
    Title = tr("保存图片");
    Filter = kSaveImageFilter;
    DefaultExt = "jpg";
}

QLineEdit* TSaveImageDialog::nameEdit() const {
    return dialog_ ? dialog_->findChild<QLineEdit*>("fileNameEdit") : nullptr;
}

// The check box goes right of the type list, in the list's own cell, so it is there for every type
// and the dialog's grid keeps its rows.
void TSaveImageDialog::addStripCheck() {
    stripCheck_ = nullptr;
    QComboBox* types = dialog_ ? dialog_->findChild<QComboBox*>("fileTypeCombo") : nullptr;
    auto* grid = dialog_ ? qobject_cast<QGridLayout*>(dialog_->layout()) : nullptr;
    if (!types || !grid) return;
    const int at = grid->indexOf(types);
    if (at < 0) return;
    int row, col, rowSpan, colSpan;
    grid->getItemPosition(at, &row, &col, &rowSpan, &colSpan);
    grid->removeWidget(types);
    auto* cell = new QWidget(dialog_);
    cell->setObjectName("FileTypeRow");
    auto* h = new QHBoxLayout(cell);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(types, 1);
    stripCheck_ = new QCheckBox(tr("去除位置和拍摄信息"), cell);
    stripCheck_->setObjectName("CheckBoxStripMetadata");
    stripCheck_->setToolTip(tr("保存时去掉 GPS 位置、相机和镜头序列号、作者、XMP、IPTC、注释和内嵌缩略图，"
                               "保留方向、分辨率和颜色配置文件"));
    stripCheck_->setChecked(StripMetadata);
    connect(stripCheck_, &QCheckBox::toggled, this, [this](bool on) { StripMetadata = on; });
    h->addWidget(stripCheck_);
    grid->addWidget(cell, row, col, rowSpan, colSpan);
    connect(dialog_, &QObject::destroyed, this, [this] { stripCheck_ = nullptr; });
}

void TSaveImageDialog::customise() {
    addStripCheck();
    if (AdvancedButton()) {
        AdvancedButton()->setVisible(ShowAdvanced);
        connect(AdvancedButton(), &QPushButton::clicked, this, &TSaveImageDialog::AdvancedClick);
    }
    if (QLineEdit* e = nameEdit()) {
        lastName_ = nameBefore_ = e->text();
        connect(e, &QLineEdit::textChanged, this, [this](const QString& t) {
            nameBefore_ = lastName_;
            lastName_ = t;
        });
        // The entry changes before the file dialog reacts to the activation, so the name is still
        // the one the user typed.
        if (QComboBox* types = dialog_->findChild<QComboBox*>("fileTypeCombo")) {
            connect(types, &QComboBox::currentIndexChanged, this, [this] {
                if (QLineEdit* edit = nameEdit()) {
                    nameAtTypeChange_ = edit->text();
                    haveNameAtTypeChange_ = true;
                }
            });
        }
    }
}

int TIECommonDialog::CurrentFilterIndex() const {
    if (!dialog_) return -1;
    if (QComboBox* types = dialog_->findChild<QComboBox*>("fileTypeCombo")) return types->currentIndex();
    const QStringList filters = IEQtNameFilters(IEParseFilter(Filter));
    const QString sel = dialog_->selectedNameFilter();
    for (int i = 0; i < filters.size(); ++i)
        if (filters[i] == sel || filters[i].startsWith(sel + " (")) return i;
    return -1;
}

int TSaveImageDialog::SelectedFormat() const {
    if (!dialog_) return 0;
    const std::vector<TIEFilterEntry> entries = IEParseFilter(Filter);
    int i = CurrentFilterIndex();
    if (i < 0 || i >= static_cast<int>(entries.size())) return 0;
    std::string ext = IEFilterFirstExt(entries[static_cast<size_t>(i)]);
    return ext.empty() ? 0 : IEFileNameToSaveFormat("x" + ext);
}

void TSaveImageDialog::AdvancedClick() {
    int format = SelectedFormat();
    if (format <= 0 || !AttachedIO) return;
    TIOParams& params = TIEIO::Of(*AttachedIO)->Params();
    params.FileType = format;
    IEShowFormatOptions(dialog_, params, format, AttachedIO->IEBitmap());
}

void TSaveImageDialog::filterChanged(int index) {
    const std::vector<TIEFilterEntry> entries = IEParseFilter(Filter);
    if (index < 0 || index >= static_cast<int>(entries.size())) return;
    const std::string newExt = IEFilterFirstExt(entries[static_cast<size_t>(index)]);
    if (!newExt.empty()) {
        DefaultExt = QString::fromStdString(newExt.substr(1));
        dialog_->setDefaultSuffix(DefaultExt);
    }
    QLineEdit* e = nameEdit();
    if (!e) return;
    // The file dialog itself has already replaced any extension with the entry's first one;
    // find the name as it was before, so that only a registered format's extension is swapped.
    // A candidate is that name when it is the current one or the dialog's swap turns it into it.
    QString current = e->text();
    const QString qtSuffix = QString::fromStdString(newExt.empty() ? std::string() : newExt.substr(1));
    auto leadsToCurrent = [&](const QString& candidate) {
        if (candidate == current) return true;
        const QString suffix = QFileInfo(candidate).suffix();
        return !suffix.isEmpty() && !qtSuffix.isEmpty() &&
               candidate.left(candidate.size() - suffix.size()) + qtSuffix == current;
    };
    QString original = current;
    if (haveNameAtTypeChange_ && leadsToCurrent(nameAtTypeChange_))
        original = nameAtTypeChange_;
    else if (leadsToCurrent(nameBefore_))
        original = nameBefore_;
    haveNameAtTypeChange_ = false;
    QString result = QString::fromStdString(IESwapRegisteredExt(original.toStdString(), newExt));
    if (result != current) e->setText(result);
}
