// Numbers worth hiding in recognised text: phone, ID and card numbers (runs of at least seven
// digits with the usual separators) and e-mail addresses. Pure functions over the characters and
// boxes that OCR gives, so they are tested without an OCR library.
#pragma once

#include <string>
#include <vector>

#include "detect/finding.h"

// One recognised character (UTF-8) and its box in picture pixels.
struct TOcrSymbol {
    std::string Utf8;
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};
struct TOcrWord {
    std::vector<TOcrSymbol> Symbols;
    double Confidence = 0;  // 0 … 100
};
// A line of words, left to right.
struct TOcrLine {
    std::vector<TOcrWord> Words;
};

// The text of a line: its words joined by single spaces.
std::string LineText(const TOcrLine& line);
// The numbers and e-mail addresses in a line, as findings of kind Number whose box covers the
// characters matched and whose text is the match with full-width forms folded to ASCII.
std::vector<TFinding> NumbersInLine(const TOcrLine& line);
