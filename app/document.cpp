// Document workflow: open, save as, undo and redo, the question about unsaved changes, closing.
#include "app/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/busy_indicator.h"
#include "app/frm_zelkor.h"
#include "core/proc.h"
#include "io/load_failure.h"
#include "core/retouch_tool.h"
#include "io/dialogs/image_dialogs.h"
#include "io/ie_io.h"

namespace {

std::string nativePath(const QString& fileName) {
    return QFile::encodeName(fileName).toStdString();
}

// True when the file exists as a regular file that this process may read: a load of it ends
// with a picture or with a reported failure, not with an error that keeps the picture shown.
bool opensForReading(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

}  // namespace

QString ProposedSaveName(const QString& currentFile) {
    // The extension: from the last '.' that follows the last separator, dot included.
    const qsizetype slash = currentFile.lastIndexOf('/');
    const qsizetype dot = currentFile.lastIndexOf('.');
    const QString ext = dot > slash ? currentFile.mid(dot) : QString();
    QString name = currentFile;
    const QString lower = ext.toLower();
    if (lower == ".webp" || lower == ".psd" || lower == ".psb")
        name = name.left(name.size() - ext.size()) + ".png";
    return name.mid(name.lastIndexOf('/') + 1);
}

int BrushCellSize(double v) {
    if (!(v >= 1)) return 1;  // also NaN
    if (v >= 65535) return 65535;
    return static_cast<int>(std::nearbyint(v));  // the default rounding mode sends halves to even
}

QString FolderOf(const QString& fileName) {
    QString dir = QFileInfo(fileName).absolutePath();
    if (!dir.endsWith('/')) dir += '/';
    return dir;
}

void TFrmZelkor::CreateImageDialogs() {
    OpenImageDialog1 = new TOpenImageDialog(this);
    OpenImageDialog1->OnCreateCustomControls = [this](TIECommonDialog* d) {
        OpenImageDialog1CreateCustomControls(d);
    };
    SaveImageDialog1 = new TSaveImageDialog(this);
    SaveImageDialog1->AttachedIO = IView;
    SaveImageDialog1->OnCreateCustomControls = [this](TIECommonDialog* d) {
        SaveImageDialog1CreateCustomControls(d);
    };
}

void TFrmZelkor::BtnOpenClick(QObject*) {
    QCoreApplication::processEvents();
    if (!ConfirmSaveChanges()) return;
    QString fileName;
    int frame = 0;
    if (seam_->OpenFile(this, CurOpenPath, fileName, frame)) {
        if (!OpenImageFile(fileName, frame, false)) return;
    }
    FocusView();
}

namespace {
// The reason the last load gave, on a line of its own; empty when there is none.
QString loadFailureReason() {
    const std::string why = IELoadFailureText(IELastLoadFailure(), true);
    return why.empty() ? QString() : QStringLiteral("\r\n") + QString::fromStdString(why);
}
}  // namespace

bool TFrmZelkor::OpenImageFile(const QString& fileName, int frame, bool raisedErrorFailsLoad) {
    ClearProposals();
    FromClipboard = false;
    IView->Deselect();
    IView->Proc()->ClearAllUndo();
    IView->Proc()->ClearAllRedo();
    RefreshUndoButtons();
    TIEIO* io = TIEIO::Of(*IView);
    io->Params().ImageIndex = frame;
    // The picture shown goes before the new one is decoded, so that the two never take memory
    // at the same time: either the load brings a picture or the view is blanked after it anyway.
    // Only a file that cannot be opened at all keeps the picture as it is.
    if (opensForReading(nativePath(fileName))) IView->Blank();
    bool loaded = false;
    try {
        TBusyScope busy(BusyIndicator, tr("正在打开…"), {&io->OnProgress});
        loaded = io->LoadFromFile(nativePath(fileName), true);
    } catch (const std::exception& e) {
        // From the open dialog the file exists: a raised error (it cannot be read at all) goes to
        // the program's error display and the rest of the open is skipped, as for any other
        // uncaught error. A name from the command line or a drop may name anything; that is
        // just a file that cannot be opened.
        // Either way the message is the window's own, with the reason in its words.
        if (!raisedErrorFailsLoad) {
            (void)e;
            if (TZelkorApplication::ShowException)
                TZelkorApplication::ShowException(tr("无法打开文件：") + QStringLiteral("\r\n") + fileName +
                                                  loadFailureReason());
            return false;
        }
        loaded = false;
    }
    if (loaded) {
        LabelInfoFile->setText(fileName);
        CurOpenPath = FolderOf(fileName);
        ShowToolHint(CurrentTool());
        IView->SetZoom(100);
        LabelZoom->setText(QStringLiteral("100%"));
        if (BtnMCK->isChecked()) IView->RetouchTool()->PixelSize = BrushCellSize(io->Params().OriginalWidth * Size);
    } else {
        LabelInfoFile->setText(QString());
        ResetView();
        seam_->Inform(this, tr("无法打开文件：") + QStringLiteral("\r\n") + fileName + loadFailureReason());
    }
    return true;
}

void TFrmZelkor::OpenFileAtStart(const QString& fileName) {
    // Nothing can be lost at start; no question, no dialog.
    OpenImageFile(fileName, 0, true);
    FocusView();
}

void TFrmZelkor::OpenDroppedFile(const QString& fileName) {
    // The same question as the open button before the picture is replaced.
    if (!ConfirmSaveChanges()) return;
    OpenImageFile(fileName, 0, true);
    activateWindow();
    FocusView();
}

void TFrmZelkor::BtnSaveClick(QObject*) {
    if (!IView->IsEmpty()) SaveAs();
    FocusView();
}

bool TFrmZelkor::SaveAs() {
    bool result = false;
    // A pasted picture has no file: a screenshot's name with the time of the paste, in the
    // user's pictures folder.
    QString fileName = FromClipboard ? PastedSaveName() : ProposedSaveName(LabelInfoFile->text());
    const QString folder = FromClipboard ? PicturesFolder() : CurSavePath;
    if (SaveImageDialog1) SaveImageDialog1->StripMetadata = StripMetadata;
    if (!seam_->SaveFile(this, folder, fileName)) return false;
    if (SaveImageDialog1) StripMetadata = SaveImageDialog1->StripMetadata;
    TIEIO* io = TIEIO::Of(*IView);
    io->Params().StripMetadata = StripMetadata;
    QString reason;
    try {
        const std::string name = nativePath(fileName);
        {
            TBusyScope busy(BusyIndicator, tr("正在保存…"), {&io->OnProgress});
            io->SaveToFile(name, 0);
        }
        // Nothing written (a format without a writer, or a writer that failed) leaves the I/O
        // object aborted. That is a failed save: the history stays, so the picture still counts as
        // modified and closing asks again, instead of the edits being lost without a file.
        if (io->Aborting) {
            reason = QString::fromStdString(IESaveErrorText(io->SaveError ? io->SaveError : IEWriterFailed));
        } else {
            result = true;
            CurSavePath = FolderOf(fileName);
            IView->Proc()->ClearAllUndo();
            IView->Proc()->ClearAllRedo();
            RefreshUndoButtons();
        }
    } catch (const std::exception& e) {
        reason = io->SaveError ? QString::fromStdString(IESaveErrorText(io->SaveError)) : QString::fromUtf8(e.what());
        const std::string damage = IESaveDamageText(io->SaveTargetDamaged, io->SaveCompleteCopy);
        if (!damage.empty()) reason += tr("；") + QString::fromStdString(damage);
    }
    // A user who saw the dialog close believes the file is written: a failed save says so, with
    // the file and the reason. The picture stays modified and its history stays.
    if (!result)
        seam_->Inform(this, tr("无法保存文件：") + QStringLiteral("\r\n") + fileName + QStringLiteral("\r\n") +
                                reason);
    return result;
}

bool TFrmZelkor::ConfirmSaveChanges() {
    // The undo button marks a modified picture; once steps fell off the end of the history, the
    // picture differs from the opened one even with the button disabled, so ask then too.
    if (!BtnUndo->isEnabled() && !IView->Proc()->UndoStepsDropped) return true;
    const QMessageBox::StandardButton answer =
        seam_->Ask(this, tr("当前图片已修改，需要保存吗？"),
                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) return SaveAs();
    return answer == QMessageBox::No;
}

void TFrmZelkor::RefreshUndoButtons() {
    BtnUndo->setEnabled(IView->Proc()->CanUndo());
    BtnRedo->setEnabled(IView->Proc()->CanRedo());
}

void TFrmZelkor::ResetView() {
    ClearProposals();
    FromClipboard = false;
    IView->Blank();
    ShowToolHint(-1);
}

void TFrmZelkor::BtnUndoClick(QObject*) {
    historyStep_ = true;
    IView->Proc()->Undo(true);
    historyStep_ = false;
    RefreshUndoButtons();
}

void TFrmZelkor::BtnRedoClick(QObject*) {
    historyStep_ = true;
    IView->Proc()->Redo(true);
    historyStep_ = false;
    RefreshUndoButtons();
}

void TFrmZelkor::IViewImageChange(TObject*) {
    RefreshUndoButtons();
    // A finished brush stroke (region edits are noted where they are made).
    if (!historyStep_ && !IView->IsEmpty() && (IView->MouseInteractGeneral() & MI(miRetouchTool)) &&
        !IView->Selected)
        NoteCellSize(IView->RetouchTool()->EffectCellSize());
}

void TFrmZelkor::FormCloseQuery(QObject*, bool& CanClose) {
    CanClose = ConfirmSaveChanges();
}

void TFrmZelkor::FormClose(QObject*, int&) {
    WriteSettings();
}

void TFrmZelkor::OpenImageDialog1CreateCustomControls(QObject* Sender) {
    if (auto* d = qobject_cast<TIECommonDialog*>(Sender)) {
        if (d->InfoPanel()) d->InfoPanel()->setFont(font());
        if (d->PicturePanel()) d->PicturePanel()->setFont(font());
    }
}

void TFrmZelkor::SaveImageDialog1CreateCustomControls(QObject* Sender) {
    OpenImageDialog1CreateCustomControls(Sender);
}
