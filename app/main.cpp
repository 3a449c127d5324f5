// Entry point: the command line, the application object and the main window; everything else is
// in tessaro_app.
#include <QDir>
#include <QTimer>

#include "app/command_line.h"
#include "app/frm_zelkor.h"
#include "app/ui_language.h"

int main(int argc, char** argv) {
    // Help, version and a wrong argument need no display: the command line is read before the
    // toolkit connects to one, leaving it its own options (-platform, -display, ...).
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const TCommandLine cl = ParseCommandLine(WithoutToolkitOptions(args), QDir::currentPath());
    if (cl.Action != TCommandLine::Run) return PrintCommandLineResult(cl);
    // Without a display the toolkit would end the process with its own abort.
    if (NoDisplay(args)) return PrintNoDisplay();
    // The window's language, and the system locale the file dialogs' dates follow, before the
    // toolkit reads the locale.
    const TUiLanguage language = UiLanguageFromEnvironment();
    PrepareSystemLocale(language);
    // The toolkit scales the layout to the screen (logical pixels); the image view paints in
    // device pixels, so that at 100 % one picture pixel is one pixel of the screen.
    TZelkorApplication app(argc, argv);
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
