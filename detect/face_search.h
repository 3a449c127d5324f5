// The geometry of the face search, apart from the model: which copies of the picture are
// searched (a pyramid, some of it turned), how each is cut into tiles, and how the faces seen
// in overlapping tiles and copies become one box each.
#pragma once

#include <vector>

namespace FaceSearch {

// Smallest face looked for, in picture pixels.
constexpr int kMinFace = 20;
// Smallest face the model finds reliably in its 256 × 256 input (it sees 12 px faces, at lower
// scores); the first level of the pyramid shrinks the picture so that kMinFace becomes this.
constexpr double kModelMinFace = 13;
// Each level is this many times smaller than the one before; the model finds faces from
// kModelMinFace to well over kLevelStep times that.
constexpr double kLevelStep = 3;
// The turns searched (degrees, counter-clockwise): the model alone finds heads tilted up to
// about 15°, the turned copies those up to 30° and more.
constexpr double kTurns[] = {0, -25, 25};
// Lowest score of the model kept.
constexpr float kMinScore = 0.5f;

struct TLevel {
    int Width = 0, Height = 0;
    double Scale = 1;     // level pixels per picture pixel
    bool Turned = true;   // searched turned as well
};

// The pyramid for a picture of w × h: from the level where kMinFace px become kModelMinFace px
// (never larger than the picture) down to the first that fits in one tile.
std::vector<TLevel> Levels(int w, int h);

// Starts of the tiles of `tile` px that cover `length` px overlapping by at least `overlap`;
// the last tile ends at the edge (one tile at 0 when length <= tile).
std::vector<int> TileStarts(int length, int tile, int overlap);

struct TBox {
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, Score = 0;
};

double IoU(const TBox& a, const TBox& b);

// One box per face: the boxes seen (in any order) grouped greedily from the most certain down
// by IoU > 0.3 or by one lying mostly within the other, each group's box the score-weighted
// mean of its boxes, its score the highest. The result does not depend on the input order.
std::vector<TBox> Merge(std::vector<TBox> boxes, float minScore);

// The face (eyebrows to chin, cheek to cheek) for a box of the model.
TBox FaceBox(const TBox& model);

}  // namespace FaceSearch
