#include "app/shell_seam.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

QMessageBox::StandardButton TQtShellSeam::Ask(QWidget* parent, const QString& text,
                                              QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), text, buttons, parent);
    const int r = box.exec();
    return static_cast<QMessageBox::StandardButton>(r);
}

void TQtShellSeam::Inform(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), text, QMessageBox::Ok, parent);
    box.exec();
}

bool TQtShellSeam::OpenFile(QWidget* parent, const QString& initialDir, QString& fileName, int& selectedFrame) {
    selectedFrame = 0;
    const QString f = QFileDialog::getOpenFileName(parent, QString(), initialDir);
    if (f.isEmpty()) return false;
    fileName = f;
    return true;
}

bool TQtShellSeam::SaveFile(QWidget* parent, const QString& initialDir, QString& fileName) {
    const QString start = fileName.isEmpty() ? initialDir : initialDir + fileName;
    const QString f = QFileDialog::getSaveFileName(parent, QString(), start);
    if (f.isEmpty()) return false;
    fileName = f;
    return true;
}

bool TQtShellSeam::OpenUrl(const QString& address) { return QDesktopServices::openUrl(QUrl(address)); }
