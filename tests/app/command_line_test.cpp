// `tessaro [FILE]`, --help and --version: the parsed command line, and the program itself.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "app/command_line.h"

namespace {

TEST(CommandLine, ArgumentsGiveTheActionAndTheFile) {
    qputenv("LANG", "C");
    struct Case {
        QStringList args;
        TCommandLine::TAction action;
        const char* file;  // expected absolute path, for Run
    } cases[] = {
        {{}, TCommandLine::Run, ""},
        {{"photo.jpg"}, TCommandLine::Run, "/home/u/photo.jpg"},
        {{"../pics/./a b.png"}, TCommandLine::Run, "/home/pics/a b.png"},
        {{"/tmp/x.tif"}, TCommandLine::Run, "/tmp/x.tif"},
        {{"file:///tmp/with%20space.png"}, TCommandLine::Run, "/tmp/with space.png"},
        {{"--", "-dash.png"}, TCommandLine::Run, "/home/u/-dash.png"},
        {{"-"}, TCommandLine::Run, "/home/u/-"},
        {{"--help"}, TCommandLine::Help, ""},
        {{"-h", "photo.jpg"}, TCommandLine::Help, ""},
        {{"--version"}, TCommandLine::Version, ""},
        {{"-v"}, TCommandLine::Version, ""},
        {{"--bogus"}, TCommandLine::Error, ""},
        {{"a.jpg", "b.jpg"}, TCommandLine::Error, ""},
        {{"--", "--help"}, TCommandLine::Run, "/home/u/--help"},
    };
    for (const Case& c : cases) {
        const TCommandLine cl = ParseCommandLine(c.args, "/home/u");
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(cl.Action, c.action) << what;
        EXPECT_EQ(cl.File.toStdString(), c.file) << what;
        EXPECT_EQ(cl.Message.isEmpty(), c.action != TCommandLine::Error) << what;
    }
}

TEST(CommandLine, TheToolkitsOptionsAreLeftToIt) {
    struct Case {
        QStringList args, ours;
    } cases[] = {
        {{"-platform", "offscreen", "a.png"}, {"a.png"}},
        {{"--platform", "xcb", "--bogus"}, {"--bogus"}},
        {{"-display", ":1", "-style=Fusion", "-reverse", "-v"}, {"-v"}},
        {{"-style", "Fusion", "-stylesheet", "x.qss", "-qwindowgeometry", "800x600+0+0", "b.jpg"}, {"b.jpg"}},
        {{"-platformtheme", "gtk3", "-session", "s1", "-name", "n", "-widgetcount"}, {}},
        {{"-qmljsdebugger=port:1234", "--help"}, {"--help"}},
        // Theirs only before "--"; a flag given a value is no flag of theirs.
        {{"--", "-platform", "x"}, {"--", "-platform", "x"}},
        {{"-reverse=1"}, {"-reverse=1"}},
        {{"-platformx"}, {"-platformx"}},
        {{"-"}, {"-"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutToolkitOptions(c.args), c.ours) << c.args.join(' ').toStdString();
}

TEST(CommandLine, NoDisplayUnlessOneIsNamed) {
    const char* vars[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QByteArray saved[3];
    for (int i = 0; i < 3; ++i) saved[i] = qgetenv(vars[i]);
    for (const char* v : vars) qunsetenv(v);
    EXPECT_TRUE(NoDisplay({}));
    EXPECT_TRUE(NoDisplay({"a.png", "--", "-display"}));
    EXPECT_FALSE(NoDisplay({"-platform", "offscreen"}));
    EXPECT_FALSE(NoDisplay({"--display=:3"}));
    for (const char* v : vars) {
        qputenv(v, "x");
        EXPECT_FALSE(NoDisplay({})) << v;
        qputenv(v, "");
        EXPECT_TRUE(NoDisplay({})) << v << " set but empty";
        qunsetenv(v);
    }
    for (int i = 0; i < 3; ++i)
        if (!saved[i].isNull()) qputenv(vars[i], saved[i]);
}

struct ProgramRun {
    int exitCode;
    QString out, err;
};

// Runs the built program with `args`, without any display: help and version must not need one.
// An empty `platform` leaves QT_QPA_PLATFORM unset, as on a machine without any display.
ProgramRun runTessaro(const QStringList& args, const QString& lang, const QString& platform = "xcb") {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.insert("LANG", lang);
    env.remove("QT_QPA_PLATFORM");
    if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TESSARO_BINARY_DIR "/app/tessaro"), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(CommandLine, TheProgramPrintsItsVersionAndUsage) {
    ProgramRun v = runTessaro({"--version"}, "C");
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out.toStdString(), "Tessaro 1.0.0.0\n");
    EXPECT_EQ(v.out.toStdString(), "Tessaro " TESSARO_VERSION "\n");

    ProgramRun h = runTessaro({"--help"}, "en_GB.UTF-8");
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_TRUE(h.out.startsWith("Usage: tessaro [FILE]\n")) << h.out.toStdString();
    EXPECT_TRUE(h.out.contains("--version")) << h.out.toStdString();

    ProgramRun zh = runTessaro({"-h"}, "zh_CN.UTF-8");
    EXPECT_EQ(zh.exitCode, 0);
    EXPECT_TRUE(zh.out.startsWith(QString::fromUtf8("用法：tessaro [文件]"))) << zh.out.toStdString();

    // Wrong arguments are only known once the toolkit took its own options.
    ProgramRun bad = runTessaro({"-platform", "offscreen", "--frobnicate"}, "C", "offscreen");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("unknown option '--frobnicate'")) << bad.err.toStdString();
    EXPECT_TRUE(bad.out.isEmpty());
    ProgramRun two = runTessaro({"a.png", "b.png"}, "C", "offscreen");
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_TRUE(two.err.contains("one file")) << two.err.toStdString();
}

// With no display at all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the command line is
// still answered, and a window that cannot open says so instead of the toolkit's abort.
TEST(CommandLine, WithoutAnyDisplayTheProgramAnswersAndSaysWhy) {
    struct Case {
        QStringList args;
        const char* lang;
        int exitCode;
        bool toOut;        // what is checked is on standard output, else on standard error
        const char* text;  // must be in it
    } cases[] = {
        {{"--bogus"}, "C", 2, false, "unknown option '--bogus'"},
        {{"--bogus"}, "en_US.UTF-8", 2, false, "Usage: tessaro [FILE]"},
        {{"-platform", "xcb", "-x"}, "zh_CN.UTF-8", 2, false, "用法：tessaro [文件]"},
        {{"a.png", "b.png"}, "C", 2, false, "Usage: tessaro [FILE]"},
        {{"--help"}, "C", 0, true, "Usage: tessaro [FILE]"},
        {{"--version"}, "C", 0, true, "Tessaro " TESSARO_VERSION "\n"},
        {{"-v"}, "zh_CN.UTF-8", 0, true, "Tessaro " TESSARO_VERSION "\n"},
        {{}, "C", 1, false, "no display"},
        {{"photo.png"}, "zh_CN.UTF-8", 1, false, "没有可以打开窗口的显示"},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString() + " " + c.lang;
        const ProgramRun r = runTessaro(c.args, c.lang, QString());
        EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE((c.toOut ? r.out : r.err).contains(QString::fromUtf8(c.text))) << what;
        EXPECT_TRUE((c.toOut ? r.err : r.out).isEmpty()) << what;
    }
}

}  // namespace
