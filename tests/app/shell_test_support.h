// Shared by the shell's widget tests: one QApplication for the test program (offscreen).
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>

// Before the application object is made: the offscreen platform gets one screen of
// TESSARO_TEST_SCREEN pixels ("1920x1080" when unset), a usual desktop's, instead of its own
// 800 x 600, which the window would have to shrink to. Returns the platform's configuration
// file, to be removed once the application object exists (empty when none was written).
inline QString UseTestScreen() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen") return {};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray size = qEnvironmentVariableIsEmpty("TESSARO_TEST_SCREEN")
                                ? QByteArray("1920x1080")
                                : qgetenv("TESSARO_TEST_SCREEN");
    const QList<QByteArray> wh = size.split('x');
    if (wh.size() != 2) return {};
    const QString file = QDir::temp().filePath(QStringLiteral("tessaro-test-screen-%1.json").arg(getpid()));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write("{\"synchronousWindowSystemEvents\": false, \"windowFrameMargins\": true, \"screens\": "
            "[{\"name\": \"TestScreen\", \"x\": 0, \"y\": 0, \"width\": " + wh[0] + ", \"height\": " +
            wh[1] + ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n");
    f.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(file));
    return file;
}

inline QApplication* EnsureTestApplication() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    static int argc = 1;
    static char name[] = "tessaro-tests";
    static char* argv[] = {name, nullptr};
    const QString screen = UseTestScreen();
    auto* app = new QApplication(argc, argv);
    if (!screen.isEmpty()) QFile::remove(screen);
    return app;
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
