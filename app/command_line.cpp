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

}  // namespace

bool WantsHelpOrVersion(const QStringList& args) {
    for (const QString& a : args) {
        if (a == QLatin1String("--")) return false;
        if (a == QLatin1String("-h") || a == QLatin1String("--help") || a == QLatin1String("-v") ||
            a == QLatin1String("--version"))
            return true;
    }
    return false;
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

QString VersionText() { return QStringLiteral("Tessaro 1.0.0.0"); }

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
        print(stderr, QStringLiteral("tessaro: ") + cl.Message + QLatin1Char('\n') +
                          (chineseLocale() ? QStringLiteral("用法见 tessaro --help\n")
                                           : QStringLiteral("Try 'tessaro --help'.\n")));
        return 2;
    case TCommandLine::Run: break;
    }
    return 0;
}
