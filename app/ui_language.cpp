#include "app/ui_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>
#include <cstring>

#include "core/user_text.h"

namespace {

const char* firstSet(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* v : {lcAll, lcMessages, lang})
        if (v && *v) return v;
    return nullptr;
}

TUiLanguage current = TUiLanguage::Chinese;
QTranslator* windowTranslator = nullptr;
QTranslator* toolkitTranslator = nullptr;
QTranslator* toolkitExtraTranslator = nullptr;

std::string translateUserText(const char* context, const char* source) {
    return QCoreApplication::translate(context, source).toStdString();
}

void removeTranslator(QTranslator*& t) {
    if (!t) return;
    QCoreApplication::removeTranslator(t);
    delete t;
    t = nullptr;
}

}  // namespace

TUiLanguage UiLanguageFor(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* v = firstSet(lcAll, lcMessages, lang);
    return v && std::strncmp(v, "en", 2) == 0 ? TUiLanguage::English : TUiLanguage::Chinese;
}

TUiLanguage UiLanguageFromEnvironment() {
    return UiLanguageFor(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

void PrepareSystemLocale(TUiLanguage language) {
    if (language != TUiLanguage::Chinese) return;
    // The toolkit reads the locale variables once, when the system locale is first asked for.
    const bool had = qEnvironmentVariableIsSet("LC_ALL");
    const QByteArray before = qgetenv("LC_ALL");
    qputenv("LC_ALL", "zh_CN.UTF-8");
    (void)QLocale::system();
    if (had)
        qputenv("LC_ALL", before);
    else
        qunsetenv("LC_ALL");
}

void InstallUiLanguage(TUiLanguage language) {
    removeTranslator(windowTranslator);
    removeTranslator(toolkitTranslator);
    removeTranslator(toolkitExtraTranslator);
    current = language;
    if (language == TUiLanguage::English) {
        // The catalogue is built into the program (no path of a checkout or an installation).
        windowTranslator = new QTranslator(QCoreApplication::instance());
        if (windowTranslator->load(QStringLiteral(":/tessaro/translations/tessaro_en.qm")))
            QCoreApplication::installTranslator(windowTranslator);
        else
            removeTranslator(windowTranslator);
        // The reader's own English locale (en_GB dates stay British); a bare "en" is en_US.
        const char* v = firstSet(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
        QLocale locale(QString::fromLatin1(v ? v : "en_US").section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0));
        if (locale.language() != QLocale::English) locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QLocale::setDefault(locale);
    } else {
        // The toolkit's dialogs (file types, buttons, questions) in Chinese as well, when the
        // toolkit's translations are installed.
        toolkitTranslator = new QTranslator(QCoreApplication::instance());
        if (toolkitTranslator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(toolkitTranslator);
        else
            removeTranslator(toolkitTranslator);
        // What that catalogue lacks (a folder's type in the file dialogs), installed later so that
        // it is asked first.
        toolkitExtraTranslator = new QTranslator(QCoreApplication::instance());
        if (toolkitExtraTranslator->load(QStringLiteral(":/tessaro/translations/tessaro_qt_zh_CN.qm")))
            QCoreApplication::installTranslator(toolkitExtraTranslator);
        else
            removeTranslator(toolkitExtraTranslator);
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    }
    SetUserTextTranslator(&translateUserText);
    // The file dialogs leave the toolkit's translations to the language chosen here.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->setProperty("TessaroUiLanguage", language == TUiLanguage::English ? "en" : "zh");
}

TUiLanguage CurrentUiLanguage() { return current; }
