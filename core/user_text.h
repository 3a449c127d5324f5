// Texts for the user made below the window (why a file did not open or save, why a search
// failed). They are written in the window's Chinese and looked up, by context and source text, in
// the translator the window installs (SetUserTextTranslator); without one (tessaro-cli, the
// tests of the layers below the window) the source text is used as it is.
//
// UserText(context, text) is read by the translation catalogue's extractor like
// QCoreApplication::translate (lupdate -tr-function-alias translate+=UserText), so every text
// passed to it must be a literal. Numbers and names go in through %1 … %9 (UserTextArg).
#pragma once

#include <initializer_list>
#include <string>

using TUserTextTranslator = std::string (*)(const char* context, const char* source);

inline TUserTextTranslator& UserTextTranslatorSlot() {
    static TUserTextTranslator translator = nullptr;
    return translator;
}

// Installs `t` for every later UserText; nullptr goes back to the source texts.
inline void SetUserTextTranslator(TUserTextTranslator t) { UserTextTranslatorSlot() = t; }

inline std::string UserText(const char* context, const char* source) {
    const TUserTextTranslator t = UserTextTranslatorSlot();
    return t ? t(context, source) : std::string(source);
}

// `text` with %1, %2, … replaced by args[0], args[1], …; a marker without its argument stays.
inline std::string UserTextArg(const std::string& text, std::initializer_list<std::string> args) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            static_cast<size_t>(text[i + 1] - '1') < args.size()) {
            out += *(args.begin() + (text[i + 1] - '1'));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Marks a constant text for the catalogue where it is defined; the window translates it where it
// shows it (QCoreApplication::translate with the same context).
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif
