#include "detect/line_candidates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "detect/detect.h"

namespace {

// Candidates are looked for on a small pyramid: the first level a copy of at most this size,
// each next one half as wide and high, so that every level looks for letters of 5 to about 40 of
// its own pixels and the joining gaps below grow with the letters (8 to 300 px and more in the
// picture). A candidate is taken from the finest level where it is whole.
constexpr int64_t kSearchPixels = 4'000'000;
constexpr int kMaxLevelLetter = 40;
constexpr int kMinLevelSide = 48;
// Edge strength (max - min in 3 × 3) that letters reach against their ground and photo
// shading mostly does not.
constexpr int kEdge = 60;
// Letters of a line are joined over gaps of this many pixels (of the reduced copy).
constexpr int kJoin = 7;

std::vector<uint8_t> edges(const TGreyPicture& p) {
    const int w = p.Width, h = p.Height;
    std::vector<uint8_t> hi(static_cast<size_t>(w) * h), lo(hi.size()), out(hi.size(), 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = p.Row(y);
        uint8_t* a = hi.data() + static_cast<size_t>(y) * w;
        uint8_t* b = lo.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int l = std::max(0, x - 1), rr = std::min(w - 1, x + 1);
            a[x] = std::max({r[l], r[x], r[rr]});
            b[x] = std::min({r[l], r[x], r[rr]});
        }
    }
    for (int y = 1; y + 1 < h; ++y) {
        const size_t o = static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int mx = std::max({hi[o - w + x], hi[o + x], hi[o + w + x]});
            const int mn = std::min({lo[o - w + x], lo[o + x], lo[o + w + x]});
            out[o + x] = mx - mn >= kEdge;
        }
    }
    return out;
}

// Joins edge pixels along rows over short gaps (a closing by a horizontal segment).
void joinRows(std::vector<uint8_t>& m, int w, int h) {
    for (int y = 0; y < h; ++y) {
        uint8_t* r = m.data() + static_cast<size_t>(y) * w;
        int last = -1;
        for (int x = 0; x < w; ++x) {
            if (!r[x]) continue;
            if (last >= 0 && x - last > 1 && x - last <= kJoin)
                std::fill(r + last + 1, r + x, 1);
            last = x;
        }
    }
}


// A line in a frame (a plate, a sign, a label) is one region with its frame, and the letters'
// height is then that of the frame. The rows of the region `r` crossed by many strokes are the
// letters: when they are clearly fewer than the region's, they are a candidate of their own.
template <typename Region>
void letterBand(const Region& r, const std::vector<uint8_t>& raw, int w, double scale, int maxLetter,
                const TGreyPicture& picture, std::vector<TLineCandidate>& out) {
    const int bw = r.x2 - r.x1, bh = r.y2 - r.y1;
    std::vector<int> strokes(bh, 0);
    int most = 0;
    for (int y = r.y1; y < r.y2; ++y) {
        const uint8_t* e = raw.data() + static_cast<size_t>(y) * w;
        int n = 0;
        for (int x = r.x1 + 1; x < r.x2; ++x) n += e[x] != e[x - 1];
        strokes[y - r.y1] = n;
        most = std::max(most, n);
    }
    if (most < 8) return;
    // The run of rows (allowing one-row breaks) with the most strokes in all.
    int bestA = 0, bestB = 0, a = -1, gap = 0;
    int64_t bestSum = 0, sum = 0;
    for (int y = 0; y <= bh; ++y) {
        const bool dense = y < bh && strokes[y] * 2 >= most;
        if (dense) {
            if (a < 0) a = y, sum = 0;
            sum += strokes[y];
            gap = 0;
            if (sum > bestSum) bestSum = sum, bestA = a, bestB = y + 1;
        } else if (a >= 0 && ++gap > 1) {
            a = -1;
        }
    }
    const int band = bestB - bestA;
    if (band < 5 || band > maxLetter || band > 0.8 * bh || bw < 2 * band) return;
    int bx1 = r.x2, bx2 = r.x1;
    for (int y = r.y1 + bestA; y < r.y1 + bestB; ++y) {
        const uint8_t* e = raw.data() + static_cast<size_t>(y) * w;
        for (int x = r.x1; x < r.x2; ++x)
            if (e[x]) bx1 = std::min(bx1, x), bx2 = std::max(bx2, x + 1);
    }
    if (bx2 - bx1 < 2 * band) return;
    TLineCandidate b;
    b.X1 = static_cast<int>(bx1 * scale);
    b.Y1 = static_cast<int>((r.y1 + bestA) * scale);
    b.X2 = std::min(picture.Width, static_cast<int>(std::ceil(bx2 * scale)));
    b.Y2 = std::min(picture.Height, static_cast<int>(std::ceil((r.y1 + bestB) * scale)));
    b.LineHeight = static_cast<int>(band * scale);
    b.Degrees = 0;
    out.push_back(b);
}

