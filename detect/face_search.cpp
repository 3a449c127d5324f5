#include "detect/face_search.h"

#include <algorithm>
#include <cmath>

namespace FaceSearch {

std::vector<TLevel> Levels(int w, int h, double first) {
    std::vector<TLevel> out;
    if (w <= 0 || h <= 0) return out;
    double s = std::min(1.0, first);
    for (;;) {
        TLevel l;
        l.Width = std::max(1, static_cast<int>(std::lround(w * s)));
        l.Height = std::max(1, static_cast<int>(std::lround(h * s)));
        l.Scale = s;
        out.push_back(l);
        if (std::max(l.Width, l.Height) <= 256) break;
        const double next = s / kLevelStep, fit = 256.0 / std::max(w, h);
        s = std::max(next, fit);
    }
    return out;
}

void TurnedSize(int w, int h, double degrees, int& tw, int& th) {
    const double a = degrees * 3.14159265358979323846 / 180, c = std::abs(std::cos(a)), n = std::abs(std::sin(a));
    tw = degrees == 0 ? w : static_cast<int>(std::ceil(w * c + h * n));
    th = degrees == 0 ? h : static_cast<int>(std::ceil(w * n + h * c));
}

int TileCount(int w, int h, double degrees) {
    int tw = 0, th = 0;
    TurnedSize(w, h, degrees, tw, th);
    return static_cast<int>(TileStarts(tw, kTile, kOverlap).size() * TileStarts(th, kTile, kOverlap).size());
}

TPlan Plan(int w, int h, int maxTiles) {
    TPlan plan;
    if (w <= 0 || h <= 0) return plan;
    double first = std::min(1.0, kModelMinFace / kMinFace);
    auto tilesOf = [&](const std::vector<TLevel>& levels) {
        int n = 0;
        for (const TLevel& l : levels) n += TileCount(l.Width, l.Height, 0);
        return n;
    };
    plan.Levels = Levels(w, h, first);
    while (tilesOf(plan.Levels) > maxTiles * 0.6 && plan.Levels.size() > 1) {
        first *= 0.9;
        plan.Levels = Levels(w, h, first);
    }
    plan.Tiles = tilesOf(plan.Levels);
    plan.MinFace = kModelMinFace / plan.Levels.front().Scale;
    for (size_t i = plan.Levels.size(); i-- > 0;) {
        TLevel& l = plan.Levels[i];
        int more = 0;
        for (double t : kTurns)
            if (t != 0) more += TileCount(l.Width, l.Height, t);
        if (plan.Tiles + more > maxTiles) break;
        l.Turned = true;
        plan.Tiles += more;
    }
    return plan;
}

std::vector<int> TileStarts(int length, int tile, int overlap) {
    std::vector<int> out;
    if (length <= tile) return {0};
    const int stride = std::max(1, tile - overlap);
    const int n = (length - tile + stride - 1) / stride + 1;  // tiles needed
    for (int i = 0; i < n; ++i)  // spread evenly, the last one at the edge
        out.push_back(static_cast<int>(static_cast<int64_t>(length - tile) * i / std::max(1, n - 1)));
    return out;
}

double IoU(const TBox& a, const TBox& b) {
    const double w = std::min(a.X2, b.X2) - std::max(a.X1, b.X1), h = std::min(a.Y2, b.Y2) - std::max(a.Y1, b.Y1);
    if (w <= 0 || h <= 0) return 0;
    const double i = w * h;
    return i / ((a.X2 - a.X1) * double(a.Y2 - a.Y1) + (b.X2 - b.X1) * double(b.Y2 - b.Y1) - i);
}

namespace {

// Share of the smaller box that lies within the larger.
double within(const TBox& a, const TBox& b) {
    const double w = std::min(a.X2, b.X2) - std::max(a.X1, b.X1), h = std::min(a.Y2, b.Y2) - std::max(a.Y1, b.Y1);
    if (w <= 0 || h <= 0) return 0;
    const double small = std::min((a.X2 - a.X1) * double(a.Y2 - a.Y1), (b.X2 - b.X1) * double(b.Y2 - b.Y1));
    return small > 0 ? w * h / small : 0;
}

}  // namespace

std::vector<TBox> Merge(std::vector<TBox> boxes, float minScore) {
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [&](const TBox& b) { return !(b.Score >= minScore) || !(b.X2 > b.X1) || !(b.Y2 > b.Y1); }),
                boxes.end());
    // A total order, so that equal scores group the same way whatever order they came in.
    std::sort(boxes.begin(), boxes.end(), [](const TBox& a, const TBox& b) {
        if (a.Score != b.Score) return a.Score > b.Score;
        if (a.Y1 != b.Y1) return a.Y1 < b.Y1;
        if (a.X1 != b.X1) return a.X1 < b.X1;
        if (a.X2 != b.X2) return a.X2 < b.X2;
        return a.Y2 < b.Y2;
    });
    std::vector<bool> used(boxes.size(), false);
    std::vector<TBox> out;
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (used[i]) continue;
        double sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0, sw = 0;
        for (size_t j = i; j < boxes.size(); ++j) {
            if (used[j] || (j != i && IoU(boxes[i], boxes[j]) <= 0.3 && within(boxes[i], boxes[j]) < 0.7)) continue;
            used[j] = true;
            const TBox& b = boxes[j];
            // Only boxes of about the same size shape the mean; a box far smaller or larger
            // (a part of the face, or the face with its surroundings) is only absorbed.
            const double ratio = (b.X2 - b.X1) / double(boxes[i].X2 - boxes[i].X1);
            if (ratio < 0.7 || ratio > 1.4) continue;
            sx1 += b.Score * b.X1, sy1 += b.Score * b.Y1, sx2 += b.Score * b.X2, sy2 += b.Score * b.Y2, sw += b.Score;
        }
        out.push_back({static_cast<float>(sx1 / sw), static_cast<float>(sy1 / sw), static_cast<float>(sx2 / sw),
                       static_cast<float>(sy2 / sw), boxes[i].Score, boxes[i].Turn});
    }
    return out;
}

}  // namespace FaceSearch
