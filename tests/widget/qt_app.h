// One QApplication for the whole test program (offscreen platform unless a display is set).
#pragma once

#include <QApplication>
#include <cstdlib>

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "tests_widget";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: tearing Qt down from static destructors crashes in its input devices.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