// The candidates of one level `p`, whose pixels are `scale` picture pixels, with letters of at
// most `maxLetter` of its pixels.
void candidatesAt(const TGreyPicture& p, double scale, int maxLetter, const TGreyPicture& picture,
                  std::vector<TLineCandidate>& out) {
    const int w = p.Width, h = p.Height;
    std::vector<uint8_t> m = edges(p);
    const std::vector<uint8_t> raw = m;
    joinRows(m, w, h);

    // Connected regions (8-neighbours) with their pixel moments, for size, density and slant.
    std::vector<int> stack;
    struct Region {
        int x1, y1, x2, y2;
        int64_t n;
        double sx, sy, sxx, syy, sxy;
    };
    std::vector<Region> regions;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (m[static_cast<size_t>(y0) * w + x0] != 1) continue;
            Region r{x0, y0, x0 + 1, y0 + 1, 0, 0, 0, 0, 0, 0};
            stack.assign(1, y0 * w + x0);
            m[static_cast<size_t>(y0) * w + x0] = 2;
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                const int x = i % w, y = i / w;
                ++r.n;
                r.sx += x, r.sy += y, r.sxx += double(x) * x, r.syy += double(y) * y, r.sxy += double(x) * y;
                r.x1 = std::min(r.x1, x), r.y1 = std::min(r.y1, y);
                r.x2 = std::max(r.x2, x + 1), r.y2 = std::max(r.y2, y + 1);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        uint8_t& v = m[static_cast<size_t>(ny) * w + nx];
                        if (v == 1) {
                            v = 2;
                            stack.push_back(ny * w + nx);
                        }
                    }
            }
            regions.push_back(r);
        }

    // Letters and pieces of a line side by side, of about one height, become one region; the
    // moments simply add up. (Thin letters such as "1" leave gaps wider than the joining.)
    std::vector<int> parent(regions.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
    auto root = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<int> order;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        if (r.n >= 8 && r.y2 - r.y1 >= 4 && r.y2 - r.y1 <= 160) order.push_back(static_cast<int>(i));
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) { return regions[a].x1 < regions[b].x1; });
    for (size_t i = 0; i < order.size(); ++i) {
        const Region& a = regions[order[i]];
        const int ha = a.y2 - a.y1;
        for (size_t j = i + 1; j < order.size(); ++j) {
            const Region& b = regions[order[j]];
            const int hb = b.y2 - b.y1, hmax = std::max(ha, hb), hmin = std::min(ha, hb);
            if (b.x1 - a.x2 > 2 * hmax) {
                if (b.x1 - a.x2 > 2 * 160) break;
                continue;
            }
            const int overlap = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
            if (overlap < hmin / 2 || hmax > 3 * hmin) continue;
            if (b.x1 - a.x2 > hmax) continue;
            parent[root(order[j])] = root(order[i]);
        }
    }
    // The single regions stay candidates too: a group may have taken in edges of the ground.
    std::vector<Region> merged = regions;
    std::vector<int> slot(regions.size(), -1), members;
    for (int i : order) {
        const int g = root(i);
        if (slot[g] < 0) {
            slot[g] = static_cast<int>(merged.size());
            merged.push_back(regions[i]);
            members.push_back(1);
            continue;
        }
        ++members[slot[g] - regions.size()];
        Region& m = merged[slot[g]];
        const Region& r = regions[i];
        m.x1 = std::min(m.x1, r.x1), m.y1 = std::min(m.y1, r.y1), m.x2 = std::max(m.x2, r.x2), m.y2 = std::max(m.y2, r.y2);
        m.n += r.n, m.sx += r.sx, m.sy += r.sy, m.sxx += r.sxx, m.syy += r.syy, m.sxy += r.sxy;
    }

    for (size_t k = 0; k < merged.size(); ++k) {
        if (k >= regions.size() && members[k - regions.size()] < 2) continue;  // same as its one region
        const Region& r = merged[k];
        const int bw = r.x2 - r.x1, bh = r.y2 - r.y1;
        if (bw < 16 || bh < 5 || r.n < 40) continue;
        const double mx = r.sx / r.n, my = r.sy / r.n;
        const double cxx = r.sxx / r.n - mx * mx, cyy = r.syy / r.n - my * my, cxy = r.sxy / r.n - mx * my;
        const double angle = 0.5 * std::atan2(2 * cxy, cxx - cyy);  // principal axis, radians
        const double degrees = angle * 180 / M_PI;
        if (std::abs(degrees) < 3) letterBand(r, raw, w, scale, maxLetter, picture, out);
        if (std::abs(degrees) > 15) continue;  // lines of text photographed level or nearly so
        // The region's extent across its axis is the height of its letters.
        const double minor = std::sqrt(std::max(0.0, (cxx + cyy) / 2 - std::sqrt((cxx - cyy) * (cxx - cyy) / 4 + cxy * cxy)));
        const double major = std::sqrt(std::max(0.0, (cxx + cyy) / 2 + std::sqrt((cxx - cyy) * (cxx - cyy) / 4 + cxy * cxy)));
        const double lineHeight = minor * 3.46;  // a uniform band of height H has sigma H / sqrt(12)
        const double length = major * 3.46;
        if (lineHeight < 5 || lineHeight > 120 || length < 2 * lineHeight) continue;
        if (lineHeight > maxLetter) continue;  // the next level sees it whole
        // Dense along the band: letters joined into a run fill most of it.
        if (r.n < 0.4 * length * lineHeight) continue;
        TLineCandidate c;
        c.X1 = static_cast<int>(r.x1 * scale);
        c.Y1 = static_cast<int>(r.y1 * scale);
        c.X2 = std::min(picture.Width, static_cast<int>(std::ceil(r.x2 * scale)));
        c.Y2 = std::min(picture.Height, static_cast<int>(std::ceil(r.y2 * scale)));
        c.LineHeight = static_cast<int>(lineHeight * scale);
        c.Degrees = std::abs(degrees) < 1 ? 0 : degrees;
        out.push_back(c);
    }
}

