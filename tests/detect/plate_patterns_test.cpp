// Licence plates found by pattern in recognised lines, as Tesseract reads them off plates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/plate_patterns.h"

namespace {

// A line split into words at spaces; character i (counted in characters, spaces included) has
// the box x = 10 i … 10 i + 10, y = 5 … 25, and every word `confidence`.
TOcrLine plateLine(const std::string& text) {
    TOcrLine line;
    TOcrWord word;
    word.Confidence = 90;
    int index = 0;
    for (size_t i = 0; i < text.size(); ++index) {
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
    }
    if (!word.Symbols.empty()) line.Words.push_back(word);
    return line;
}

TEST(PlatePatterns, FindsChineseEuropeanAndUsPlatesButNotWordsNumbersOrPrices) {
    struct Case {
        const char* line;
        const char* plate;  // nullptr: none
        int x1 = 0, x2 = 0;
    };
    const std::vector<Case> cases = {
        // China: ordinary, new-energy (six after the letter), the dot as OCR reads it, the
        // province misread or lost (the box then takes in one character's room to the left)
        {"京A·12345", "京A·12345", 0, 80},
        {"| 沪A·D12345 5", "沪A·D12345", 20, 110},
        {"粤 B.6K789", "粤B·6K789", 0, 90},
        {"| 吕 A`12345 1", "吕A·12345", 20, 110},
        {"=B‘6K789i", "B·6K789", -10, 80},
        {"苏E 0S123", "苏E·0S123", 0, 80},
        // Europe and the US: the whole line, in up to three groups, a letter and three digits
        {"B-MW 1234", "B-MW 1234", 0, 90},
        {"四 B-MW 1234)", "B-MW 1234", 20, 110},
        {"AB-123-CD", "AB-123-CD", 0, 90},
        {"上 AB-123-cp]", "AB-123-CP", 20, 110},
        {"7ABC123", "7ABC123", 0, 70},
        {"ABC-1234", "ABC-1234", 0, 80},
        // not plates
        {"EXIT 12", nullptr},
        {"Room 101 A", nullptr},
        {"HUALIAN SUPERMARKET", nullptr},
        {"010-6255 8866", nullptr},
        {"Coffee beans 250g", nullptr},
        {"合计 TOTAL 272.20", nullptr},
        {"VISA **** 6789", nullptr},
        {"A 1 2 3 4 5", nullptr},
        {"京A·12", nullptr},
        {"京a·12345", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<TFinding> found = PlatesInLine(plateLine(c.line));
        if (!c.plate) {
            EXPECT_TRUE(found.empty()) << found[0].Text;
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Kind, TFindKind::Plate);
        EXPECT_EQ(found[0].Text, c.plate);
        EXPECT_EQ(found[0].X1, c.x1);
        EXPECT_EQ(found[0].X2, c.x2);
        EXPECT_EQ(found[0].Y1, 5);
        EXPECT_EQ(found[0].Y2, 25);
    }
}

}  // namespace
