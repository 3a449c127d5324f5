// Entry point: the command line, the application object and the main window; everything else is
// in tessaro_app.
#include <QDir>
#include <QTimer>

#include "app/command_line.h"
#include "app/frm_zelkor.h"
#include "app/ui_language.h"

int main(int argc, char** argv) {
    // Help and version need no display: answer them before the toolkit connects to one.
    {
        QStringList args;
        for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
        if (WantsHelpOrVersion(args)) return PrintCommandLineResult(ParseCommandLine(args, QDir::currentPath()));
    }
    // The window's language, and the system locale the file dialogs' dates follow, before the
    // toolkit reads the locale.
    const TUiLanguage language = UiLanguageFromEnvironment();
    PrepareSystemLocale(language);
    // The toolkit scales the layout to the screen (logical pixels); the image view paints in
    // device pixels, so that at 100 % one picture pixel is one pixel of the screen.
    TZelkorApplication app(argc, argv);
    // The toolkit has taken its own options (-platform, -display, ...); the rest are ours.
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const TCommandLine cl = ParseCommandLine(args, QDir::currentPath());
    if (cl.Action != TCommandLine::Run) return PrintCommandLineResult(cl);
    // The window speaks English to an English locale, its own Chinese otherwise.
    InstallUiLanguage(language);

    TFrmZelkor FrmZelkor;
    FrmZelkor.show();
    // Once the window is on the screen, so that a message about a bad file appears over it.
    if (!cl.File.isEmpty()) QTimer::singleShot(0, &FrmZelkor, [&FrmZelkor, &cl] { FrmZelkor.OpenFileAtStart(cl.File); });
    // Start-up measurement (bench/startup.sh): quit once the view has been painted.
    if (qEnvironmentVariableIsSet("TESSARO_QUIT_AFTER_FIRST_PAINT"))
        TZelkorApplication::QuitAfterFirstPaint(FrmZelkor.IView->viewport());
    return app.exec();
}
