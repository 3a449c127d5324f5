// Places in a grey picture that look like a line of letters: dense runs of strong edges,
// closed along the line, as connected regions of line-like shape. A pure function, so the OCR
// finder can read each place on its own where the page layout of a busy photo hides it.
#pragma once

#include <vector>

#include "detect/finding.h"

struct TLineCandidate {
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // picture pixels, right and bottom exclusive
    int LineHeight = 0;                  // height of the letters, levelled
    double Degrees = 0;                  // slant, clockwise on screen (down to the right)
};

// At most `limit` candidates, largest first.
std::vector<TLineCandidate> LineCandidates(const TGreyPicture& picture, size_t limit = 400);
