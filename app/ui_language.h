// The window's language: English for a reader whose locale asks for English, the window's own
// Chinese otherwise, and the translators that make the window and the toolkit's dialogs speak it.
#pragma once

#include <QString>

enum class TUiLanguage { Chinese, English };

// The language for the locale variables as the C library reads them: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty decides; English when it starts with "en",
// Chinese for everything else (C, POSIX, zh_*, other languages, nothing set). nullptr is unset.
TUiLanguage UiLanguageFor(const char* lcAll, const char* lcMessages, const char* lang);
// The same for this process's environment.
TUiLanguage UiLanguageFromEnvironment();

// The system locale the toolkit's file dialogs take their dates from (they read it, not the
// default locale): zh_CN for Chinese whatever the environment says, the environment's for
// English. Call before anything asks for QLocale::system() (before the application object);
// the environment itself is left as it was, for the programs the window starts.
void PrepareSystemLocale(TUiLanguage language);

// Makes the running application speak `language`: the window's catalogue (English) or the
// toolkit's own Chinese texts (qtbase_zh_CN, and the few it lacks from the program's own
// tessaro_qt_zh_CN), the default locale for dates and sizes in the
// dialogs (zh_CN, or the English locale named by the environment), and the translator of the
// texts made below the window. Call once, after the application object exists; a second call
// replaces what the first installed.
void InstallUiLanguage(TUiLanguage language);
// The language InstallUiLanguage set; Chinese before any call.
TUiLanguage CurrentUiLanguage();
