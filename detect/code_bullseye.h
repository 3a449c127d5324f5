// The bull's-eyes of Aztec and MaxiCode symbols, looked for in a grey picture. zxing-cpp reads
// an Aztec code only when its search starts inside the bull's-eye (it starts from the middle of
// what it is given) and a MaxiCode only from a view holding just the code; a view cut around
// each bull's-eye found here gives it that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TBullseye {
    double X = 0, Y = 0;  // centre, in pixels of the searched picture
    double Unit = 0;      // width of one ring, in pixels
    bool Maxi = false;    // MaxiCode (light centre, three dark rings) rather than Aztec (dark centre)
};

// Bull's-eyes in a width x height grey picture (rows `stride` bytes apart), searching every
// `rowStep`-th row and confirming each along its column; at most `most` of them, in the order
// they are met from the top. Rings narrower than 1.2 pixels are not looked for.
std::vector<TBullseye> FindBullseyes(const uint8_t* pixels, int width, int height, int stride, int rowStep,
                                     size_t most);
