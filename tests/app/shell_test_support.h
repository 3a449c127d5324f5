// Shared by the shell's widget tests: one QApplication for the test program (offscreen).
#pragma once

#include <QApplication>

inline QApplication* EnsureTestApplication() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    static int argc = 1;
    static char name[] = "tessaro-tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}

#include <QKeyEvent>
#include <QString>
#include <QWidget>

// Key presses delivered the way the event loop delivers them (press and release).
inline void SendKey(QWidget* w, int key, const QString& text = QString(),
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}
inline void SendText(QWidget* w, const QString& text) {
    for (QChar c : text) SendKey(w, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, QString(c));
}
