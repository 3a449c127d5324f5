#include "app/shell_seam.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <memory>

#include "app/frm_zelkor.h"
#include "io/dialogs/image_dialogs.h"

QMessageBox::StandardButton TQtShellSeam::Ask(QWidget* parent, const QString& text,
                                              QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("TFrmZelkor", "提示"), text, buttons, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    if (buttons & QMessageBox::Yes) box.setDefaultButton(QMessageBox::Yes);
    if (buttons & QMessageBox::Cancel) box.setEscapeButton(QMessageBox::Cancel);
    // The system's own words for the buttons.
    if (QAbstractButton* b = box.button(QMessageBox::Yes)) b->setText(QCoreApplication::translate("TFrmZelkor", "是(&Y)"));
    if (QAbstractButton* b = box.button(QMessageBox::No)) b->setText(QCoreApplication::translate("TFrmZelkor", "否(&N)"));
    if (QAbstractButton* b = box.button(QMessageBox::Cancel)) b->setText(QCoreApplication::translate("TFrmZelkor", "取消"));
    box.exec();
    // Closing the box any other way counts as Cancel.
    QAbstractButton* clicked = box.clickedButton();
    const QMessageBox::StandardButton b = clicked ? box.standardButton(clicked) : QMessageBox::Cancel;
    return b == QMessageBox::NoButton ? QMessageBox::Cancel : b;
}

void TQtShellSeam::Inform(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("TFrmZelkor", "提示"), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("TFrmZelkor", "确定"));
    box.exec();
}

void TQtShellSeam::InformPath(QWidget* parent, const QString& text, const QString& path) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("TFrmZelkor", "提示"), text + QLatin1Char('\n') + path,
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // A path is shown as it is, never read as markup, and can be selected to be copied by hand.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("TFrmZelkor", "确定"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    QPushButton* copy =
        box.addButton(QCoreApplication::translate("TQtShellSeam", "复制路径"), QMessageBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyPathButton"));
    // Enter still answers the message (确定), also right after copying.
    copy->setAutoDefault(false);
    // Copying leaves the message open: the user still reads where to find the page.
    QObject::disconnect(copy, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(copy, &QAbstractButton::clicked, &box, [path] {
        if (QClipboard* c = QGuiApplication::clipboard()) c->setText(path);
    });
    box.exec();
}

namespace {

// The window's own dialog when the parent is the main window; a passing one otherwise.
template <class Dialog>
bool runDialog(Dialog* own, QWidget* parent, const QString& initialDir, QString& fileName, bool setName,
               int* frame) {
    std::unique_ptr<Dialog> temp;
    Dialog* d = own;
    if (!d) {
        temp = std::make_unique<Dialog>(parent);
        d = temp.get();
    }
    d->InitialDir = initialDir;
    if (setName) d->FileName = fileName;
    if (!d->Execute()) return false;
    fileName = d->FileName;
    if (frame) *frame = d->SelectedFrame();
    return true;
}

}  // namespace

bool TQtShellSeam::OpenFile(QWidget* parent, const QString& initialDir, QString& fileName,
                            int& selectedFrame) {
    selectedFrame = 0;
    auto* frm = qobject_cast<TFrmZelkor*>(parent);
    TOpenImageDialog* own = frm ? frm->OpenImageDialog1 : nullptr;
    // The dialog starts beside the last file chosen, which wins over its initial folder. That file
    // is in the remembered folder after a good open; after a failed one elsewhere it is not, and
    // the dialog should come back to the remembered folder.
    if (own && !initialDir.isEmpty() && !own->FileName.isEmpty() &&
        QFileInfo(own->FileName).absoluteDir() != QDir(initialDir))
        own->FileName.clear();
    return runDialog<TOpenImageDialog>(own, parent, initialDir, fileName, false, &selectedFrame);
}

bool TQtShellSeam::SaveFile(QWidget* parent, const QString& initialDir, QString& fileName) {
    auto* frm = qobject_cast<TFrmZelkor*>(parent);
    return runDialog<TSaveImageDialog>(frm ? frm->SaveImageDialog1 : nullptr, parent, initialDir, fileName,
                                       true, nullptr);
}

bool TQtShellSeam::OpenUrl(const QString& address) {
    const QUrl url(address);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return QDesktopServices::openUrl(url);
    // The desktop's opener starts at once but learns only afterwards that no program takes
    // the page; its exit status tells. It runs on its own: the browser it starts outlives it.
    auto* process = new QProcess(qApp);
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : address});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto failed = OnOpenUrlFailedLater;
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed, address](int code, QProcess::ExitStatus status) {
                         if ((code != 0 || status != QProcess::NormalExit) && failed) failed(address);
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted(5000)) {
        delete process;
        return false;
    }
    return true;
}
