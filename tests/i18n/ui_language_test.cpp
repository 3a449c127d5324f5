// Which language the window speaks for which locale variables.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "app/ui_language.h"

namespace {

struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    TUiLanguage expected;
};

TEST(UiLanguage, FirstSetVariableDecidesAndOnlyEnglishLocalesGetEnglish) {
    constexpr TUiLanguage en = TUiLanguage::English, zh = TUiLanguage::Chinese;
    const LocaleCase cases[] = {
        // nothing set, empty, C and POSIX: the window's own Chinese
        {nullptr, nullptr, nullptr, zh},
        {"", "", "", zh},
        {nullptr, nullptr, "C", zh},
        {nullptr, nullptr, "C.UTF-8", zh},
        {nullptr, nullptr, "POSIX", zh},
        // English locales, with and without codeset or modifier
        {nullptr, nullptr, "en_US.UTF-8", en},
        {nullptr, nullptr, "en_GB", en},
        {nullptr, nullptr, "en", en},
        {nullptr, nullptr, "en_IE@euro", en},
        // Chinese and other languages
        {nullptr, nullptr, "zh_CN.UTF-8", zh},
        {nullptr, nullptr, "zh_TW.UTF-8", zh},
        {nullptr, nullptr, "de_DE.UTF-8", zh},
        {nullptr, nullptr, "fr_FR", zh},
        // case matters, as it does to the C library
        {nullptr, nullptr, "EN_US", zh},
        // LC_ALL over LC_MESSAGES over LANG, whichever way they point
        {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", en},
        {"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", zh},
        {"C", "en_US.UTF-8", "en_US.UTF-8", zh},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", en},
        {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", zh},
        {nullptr, "POSIX", "en_US.UTF-8", zh},
        // an empty variable counts as unset: the next one decides
        {"", "en_GB.UTF-8", "zh_CN.UTF-8", en},
        {"", "", "en_US.UTF-8", en},
        {"", nullptr, "C", zh},
    };
    for (const LocaleCase& c : cases) {
        EXPECT_EQ(UiLanguageFor(c.lcAll, c.lcMessages, c.lang), c.expected)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

// Sets the locale variables for its lifetime and puts back what was there (set or not).
class LocaleEnvironment {
public:
    LocaleEnvironment() {
        for (int i = 0; i < 3; ++i) {
            was_[i] = qgetenv(kNames[i]);
            set_[i] = qEnvironmentVariableIsSet(kNames[i]);
        }
    }
    ~LocaleEnvironment() {
        for (int i = 0; i < 3; ++i) set_[i] ? (void)qputenv(kNames[i], was_[i]) : (void)qunsetenv(kNames[i]);
    }

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray was_[3];
    bool set_[3] = {};
};

TEST(UiLanguage, ReadsThisProcesssEnvironment) {
    LocaleEnvironment keep;
    qunsetenv("LC_ALL");
    qputenv("LC_MESSAGES", "");
    qputenv("LANG", "en_US.UTF-8");
    EXPECT_EQ(UiLanguageFromEnvironment(), TUiLanguage::English);
    qputenv("LC_ALL", "zh_CN.UTF-8");
    EXPECT_EQ(UiLanguageFromEnvironment(), TUiLanguage::Chinese);
    qunsetenv("LC_ALL");
    qunsetenv("LANG");
    EXPECT_EQ(UiLanguageFromEnvironment(), TUiLanguage::Chinese) << "nothing set";
}

}  // namespace
