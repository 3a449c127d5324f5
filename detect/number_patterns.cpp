#include "detect/number_patterns.h"

#include <algorithm>
#include <cctype>

namespace {

// One character of a line: ASCII after folding (0 for anything else), and its box index.
struct Ch {
    char c = 0;
    int symbol = -1;  // index into the line's flat symbol list; -1 for the space between words
};

// Full-width ASCII (U+FF01 … U+FF5E) and the ideographic space fold to ASCII; other multi-byte
// characters stay non-ASCII (0).
char fold(const std::string& u) {
    if (u.size() == 1) return u[0];
    if (u.size() == 3) {
        const unsigned char a = u[0], b = u[1], c = u[2];
        if (a == 0xE3 && b == 0x80 && c == 0x80) return ' ';
        if (a == 0xEF && (b == 0xBC || b == 0xBD)) {
            const int cp = ((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F);
            if (cp >= 0xFF01 && cp <= 0xFF5E) return static_cast<char>(cp - 0xFEE0);
        }
        // Dashes OCR likes to read: en dash, em dash, minus sign.
        if (a == 0xE2 && b == 0x80 && (c == 0x93 || c == 0x94)) return '-';
        if (a == 0xE2 && b == 0x88 && c == 0x92) return '-';
    }
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')' || c == '/'; }
bool isLocalChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool isDomainChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; }

// Dates (2026-12-24, 2026.12.24, 24/12/2026) are runs of digits too, but nothing to hide.
bool looksLikeDate(const std::string& s) {
    std::vector<int> groups;
    int n = 0;
    char sep = 0;
    for (char c : s) {
        if (isDigit(c)) {
            ++n;
        } else {
            if (sep && c != sep) return false;
            sep = c;
            groups.push_back(n);
            n = 0;
        }
    }
    groups.push_back(n);
    if (groups.size() != 3 || (sep != '-' && sep != '.' && sep != '/')) return false;
    // Year first or last; a two-digit year only first (OCR loses the "20" of "2026-12-24").
    return (groups[0] == 4 && groups[1] <= 2 && groups[2] <= 2) || (groups[2] == 4 && groups[0] <= 2 && groups[1] <= 2) ||
           (groups[0] == 2 && groups[1] <= 2 && groups[2] <= 2);
}

}  // namespace

std::string LineText(const TOcrLine& line) {
    std::string s;
    for (const TOcrWord& w : line.Words) {
        if (!s.empty()) s += ' ';
        for (const TOcrSymbol& c : w.Symbols) s += c.Utf8;
    }
    return s;
}

std::vector<TFinding> NumbersInLine(const TOcrLine& line) {
    std::vector<const TOcrSymbol*> symbols;
    std::vector<Ch> chars;
    for (const TOcrWord& w : line.Words) {
        if (!chars.empty()) chars.push_back({' ', -1});
        for (const TOcrSymbol& s : w.Symbols) {
            chars.push_back({fold(s.Utf8), static_cast<int>(symbols.size())});
            symbols.push_back(&s);
        }
    }
    std::vector<TFinding> out;
    auto emit = [&](size_t a, size_t b) {  // chars a … b-1
        TFinding f;
        f.Kind = TFindKind::Number;
        bool any = false;
        for (size_t i = a; i < b; ++i) {
            if (chars[i].symbol < 0) {
                f.Text += ' ';
                continue;
            }
            const TOcrSymbol& s = *symbols[chars[i].symbol];
            f.Text += chars[i].c;
            if (!any) {
                f.X1 = s.X1, f.Y1 = s.Y1, f.X2 = s.X2, f.Y2 = s.Y2;
                any = true;
            } else {
                f.X1 = std::min(f.X1, s.X1), f.Y1 = std::min(f.Y1, s.Y1);
                f.X2 = std::max(f.X2, s.X2), f.Y2 = std::max(f.Y2, s.Y2);
            }
        }
        if (any) out.push_back(std::move(f));
    };

    std::vector<bool> used(chars.size(), false);
    // E-mail addresses first: their digits must not also start a number.
    for (size_t at = 0; at < chars.size(); ++at) {
        if (chars[at].c != '@') continue;
        size_t a = at, b = at + 1;
        while (a > 0 && isLocalChar(chars[a - 1].c)) --a;
        while (b < chars.size() && isDomainChar(chars[b].c)) ++b;
        while (b > at + 1 && (chars[b - 1].c == '.' || chars[b - 1].c == '-')) --b;
        while (a < at && chars[a].c == '.') ++a;
        // A domain needs a dot followed by a top-level name of two letters or more.
        size_t dot = b;
        for (size_t i = at + 1; i < b; ++i)
            if (chars[i].c == '.') dot = i;
        bool tld = dot + 2 < b + 1 && b - dot - 1 >= 2;
        for (size_t i = dot + 1; tld && i < b; ++i) tld = std::isalpha(static_cast<unsigned char>(chars[i].c)) != 0;
        if (a == at || dot == b || dot == at + 1 || !tld) continue;
        emit(a, b);
        std::fill(used.begin() + a, used.begin() + b, true);
    }
    // Runs of digits and separators with at least seven digits; a trailing X ends an ID number.
    for (size_t i = 0; i < chars.size();) {
        const bool starts = !used[i] && (isDigit(chars[i].c) || ((chars[i].c == '+' || chars[i].c == '(') &&
                                                                 i + 1 < chars.size() && isDigit(chars[i + 1].c)));
        if (!starts) {
            ++i;
            continue;
        }
        size_t a = i, end = i, digits = 0;
        size_t j = i;
        if (!isDigit(chars[j].c)) ++j;
        while (j < chars.size() && !used[j]) {
            const char c = chars[j].c;
            if (isDigit(c)) {
                ++digits;
                end = ++j;
            } else if (isSeparator(c)) {
                // At most two separators in a row, and the run goes on only with a digit.
                size_t k = j;
                while (k < chars.size() && k < j + 2 && isSeparator(chars[k].c)) ++k;
                if (k < chars.size() && !used[k] && (isDigit(chars[k].c) || (chars[k].c == '(' && k + 1 < chars.size() && isDigit(chars[k + 1].c)))) {
                    j = k;
                    if (!isDigit(chars[j].c)) ++j;
                } else {
                    break;
                }
            } else {
                break;
            }
        }
        if (end < chars.size() && (chars[end].c == 'X' || chars[end].c == 'x') && digits == 17) ++end;
        std::string text;
        for (size_t k = a; k < end; ++k) text += chars[k].c ? chars[k].c : '?';
        // A date and the hour of a time after it ("2026-12-24 18:42") are no number either.
        // (OCR may lose the colon: "2026-12-24 1842".)
        bool dated = looksLikeDate(text);
        if (const size_t space = text.rfind(' '); !dated && space != std::string::npos) {
            const size_t tail = text.size() - space - 1;
            const bool hour = tail <= 2 && end < chars.size() && chars[end].c == ':';
            dated = (hour || tail <= 4) && looksLikeDate(text.substr(0, space));
        }
        if (digits >= 7 && !dated) emit(a, end);
        i = std::max(end, i + 1);
    }
    std::sort(out.begin(), out.end(), [](const TFinding& p, const TFinding& q) { return p.X1 < q.X1; });
    return out;
}
