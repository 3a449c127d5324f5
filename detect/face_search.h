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
// Lowest score of the model kept as a candidate, and the score from which a face is sure; a
// candidate in between is looked at again, alone and larger (kCheckFace px wide), and kept when
// the model is then sure of it.
constexpr float kMinScore = 0.5f;
constexpr float kSureScore = 0.75f;
constexpr double kCheckFace = 40;

// At most this many tiles are searched on one picture (about 20 ms each on one core): the full
// search of a picture up to about 2 MP; on larger pictures the first level is shrunk until the
// levels take at most 60 % of it, and the rest goes to turned copies, coarsest level first.
constexpr int kMaxTiles = 100;
constexpr int kTile = 256;
// Tiles overlap by more than the largest face a level is searched for (the next level, three
// times smaller, finds the larger ones), so every face lies whole in one tile.
constexpr int kOverlap = 48;

struct TLevel {
    int Width = 0, Height = 0;
    double Scale = 1;     // level pixels per picture pixel
    bool Turned = false;  // searched turned (kTurns) as well
};

// The pyramid for a picture of w × h: from the level scaled by `first` (at most 1) down to the
// first that fits in one tile.
std::vector<TLevel> Levels(int w, int h, double first);

// Tiles of a w × h copy turned by `degrees` (grown to hold the turned copy).
int TileCount(int w, int h, double degrees);

// The search of a w × h picture within kMaxTiles: the levels, which of them turned, and the
// smallest face looked for (picture pixels).
struct TPlan {
    std::vector<TLevel> Levels;
    double MinFace = kMinFace;
    int Tiles = 0;
};
TPlan Plan(int w, int h, int maxTiles = kMaxTiles);

// The size of a w × h copy turned by `degrees`.
void TurnedSize(int w, int h, double degrees, int& tw, int& th);

// Starts of the tiles of `tile` px that cover `length` px overlapping by at least `overlap`;
// the last tile ends at the edge (one tile at 0 when length <= tile).
std::vector<int> TileStarts(int length, int tile, int overlap);

struct TBox {
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, Score = 0;
    float Turn = 0;  // the turn of the copy it was seen in (degrees)
};

double IoU(const TBox& a, const TBox& b);

// One box per face: the boxes seen (in any order) grouped greedily from the most certain down
// by IoU > 0.3 or by one lying mostly within the other, each group's box the score-weighted
// mean of its boxes of about the same size, its score and turn the most certain one's. The result does not depend on the input order.
std::vector<TBox> Merge(std::vector<TBox> boxes, float minScore);

}  // namespace FaceSearch
