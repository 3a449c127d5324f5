#include "app/command_line.h"

#include <QDir>
#include <QUrl>
#include <cstdio>

namespace {

bool chineseLocale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray v = qgetenv(var);
        if (!v.isEmpty()) return v.startsWith("zh");
    }
    return false;
}

void print(FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    std::fflush(to);
}

// The toolkit's options (QGuiApplication, QApplication and the X11 platform's), written with one
// dash or two; those of kWithValue take the next argument, or "=value" in the same one.
const char* const kWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "session", "style", "stylesheet", "display", "name",
    "visual", "qmljsdebugger"};
const char* const kFlags[] = {"reverse", "widgetcount", "testability", "sync", "nograb", "dograb", "cmap"};

// The option's name without its dashes and any "=value", or empty when `a` is no option.
QString optionName(const QString& a) {
    if (a.size() < 2 || a[0] != QLatin1Char('-') || a == QLatin1String("--")) return {};
    QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype eq = name.indexOf(QLatin1Char('='));
    return eq >= 0 ? name.left(eq) : name;
}

bool isOneOf(const QString& name, const auto& names) {
    for (const char* n : names)
        if (name == QLatin1String(n)) return true;
    return false;
}

}  // namespace

QStringList WithoutToolkitOptions(const QStringList& args) {
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--")) {
            rest << args.mid(i);
            break;
        }
        const QString name = optionName(a);
        if (isOneOf(name, kFlags) && !a.contains(QLatin1Char('='))) continue;
        if (isOneOf(name, kWithValue)) {
            if (!a.contains(QLatin1Char('='))) ++i;  // the value follows
            continue;
        }
        rest << a;
    }
    return rest;
}

bool NoDisplay(const QStringList& args) {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(var)) return false;
    for (const QString& a : args) {
        if (a == QLatin1String("--")) break;
        const QString name = optionName(a);
        if (name == QLatin1String("platform") || name == QLatin1String("display")) return false;
    }
    return true;
}

TCommandLine ParseCommandLine(const QStringList& args, const QString& workingDir) {
    TCommandLine cl;
    QStringList files;
    bool options = true;
    for (const QString& a : args) {
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && (a == QLatin1String("-h") || a == QLatin1String("--help"))) {
            if (cl.Action == TCommandLine::Run) cl.Action = TCommandLine::Help;
        } else if (options && (a == QLatin1String("-v") || a == QLatin1String("--version"))) {
            if (cl.Action == TCommandLine::Run) cl.Action = TCommandLine::Version;
        } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            cl.Action = TCommandLine::Error;
            cl.Message = chineseLocale() ? QStringLiteral("未知选项“%1”").arg(a)
                                         : QStringLiteral("unknown option '%1'").arg(a);
            return cl;
        } else if (!a.isEmpty()) {
            files << a;
        }
    }
    if (cl.Action != TCommandLine::Run) return cl;
    if (files.size() > 1) {
        // The window holds one picture; opening the first of several would hide that the others
        // were dropped.
        cl.Action = TCommandLine::Error;
        cl.Message = chineseLocale() ? QStringLiteral("一次只能打开一个文件")
                                     : QStringLiteral("only one file can be opened at a time");
        return cl;
    }
    if (files.isEmpty()) return cl;
    QString f = files.first();
    if (f.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(f);
        if (url.isLocalFile()) f = url.toLocalFile();
    }
    cl.File = QDir::cleanPath(QDir(workingDir).absoluteFilePath(f));
    return cl;
}

QString VersionText() { return QStringLiteral("Tessaro " TESSARO_VERSION); }

QString UsageText() {
    if (chineseLocale())
        return QStringLiteral(
            "用法：tessaro [文件]\n"
            "打开马赛克打码窗口；给出文件时在启动后立即打开它（Tessaro 能读取的任何图片格式）。\n"
            "\n"
            "选项：\n"
            "  -h, --help     显示本帮助并退出\n"
            "  -v, --version  显示版本并退出\n");
    return QStringLiteral(
        "Usage: tessaro [FILE]\n"
        "Opens the mosaic window; with FILE, opens that picture at start (any format Tessaro reads).\n"
        "\n"
        "Options:\n"
        "  -h, --help     show this help and exit\n"
        "  -v, --version  show the version and exit\n");
}

int PrintCommandLineResult(const TCommandLine& cl) {
    switch (cl.Action) {
    case TCommandLine::Help: print(stdout, UsageText()); return 0;
    case TCommandLine::Version: print(stdout, VersionText() + QLatin1Char('\n')); return 0;
    case TCommandLine::Error:
        print(stderr, QStringLiteral("tessaro: ") + cl.Message + QStringLiteral("\n\n") + UsageText());
        return 2;
    case TCommandLine::Run: break;
    }
    return 0;
}

int PrintNoDisplay() {
    print(stderr,
          chineseLocale()
              ? QStringLiteral("tessaro: 没有可以打开窗口的显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）\n")
              : QStringLiteral("tessaro: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                               "are not set)\n"));
    return 1;
}
