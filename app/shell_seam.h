// The seam between the shell and everything modal: questions, messages, the open and save
// dialogs and the help browser. The window asks through it, so workflow tests can answer
// without a person; TQtShellSeam is the real thing.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

class TShellSeam {
public:
    virtual ~TShellSeam() = default;
    // A modal question with caption "提示" and the given buttons; returns the button chosen
    // (QMessageBox::Cancel when the box is closed otherwise).
    virtual QMessageBox::StandardButton Ask(QWidget* parent, const QString& text,
                                            QMessageBox::StandardButtons buttons) = 0;
    // A modal message with caption "提示", the information icon and OK.
    virtual void Inform(QWidget* parent, const QString& text) = 0;
    // The same with a path (or address) on a line of its own, which the user can select and copy
    // with the button "复制路径" (the page a browser could not be found for). Seams that do not
    // tell the two apart get one text, the path on the line after `text`.
    virtual void InformPath(QWidget* parent, const QString& text, const QString& path) {
        Inform(parent, text + QStringLiteral("\r\n") + path);
    }
    // The open dialog: starts in `initialDir`; on confirmation sets `fileName` to the full path
    // and `selectedFrame` to the page or frame picked in the preview (0 when none) and returns
    // true; false on cancel.
    virtual bool OpenFile(QWidget* parent, const QString& initialDir, QString& fileName, int& selectedFrame) = 0;
    // The save dialog: starts in `initialDir` with `fileName` proposed; on confirmation sets
    // `fileName` to the chosen full path and returns true.
    virtual bool SaveFile(QWidget* parent, const QString& initialDir, QString& fileName) = 0;
    // Opens an address (the help page) in the desktop's browser; false when that failed.
    virtual bool OpenUrl(const QString& address) = 0;
    // Called when an opening that OpenUrl had started fails afterwards (the desktop's opener
    // found no browser); set by the window.
    std::function<void(const QString& address)> OnOpenUrlFailedLater;
};

class TQtShellSeam : public TShellSeam {
public:
    QMessageBox::StandardButton Ask(QWidget* parent, const QString& text,
                                    QMessageBox::StandardButtons buttons) override;
    void Inform(QWidget* parent, const QString& text) override;
    void InformPath(QWidget* parent, const QString& text, const QString& path) override;
    bool OpenFile(QWidget* parent, const QString& initialDir, QString& fileName, int& selectedFrame) override;
    bool SaveFile(QWidget* parent, const QString& initialDir, QString& fileName) override;
    bool OpenUrl(const QString& address) override;
};
