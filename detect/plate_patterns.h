// Licence plates in recognised text: the characters of a plate of China (province, letter, a
// separator dot, five or — new-energy — six letters and digits), and the shapes of European and
// US plates ("B-MW 1234", "AB-123-CD", "7ABC123", "ABC-1234"). Pure functions over what OCR
// gives, so they are tested without an OCR library.
#pragma once

#include <vector>

#include "detect/finding.h"
#include "detect/number_patterns.h"

// The plates in a line, as findings of kind Plate whose box covers the characters matched and
// whose text is the plate's characters as read (the separator as "·" for China, the others'
// separators kept).
std::vector<TFinding> PlatesInLine(const TOcrLine& line);
