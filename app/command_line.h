// The window program's command line: `tessaro [FILE]`, `--help`, `--version`, read before the
// toolkit starts.
#pragma once

#include <QString>
#include <QStringList>

struct TCommandLine {
    enum TAction { Run, Help, Version, Error };
    TAction Action = Run;
    // The picture to open at start, as an absolute path (empty: none).
    QString File;
    // For Error: what was wrong, one line without the program name.
    QString Message;
};

// `args` (without the program name) without the toolkit's own options and their values
// (-platform NAME, -display D, -style=S, -reverse, ...), which the application object takes
// when it is made. The command line is read before that, so that help, version and a wrong
// argument need no display.
QStringList WithoutToolkitOptions(const QStringList& args);
// True when the toolkit would find no display to open the window on: no DISPLAY, no
// WAYLAND_DISPLAY, no QT_QPA_PLATFORM and no -platform or -display in `args`.
bool NoDisplay(const QStringList& args);
// Reads the arguments without the toolkit's own. A file may be a path (relative ones are taken
// from `workingDir`) or a file:// address, as desktops pass them; "--" ends the options.
TCommandLine ParseCommandLine(const QStringList& args, const QString& workingDir);
// The usage text, in Chinese when the user's locale (LC_ALL, LC_MESSAGES, LANG, the first one
// set) starts with "zh", in English otherwise.
QString UsageText();
QString VersionText();
// Prints what the command line asks for (help, version, or an error followed by the usage) and
// returns the process's exit code: 0 for help and version, 2 for an error.
int PrintCommandLineResult(const TCommandLine& cl);
// Says that there is no display to open the window on; returns the exit code, 1.
int PrintNoDisplay();
