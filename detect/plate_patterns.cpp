#include "detect/plate_patterns.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// ASCII letter or digit of a character, full-width forms folded; 0 for anything else. Plates have
// capitals only: the lower-case letters that look like their capitals (c, o, p, s, u, v, w, x, z:
// OCR picks either when it sees one alone) are read as those; the others stay lower-case, and no
// plate pattern takes them.
char plateChar(const std::string& u) {
    char c = 0;
    if (u.size() == 1) c = u[0];
    else if (u.size() == 3 && static_cast<unsigned char>(u[0]) == 0xEF) {
        const unsigned char b = u[1], d = u[2];
        const int cp = ((0xEF & 0x0F) << 12) | ((b & 0x3F) << 6) | (d & 0x3F);
        if (cp >= 0xFF01 && cp <= 0xFF5E) c = static_cast<char>(cp - 0xFEE0);
    }
    if (c && std::strchr("copsuvwxz", c)) c = static_cast<char>(c - 'a' + 'A');
    return std::isalnum(static_cast<unsigned char>(c)) ? c : 0;
}

bool isUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The dot between a Chinese plate's letter and its number, as OCR reads it.
bool isPlateDot(const std::string& u) {
    return u == "·" || u == "‘" || u == "’" || u == "°" || u == "*" || u == "." || u == "-" || u == "•" || u == "," || u == "、" || u == "。" || u == "・" || u == "'" ||
           u == "`" || u == ":" || u == "∙";
}

// A Chinese character (the province's, misread as another one happens often).
bool isHan(const std::string& u) {
    if (u.size() != 3) return false;
    const unsigned char a = u[0], b = u[1], c = u[2];
    const int cp = ((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F);
    return (a & 0xF0) == 0xE0 && cp >= 0x4E00 && cp <= 0x9FFF;
}

bool isSeparator(const std::string& u) { return u == "-" || u == "–" || u == "—" || u == "." || u == "·" || u == "•"; }

struct Sym {
    const TOcrSymbol* s;
    bool wordStart;
};

TFinding boxOf(const std::vector<Sym>& syms, size_t a, size_t b) {
    TFinding f;
    f.Kind = TFindKind::Plate;
    f.X1 = f.Y1 = 1 << 30;
    f.X2 = f.Y2 = -(1 << 30);
    for (size_t i = a; i < b; ++i) {
        const TOcrSymbol& s = *syms[i].s;
        f.X1 = std::min(f.X1, s.X1), f.Y1 = std::min(f.Y1, s.Y1);
        f.X2 = std::max(f.X2, s.X2), f.Y2 = std::max(f.Y2, s.Y2);
    }
    return f;
}

}  // namespace

std::vector<TFinding> PlatesInLine(const TOcrLine& line) {
    std::vector<Sym> syms;
    for (const TOcrWord& w : line.Words)
        for (size_t i = 0; i < w.Symbols.size(); ++i) syms.push_back({&w.Symbols[i], i == 0});
    std::vector<TFinding> out;
    std::vector<bool> used(syms.size(), false);

    // China: province, letter, the dot (or a gap), then five or six letters and digits. OCR
    // misreads the province's character often (沪 as 污, 京 as 吕) or not at all: another
    // Chinese character stands for it, and with none the dot must be there and the box takes in
    // the room of one character to the left.
    for (size_t i = 0; i + 6 <= syms.size(); ++i) {
        const char letter = plateChar(syms[i].s->Utf8);
        if (!(letter >= 'A' && letter <= 'Z') || used[i]) continue;
        const bool province = i > 0 && isHan(syms[i - 1].s->Utf8) && !used[i - 1];
        size_t j = i + 1;
        const bool dot = j < syms.size() && isPlateDot(syms[j].s->Utf8);
        if (dot) ++j;
        if (!province && !dot) continue;
        size_t k = j;
        std::string rest;
        // The number is one word (a European plate's groups are not: "B-MW 1234").
        while (k < syms.size() && rest.size() < 6 && (k == j || !syms[k].wordStart)) {
            const char c = plateChar(syms[k].s->Utf8);
            if (!isUpperOrDigit(c)) break;
            rest += c;
            ++k;
        }
        if (rest.size() < 5 || (k < syms.size() && !syms[k].wordStart && plateChar(syms[k].s->Utf8) &&
                                std::isdigit(static_cast<unsigned char>(plateChar(syms[k].s->Utf8)))))
            continue;
        const int digits = static_cast<int>(std::count_if(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }));
        if (digits < 3) continue;
        const size_t first = province ? i - 1 : i;
        TFinding f = boxOf(syms, first, k);
        std::string name = province ? syms[i - 1].s->Utf8 : "";
        if (!province) f.X1 -= std::max(1, f.Y2 - f.Y1);  // the unread province's character
        f.Text = name + std::string(1, letter) + "·" + rest;
        out.push_back(f);
        std::fill(used.begin() + first, used.begin() + k, true);
        i = k - 1;
    }

    // Europe and the US: the line's run of capitals and digits in at most three groups (split by
    // spaces or dashes), five to eight of them in all, with a letter and at least three digits;
    // nothing else of letters or digits may stand beside it in the line, so that words and
    // numbers of ordinary text ("EXIT 12", "ROOM 101 A") are not taken for plates.
    size_t a = 0;
    while (a < syms.size() && (used[a] || !plateChar(syms[a].s->Utf8))) ++a;
    size_t b = syms.size();
    while (b > a && (used[b - 1] || !plateChar(syms[b - 1].s->Utf8))) --b;
    if (a < b && std::none_of(used.begin() + a, used.begin() + b, [](bool u) { return u; })) {
        std::string text;
        int letters = 0, digits = 0, groups = 1;
        bool ok = true, separated = false;
        for (size_t i = a; i < b && ok; ++i) {
            const std::string& u = syms[i].s->Utf8;
            if (isSeparator(u)) {
                separated = true;
                continue;
            }
            const char c = plateChar(u);
            if (!c) ok = false;
            if (i > a && (separated || syms[i].wordStart)) {
                ++groups;
                text += separated ? '-' : ' ';
            }
            separated = false;
            if (c >= 'A' && c <= 'Z') ++letters;
            else if (c >= '0' && c <= '9') ++digits;
            else ok = false;
            text += c;
        }
        const int n = letters + digits;
        if (ok && groups <= 3 && n >= 5 && n <= 8 && letters >= 1 && digits >= 3) {
            TFinding f = boxOf(syms, a, b);
            f.Text = text;
            out.push_back(f);
        }
    }
    return out;
}
