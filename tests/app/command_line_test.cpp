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
        EXPECT_EQ(WantsHelpOrVersion(c.args), c.action == TCommandLine::Help || c.action == TCommandLine::Version)
            << what;
    }
}

struct ProgramRun {
    int exitCode;
    QString out, err;
};

// Runs the built program with `args`, without any display: help and version must not need one.
ProgramRun runTessaro(const QStringList& args, const QString& lang, const QString& platform = "xcb") {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.insert("LANG", lang);
    env.insert("QT_QPA_PLATFORM", platform);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TESSARO_BINARY_DIR "/app/tessaro"), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(CommandLine, TheProgramPrintsItsVersionAndUsage) {
    ProgramRun v = runTessaro({"--version"}, "C");
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out.toStdString(), "Tessaro 1.0.0.0\n");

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

}  // namespace
