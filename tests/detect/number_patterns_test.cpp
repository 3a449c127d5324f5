// Numbers and e-mail addresses found by pattern in recognised lines, and the boxes they get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/number_patterns.h"

namespace {

// A line as OCR gives it: words split at spaces, every character 10 px wide on one row, the
// characters' x = 10 × their index in `text` counted in characters (spaces included).
TOcrLine lineOf(const std::string& text, double confidence = 90) {
    TOcrLine line;
    TOcrWord word;
    word.Confidence = confidence;
    int index = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::string ch = text.substr(i, n);
        i += n;
        if (ch == " ") {
            if (!word.Symbols.empty()) line.Words.push_back(word);
            word.Symbols.clear();
        } else {
            word.Symbols.push_back({ch, index * 10, 5, index * 10 + 10, 25});
        }
        ++index;
    }
    if (!word.Symbols.empty()) line.Words.push_back(word);
    return line;
}

struct Case {
    const char* line;
    std::vector<std::string> numbers;  // texts found, left to right
    int firstX1 = -1, firstX2 = -1;    // box of the first, when checked
};

TEST(NumberPatterns, FindsPhoneIdCardNumbersAndMailAddressesButNotDatesOrShortNumbers) {
    const std::vector<Case> cases = {
        {"电话:13800138000", {"13800138000"}, 30, 140},
        {"+86 139-1234-5678", {"+86 139-1234-5678"}, 0, 170},
        {"(021) 6234 5678", {"(021) 6234 5678"}, 0, 150},
        {"身份证 44030419851212361X", {"44030419851212361X"}, 40, 220},
        {"卡号 6222 0212 3456 7890 123", {"6222 0212 3456 7890 123"}, 30, 260},
        {"mail zhang.wei@example.com.", {"zhang.wei@example.com"}, 50, 260},
        {"finance@tessaro.cn 13912345678", {"finance@tessaro.cn", "13912345678"}, 0, 180},
        {"１３８００１３８０００", {"13800138000"}, 0, 110},
        {"13800138000 和 13900139000", {"13800138000", "13900139000"}, 0, 110},
        {"会议 2026-12-24 下午", {}},
        {"日期 2026-12-24 18:42 收银员 07", {}},
        {"2026.12.24 9:05", {}},
        {"日期 2026-12-24 1842", {}},
        {"26-12-24 18:42", {}},
        {"2026-12-24 13800138000", {"2026-12-24 13800138000"}},
        {"24/12/2026", {}},
        {"Room 101 at 3pm", {}},
        {"123456", {}},
        {"a@b", {}},
        {"user@host", {}},
        {"@example.com", {}},
        {"12 34 56 78", {"12 34 56 78"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<TFinding> found = NumbersInLine(lineOf(c.line));
        ASSERT_EQ(found.size(), c.numbers.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].Kind, TFindKind::Number);
            EXPECT_EQ(found[i].Text, c.numbers[i]);
            EXPECT_EQ(found[i].Y1, 5);
            EXPECT_EQ(found[i].Y2, 25);
        }
        if (c.firstX1 >= 0 && !found.empty()) {
            EXPECT_EQ(found[0].X1, c.firstX1);
            EXPECT_EQ(found[0].X2, c.firstX2);
        }
    }
}

TEST(NumberPatterns, LineTextJoinsWordsWithOneSpace) {
    EXPECT_EQ(LineText(lineOf("Send  me the   contract")), "Send me the contract");
    EXPECT_EQ(LineText(TOcrLine{}), "");
}

}  // namespace
