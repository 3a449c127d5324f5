// The window program's command line: `tessaro [FILE]`, `--help`, `--version`.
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

// True when `args` (without the program name) ask for the help or the version. Checked before
// the toolkit starts, so both work without a display.
bool WantsHelpOrVersion(const QStringList& args);
// Reads the arguments left after the toolkit took its own (-platform, -display, ...). A file
// may be a path (relative ones are taken from `workingDir`) or a file:// address, as desktops
// pass them; "--" ends the options.
TCommandLine ParseCommandLine(const QStringList& args, const QString& workingDir);
// The usage text, in Chinese when the user's locale (LC_ALL, LC_MESSAGES, LANG, the first one
// set) starts with "zh", in English otherwise.
QString UsageText();
QString VersionText();
// Prints what the command line asks for (help, version or an error) and returns the process's
// exit code: 0 for help and version, 2 for an error.
int PrintCommandLineResult(const TCommandLine& cl);