// Halves a level: each pixel the mean of four.
TGreyPicture halved(const TGreyPicture& p) {
    TGreyPicture r;
    r.Width = p.Width / 2;
    r.Height = p.Height / 2;
    r.Pixels.resize(static_cast<size_t>(r.Width) * r.Height);
    for (int y = 0; y < r.Height; ++y) {
        const uint8_t* a = p.Row(2 * y);
        const uint8_t* b = p.Row(2 * y + 1);
        uint8_t* d = r.Pixels.data() + static_cast<size_t>(y) * r.Width;
        for (int x = 0; x < r.Width; ++x) d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
    }
    return r;
}

double iou(const TLineCandidate& a, const TLineCandidate& b) {
    const double iw = std::min(a.X2, b.X2) - std::max(a.X1, b.X1), ih = std::min(a.Y2, b.Y2) - std::max(a.Y1, b.Y1);
    if (iw <= 0 || ih <= 0) return 0;
    const double i = iw * ih;
    return i / (double(a.X2 - a.X1) * (a.Y2 - a.Y1) + double(b.X2 - b.X1) * (b.Y2 - b.Y1) - i);
}

}  // namespace

std::vector<TLineCandidate> LineCandidates(const TGreyPicture& picture, size_t limit) {
    std::vector<TLineCandidate> out;
    if (picture.Width < 8 || picture.Height < 8) return out;
    double scale = 1;
    TGreyPicture level = Reduced(picture, kSearchPixels, scale);
    for (int k = 0;; ++k) {
        const bool last = std::min(level.Width, level.Height) / 2 < kMinLevelSide;
        std::vector<TLineCandidate> found;
        candidatesAt(level, scale, kMaxLevelLetter, picture, found);
        // A line seen at a finer level already is the same candidate.
        for (const TLineCandidate& c : found) {
            bool seen = false;
            for (const TLineCandidate& o : out) seen = seen || iou(c, o) >= 0.5;
            if (!seen) out.push_back(c);
        }
        if (last) break;
        level = halved(level);
        scale *= 2;
    }
    // Largest first; equal areas in a fixed order, so that the limit cuts the same ones.
    std::sort(out.begin(), out.end(), [](const TLineCandidate& a, const TLineCandidate& b) {
        const int64_t sa = int64_t(a.X2 - a.X1) * (a.Y2 - a.Y1), sb = int64_t(b.X2 - b.X1) * (b.Y2 - b.Y1);
        if (sa != sb) return sa > sb;
        return a.Y1 != b.Y1 ? a.Y1 < b.Y1 : a.X1 < b.X1;
    });
    if (out.size() > limit) out.resize(limit);
    return out;
}
