#include "core/irreversible_mosaic.h"
#include "core/usable_cpus.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// Runs body(first, last) over [0, n) in contiguous parts on up to eight threads when there is
// enough work (`pixels`), else on the calling thread. Each part's results depend only on its own
// rows, so the output is the same for any number of threads.
template <typename Body>
void forRowParts(int n, int64_t pixels, Body body) {
    const int64_t wanted = std::min<int64_t>({int64_t{8}, n, pixels / (int64_t{1} << 19) + 1});
    const int parts = wanted <= 1 ? 1 : static_cast<int>(std::min<int64_t>(wanted, WorkerThreads()));
    if (parts <= 1) {
        body(0, n);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(parts - 1));
    for (int t = 1; t < parts; ++t)
        threads.emplace_back([&body, t, parts, n] {
            body(static_cast<int>(int64_t{n} * t / parts), static_cast<int>(int64_t{n} * (t + 1) / parts));
        });
    body(0, static_cast<int>(n / parts));
    for (std::thread& th : threads) th.join();
}

uint64_t splitMix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr int kChannels = 4;  // blue, green, red, alpha

// One level of the cell pyramid: per cell the known value (mean of the non-hidden pixels), how
// much of the cell it stands for (0 = nothing known, 1 = fully known) and, once filled, the
// completed value.
struct Level {
    int w = 0, h = 0;
    std::vector<float> known, weight, done;
    void Resize(int nw, int nh) {
        w = nw;
        h = nh;
        const size_t n = static_cast<size_t>(nw) * static_cast<size_t>(nh);
        known.assign(n * kChannels, 0.f);
        weight.assign(n, 0.f);
        done.assign(n * kChannels, 0.f);
    }
};

// Parent cell = weighted mean of its (up to four) children; its weight saturates at 1.
void push(const Level& fine, Level& coarse) {
    coarse.Resize((fine.w + 1) / 2, (fine.h + 1) / 2);
    for (int j = 0; j < coarse.h; ++j)
        for (int i = 0; i < coarse.w; ++i) {
            float s[kChannels] = {}, wsum = 0.f;
            for (int dj = 0; dj < 2; ++dj)
                for (int di = 0; di < 2; ++di) {
                    const int fi = 2 * i + di, fj = 2 * j + dj;
                    if (fi >= fine.w || fj >= fine.h) continue;
                    const size_t k = static_cast<size_t>(fj) * fine.w + fi;
                    const float wt = fine.weight[k];
                    if (wt <= 0.f) continue;
                    wsum += wt;
                    for (int c = 0; c < kChannels; ++c) s[c] += wt * fine.known[k * kChannels + c];
                }
            const size_t k = static_cast<size_t>(j) * coarse.w + i;
            if (wsum > 0.f)
                for (int c = 0; c < kChannels; ++c) coarse.known[k * kChannels + c] = s[c] / wsum;
            coarse.weight[k] = std::min(wsum, 1.f);
        }
}

// Completed values of the fine level: the known part of each cell, the rest taken from the
// coarser level (bilinear, so the fill has no blocks), then relaxed towards its neighbours so
// that it runs smoothly between the known cells.
void pull(const Level& coarse, Level& fine) {
    auto sample = [&](float fx, float fy, float* out) {
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
        const int xa = std::clamp(x0, 0, coarse.w - 1), xb = std::clamp(x0 + 1, 0, coarse.w - 1);
        const int ya = std::clamp(y0, 0, coarse.h - 1), yb = std::clamp(y0 + 1, 0, coarse.h - 1);
        const float* p00 = &coarse.done[(static_cast<size_t>(ya) * coarse.w + xa) * kChannels];
        const float* p10 = &coarse.done[(static_cast<size_t>(ya) * coarse.w + xb) * kChannels];
        const float* p01 = &coarse.done[(static_cast<size_t>(yb) * coarse.w + xa) * kChannels];
        const float* p11 = &coarse.done[(static_cast<size_t>(yb) * coarse.w + xb) * kChannels];
        for (int c = 0; c < kChannels; ++c)
            out[c] = (p00[c] * (1 - tx) + p10[c] * tx) * (1 - ty) + (p01[c] * (1 - tx) + p11[c] * tx) * ty;
    };
    for (int j = 0; j < fine.h; ++j)
        for (int i = 0; i < fine.w; ++i) {
            float u[kChannels];
            sample(static_cast<float>(i) * 0.5f - 0.25f, static_cast<float>(j) * 0.5f - 0.25f, u);
            const size_t k = static_cast<size_t>(j) * fine.w + i;
            const float wt = fine.weight[k];
            for (int c = 0; c < kChannels; ++c)
                fine.done[k * kChannels + c] = wt * fine.known[k * kChannels + c] + (1 - wt) * u[c];
        }
    std::vector<float> next(fine.done.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < fine.h; ++j)
            for (int i = 0; i < fine.w; ++i) {
                const size_t k = static_cast<size_t>(j) * fine.w + i;
                const float wt = fine.weight[k];
                const size_t l = static_cast<size_t>(j) * fine.w + std::max(i - 1, 0);
                const size_t r = static_cast<size_t>(j) * fine.w + std::min(i + 1, fine.w - 1);
                const size_t t = static_cast<size_t>(std::max(j - 1, 0)) * fine.w + i;
                const size_t b = static_cast<size_t>(std::min(j + 1, fine.h - 1)) * fine.w + i;
                for (int c = 0; c < kChannels; ++c) {
                    const float avg = 0.25f * (fine.done[l * kChannels + c] + fine.done[r * kChannels + c] +
                                               fine.done[t * kChannels + c] + fine.done[b * kChannels + c]);
                    next[k * kChannels + c] = wt * fine.known[k * kChannels + c] + (1 - wt) * avg;
                }
            }
        fine.done.swap(next);
    }
}

// The fill keeps nine floats per cell; tiny cells over a huge area (a factor far below the
// dialog's range) would need gigabytes, so there the cells grow in powers of two on the same
// origin until they number a few million.
int64_t cellEdge(int left, int top, int right, int bottom, int BlockSize) {
    int64_t bs = std::max(BlockSize, 1);
    while ((static_cast<int64_t>(right - left) / bs + 3) * (static_cast<int64_t>(bottom - top) / bs + 3) >
           (int64_t{1} << 22))
        bs *= 2;
    return bs;
}

inline uint8_t toByte(float v) {
    const long r = std::lround(v);
    return static_cast<uint8_t>(std::clamp<long>(r, 0, 255));
}

}  // namespace

uint64_t IEFreshMosaicSeed() {
    std::random_device rd;
    return static_cast<uint64_t>(rd()) << 32 ^ static_cast<uint64_t>(rd());
}

void PixelizeHiddenArea(TIEBitmap* picture, const TIEHiddenArea& area, int BlockSize, int GridX, int GridY,
                        uint64_t Seed) {
    if (!picture || !picture->IsAllocated() || picture->PixelFormat() != ie24RGB || !area.Row) return;
    const int W = picture->Width(), H = picture->Height();
    const int left = std::max(area.Left, 0), top = std::max(area.Top, 0);
    const int right = std::min(area.Right, W), bottom = std::min(area.Bottom, H);
    if (left >= right || top >= bottom) return;
    const int64_t bs = cellEdge(left, top, right, bottom, BlockSize);
    TIEBitmap* alpha = picture->HasAlphaChannel() ? picture->AlphaChannel() : nullptr;
    if (alpha && (alpha->PixelFormat() != ie8g || alpha->Width() != W || alpha->Height() != H))
        alpha = nullptr;

    // The cells the hidden area touches, and a ring of one cell around them: the ring holds only
    // pixels outside the area, so even a cell-aligned rectangle has surroundings to fill from.
    const int64_t i0 = floorDiv(left - static_cast<int64_t>(GridX), bs) - 1;
    const int64_t i1 = floorDiv(right - 1 - static_cast<int64_t>(GridX), bs) + 1;
    const int64_t j0 = floorDiv(top - static_cast<int64_t>(GridY), bs) - 1;
    const int64_t j1 = floorDiv(bottom - 1 - static_cast<int64_t>(GridY), bs) + 1;
    const int cw = static_cast<int>(i1 - i0 + 1), ch = static_cast<int>(j1 - j0 + 1);
    const int64_t gx0 = GridX + i0 * bs, gy0 = GridY + j0 * bs;  // the grid's first pixel
    const int xs = static_cast<int>(std::max<int64_t>(gx0, 0));
    const int xe = static_cast<int>(std::min<int64_t>(gx0 + cw * bs, W));
    const size_t areaW = static_cast<size_t>(right - left);
    // A file-backed picture maps its file at the first row asked for: once, before the threads.
    picture->ScanLine(0);
    if (alpha) alpha->ScanLine(0);
    const int64_t areaPixels = static_cast<int64_t>(areaW) * (bottom - top);

    const bool hasUnread = static_cast<bool>(area.Unread);
    std::vector<Level> levels(1);
    Level& base = levels[0];
    base.Resize(cw, ch);
    forRowParts(ch, areaPixels, [&](int jFirst, int jLast) {
        std::vector<uint8_t> flags(areaW), unread(area.Unread ? static_cast<size_t>(xe - xs) : 0);
        std::vector<int64_t> sums(static_cast<size_t>(cw) * kChannels), known(static_cast<size_t>(cw)),
            inside(static_cast<size_t>(cw));
        for (int j = jFirst; j < jLast; ++j) {
            std::fill(sums.begin(), sums.end(), 0);
            std::fill(known.begin(), known.end(), 0);
            std::fill(inside.begin(), inside.end(), 0);
            const int64_t rowTop = gy0 + j * bs;
            const int ys = static_cast<int>(std::max<int64_t>(rowTop, 0));
            const int ye = static_cast<int>(std::min<int64_t>(rowTop + bs, H));
            for (int y = ys; y < ye; ++y) {
                const bool inArea = y >= top && y < bottom;
                if (inArea) area.Row(y, flags.data());
                if (hasUnread) {
                    std::fill(unread.begin(), unread.end(), 0);
                    area.Unread(y, xs, xe, unread.data());
                }
                const uint8_t* row = picture->ScanLine(y);
                const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
                int64_t cell = floorDiv(xs - gx0, bs);
                int64_t cellEnd = gx0 + (cell + 1) * bs;
                for (int x = xs; x < xe; ++x) {
                    if (x >= cellEnd) {
                        ++cell;
                        cellEnd += bs;
                    }
                    const size_t c = static_cast<size_t>(cell);
                    ++inside[c];
                    if (inArea && x >= left && x < right && flags[static_cast<size_t>(x - left)]) continue;
                    if (hasUnread && unread[static_cast<size_t>(x - xs)]) continue;
                    const uint8_t* p = row + 3 * static_cast<int64_t>(x);
                    sums[c * kChannels + 0] += p[0];
                    sums[c * kChannels + 1] += p[1];
                    sums[c * kChannels + 2] += p[2];
                    sums[c * kChannels + 3] += arow ? arow[x] : 255;
                    ++known[c];
                }
            }
            for (int i = 0; i < cw; ++i) {
                const size_t k = static_cast<size_t>(j) * cw + i;
                if (!known[static_cast<size_t>(i)]) continue;
                const float n = static_cast<float>(known[static_cast<size_t>(i)]);
                for (int c = 0; c < kChannels; ++c)
                    base.known[k * kChannels + c] =
                        static_cast<float>(sums[static_cast<size_t>(i) * kChannels + c]) / n;
                base.weight[k] = n / static_cast<float>(inside[static_cast<size_t>(i)]);
            }
        }
    });

    // How lively the surroundings are sets how far the cells stray from the smooth fill: a few
    // levels on a flat or smoothly shaded ground (enough to see the cells, also on white), more where
    // neighbouring cells around the area differ a lot, so the area does not look smoother than a busy photo.
    auto lum = [&](size_t k) {
        return 0.114 * base.known[k * kChannels] + 0.587 * base.known[k * kChannels + 1] +
               0.299 * base.known[k * kChannels + 2];
    };
    double stepSum = 0, steps = 0;
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            const size_t k = static_cast<size_t>(j) * cw + i;
            if (base.weight[k] < 0.5f) continue;
            if (i + 1 < cw && base.weight[k + 1] >= 0.5f) {
                stepSum += std::abs(lum(k) - lum(k + 1));
                steps += 1;
            }
            if (j + 1 < ch && base.weight[k + static_cast<size_t>(cw)] >= 0.5f) {
                stepSum += std::abs(lum(k) - lum(k + static_cast<size_t>(cw)));
                steps += 1;
            }
        }
    const double step = steps > 0 ? stepSum / steps : 0;
    const int amplitude = static_cast<int>(std::clamp(std::lround(step / 2), 8L, 16L));

    while (levels.back().w > 1 || levels.back().h > 1) {
        Level next;
        push(levels.back(), next);
        levels.push_back(std::move(next));
    }
    {
        // Nothing around the area is known (it covers the whole picture): a neutral grey, opaque.
        Level& topLevel = levels.back();
        const float fallback[kChannels] = {128.f, 128.f, 128.f, 255.f};
        const float wt = topLevel.weight[0];
        for (int c = 0; c < kChannels; ++c)
            topLevel.done[c] = wt * topLevel.known[c] + (1 - wt) * fallback[c];
    }
    for (size_t l = levels.size() - 1; l > 0; --l) pull(levels[l], levels[l - 1]);

    // Cell colours: the fill plus each cell's random offset, the same for the three channels (a
    // lighter or darker cell, not a coloured one); an offset that would leave the range goes the
    // other way.
    std::vector<uint8_t> colour(static_cast<size_t>(cw) * ch * kChannels);
    const Level& filled = levels[0];  // `base` went stale when the pyramid grew
    const uint64_t key = splitMix(Seed);
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            const size_t k = static_cast<size_t>(j) * cw + i;
            const uint64_t h = splitMix(key ^ splitMix(static_cast<uint64_t>(i0 + i) * 0x100000001B3ull ^
                                                       static_cast<uint64_t>(j0 + j)));
            const int d = static_cast<int>(h % static_cast<uint64_t>(2 * amplitude + 1)) - amplitude;
            const float* v = &filled.done[k * kChannels];
            bool flip = false;
            for (int c = 0; c < 3; ++c) {
                const float moved = v[c] + static_cast<float>(d);
                if (moved < -0.5f || moved > 255.5f) flip = true;
            }
            for (int c = 0; c < 3; ++c)
                colour[k * kChannels + c] = toByte(v[c] + static_cast<float>(flip ? -d : d));
            colour[k * kChannels + 3] = toByte(v[3]);
        }

    const int64_t firstCell = floorDiv(left - gx0, bs);
    forRowParts(bottom - top, areaPixels, [&](int first, int last) {
        std::vector<uint8_t> flags(areaW);
        for (int y = top + first; y < top + last; ++y) {
            area.Row(y, flags.data());
            uint8_t* row = picture->ScanLine(y);
            uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
            const size_t cellRow = static_cast<size_t>(floorDiv(y - gy0, bs)) * static_cast<size_t>(cw);
            int64_t cell = firstCell;
            int64_t cellEnd = gx0 + (cell + 1) * bs;
            for (int x = left; x < right; ++x) {
                if (x >= cellEnd) {
                    ++cell;
                    cellEnd += bs;
                }
                if (!flags[static_cast<size_t>(x - left)]) continue;
                const uint8_t* c = &colour[(cellRow + static_cast<size_t>(cell)) * kChannels];
                uint8_t* p = row + 3 * static_cast<int64_t>(x);
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                if (arow) arow[x] = c[3];
            }
        }
    });
}

void PixelizeBitmapIrreversible(TIEBitmap* bitmap, const TIEMask* mask, int BlockSize, int X1, int Y1, int X2,
                                int Y2, uint64_t Seed) {
    if (!bitmap || !bitmap->IsAllocated()) return;
    const int W = bitmap->Width(), H = bitmap->Height();
    if (X1 >= W || Y1 >= H) return;
    TIEHiddenArea area;
    area.Left = std::max(X1, 0);
    area.Top = std::max(Y1, 0);
    area.Right = std::min(X2, W);
    area.Bottom = std::min(Y2, H);
    if (area.Left >= area.Right || area.Top >= area.Bottom) return;
    const bool useMask = mask && !mask->IsEmpty();
    const int left = area.Left, width = area.Right - area.Left;
    area.Row = [=](int y, uint8_t* flags) {
        if (!useMask) {
            std::memset(flags, 1, static_cast<size_t>(width));
            return;
        }
        for (int x = 0; x < width; ++x) flags[x] = mask->Contains(left + x, y);
    };
    PixelizeHiddenArea(bitmap, area, BlockSize, X1, Y1, Seed);
}

TRect IEHiddenAreaReach(int left, int top, int right, int bottom, int BlockSize, int GridX, int GridY, int width,
                        int height) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    if (left >= right || top >= bottom) return {};
    // The same cells as PixelizeHiddenArea's: those the box touches and one more all round.
    const int64_t bs = cellEdge(left, top, right, bottom, BlockSize);
    const int64_t x0 = GridX + (floorDiv(left - static_cast<int64_t>(GridX), bs) - 1) * bs;
    const int64_t x1 = GridX + (floorDiv(right - 1 - static_cast<int64_t>(GridX), bs) + 2) * bs;
    const int64_t y0 = GridY + (floorDiv(top - static_cast<int64_t>(GridY), bs) - 1) * bs;
    const int64_t y1 = GridY + (floorDiv(bottom - 1 - static_cast<int64_t>(GridY), bs) + 2) * bs;
    return TRect{static_cast<int>(std::max<int64_t>(x0, 0)), static_cast<int>(std::max<int64_t>(y0, 0)),
                 static_cast<int>(std::min<int64_t>(x1, width)), static_cast<int>(std::min<int64_t>(y1, height))};
}

namespace {

bool intersects(const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

}  // namespace

void TIEHiddenPart::MarkRow(int y, int x0, int x1, uint8_t* flags) const {
    if (y < Box.Top || y >= Box.Bottom || x1 <= Box.Left || x0 >= Box.Right) return;
    const size_t k = static_cast<size_t>(y - Box.Top);
    for (uint32_t i = RowStart[k]; i < RowStart[k + 1]; ++i) {
        const int a = std::max(Runs[2 * i], x0), b = std::min(Runs[2 * i + 1], x1);
        if (a < b) std::memset(flags + (a - x0), 1, static_cast<size_t>(b - a));
    }
}

bool TIEHiddenPart::Touches(const TRect& r) const {
    if (!intersects(Box, r)) return false;
    for (int y = std::max(r.Top, Box.Top); y < std::min(r.Bottom, Box.Bottom); ++y) {
        const size_t k = static_cast<size_t>(y - Box.Top);
        for (uint32_t i = RowStart[k]; i < RowStart[k + 1]; ++i)
            if (Runs[2 * i] < r.Right && Runs[2 * i + 1] > r.Left) return true;
    }
    return false;
}

bool TIEHiddenPart::Overlaps(const TIEHiddenPart& other) const {
    if (!intersects(Box, other.Box)) return false;
    for (int y = std::max(Box.Top, other.Box.Top); y < std::min(Box.Bottom, other.Box.Bottom); ++y) {
        const size_t k = static_cast<size_t>(y - Box.Top), m = static_cast<size_t>(y - other.Box.Top);
        // Both lists of runs are sorted: walk them together.
        uint32_t i = RowStart[k], j = other.RowStart[m];
        while (i < RowStart[k + 1] && j < other.RowStart[m + 1]) {
            const int32_t a0 = Runs[2 * i], a1 = Runs[2 * i + 1];
            const int32_t b0 = other.Runs[2 * j], b1 = other.Runs[2 * j + 1];
            if (a0 < b1 && b0 < a1) return true;
            if (a1 <= b1) ++i;
            else ++j;
        }
    }
    return false;
}

void TIEHiddenRecord::MarkRow(int y, int x0, int x1, uint8_t* flags) const {
    for (const auto& part : Parts) part->MarkRow(y, x0, x1, flags);
}

bool TIEHiddenRecord::Contains(int x, int y) const {
    uint8_t flag = 0;
    MarkRow(y, x, x + 1, &flag);
    return flag != 0;
}

std::shared_ptr<const TIEHiddenRecord> IEHideIrreversibly(TIEBitmap* picture,
                                                          const std::shared_ptr<const TIEHiddenRecord>& before,
                                                          const TIEHiddenArea& area, int BlockSize, int GridX,
                                                          int GridY, uint64_t Seed, TRect* written) {
    if (written) *written = TRect{};
    if (!picture || !picture->IsAllocated() || picture->PixelFormat() != ie24RGB || !area.Row) return before;
    const int W = picture->Width(), H = picture->Height();
    const int left = std::max(area.Left, 0), top = std::max(area.Top, 0);
    const int right = std::min(area.Right, W), bottom = std::min(area.Bottom, H);
    if (left >= right || top >= bottom) return before;

    // The new area's pixels as runs.
    auto part = std::make_shared<TIEHiddenPart>();
    part->Frame = TRect{left, top, right, bottom};
    part->BlockSize = BlockSize;
    part->GridX = GridX;
    part->GridY = GridY;
    part->Seed = Seed;
    part->Reach = IEHiddenAreaReach(left, top, right, bottom, BlockSize, GridX, GridY, W, H);
    {
        // Rows in parts on several threads (Row may be called from several threads), each part's
        // runs joined in row order afterwards.
        const int rows = bottom - top, width = right - left;
        std::vector<uint32_t> count(static_cast<size_t>(rows), 0);
        struct Chunk {
            int first;
            std::vector<int32_t> runs;
        };
        std::vector<Chunk> chunks;
        std::mutex chunksLock;
        forRowParts(rows, static_cast<int64_t>(rows) * width, [&](int first, int last) {
            std::vector<uint8_t> flags(static_cast<size_t>(width) + 8, 0);
            std::vector<int32_t> runs;
            auto word = [&](int x) {
                uint64_t v;
                std::memcpy(&v, flags.data() + x, 8);
                return v;
            };
            // True when one of the eight bytes is zero.
            auto anyZero = [](uint64_t v) { return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0; };
            for (int r = first; r < last; ++r) {
                area.Row(top + r, flags.data());
                const size_t before = runs.size();
                for (int x = 0; x < width;) {
                    if (!flags[static_cast<size_t>(x)]) {
                        while (x + 8 <= width && word(x) == 0) x += 8;
                        while (x < width && !flags[static_cast<size_t>(x)]) ++x;
                        continue;
                    }
                    const int start = x;
                    while (x + 8 <= width && !anyZero(word(x))) x += 8;
                    while (x < width && flags[static_cast<size_t>(x)]) ++x;
                    runs.push_back(left + start);
                    runs.push_back(left + x);
                }
                count[static_cast<size_t>(r)] = static_cast<uint32_t>((runs.size() - before) / 2);
            }
            std::lock_guard<std::mutex> hold(chunksLock);
            chunks.push_back(Chunk{first, std::move(runs)});
        });
        std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.first < b.first; });
        int firstRow = -1, lastRow = -1;
        for (int r = 0; r < rows; ++r)
            if (count[static_cast<size_t>(r)]) {
                if (firstRow < 0) firstRow = r;
                lastRow = r;
            }
        if (firstRow < 0) return before;
        size_t total = 0;
        for (const Chunk& c : chunks) total += c.runs.size();
        part->Runs.reserve(total);
        for (const Chunk& c : chunks) part->Runs.insert(part->Runs.end(), c.runs.begin(), c.runs.end());
        part->RowStart.resize(static_cast<size_t>(lastRow - firstRow) + 2);
        uint32_t at = 0;
        for (int r = firstRow; r <= lastRow; ++r) {
            part->RowStart[static_cast<size_t>(r - firstRow)] = at;
            at += count[static_cast<size_t>(r)];
        }
        part->RowStart.back() = at;
        int minX = right, maxX = left;
        for (size_t i = 0; i < part->Runs.size(); i += 2) {
            minX = std::min(minX, part->Runs[i]);
            maxX = std::max(maxX, part->Runs[i + 1]);
        }
        part->Box = TRect{minX, top + firstRow, maxX, top + lastRow + 1};
    }

    auto after = std::make_shared<TIEHiddenRecord>();
    after->Width = W;
    after->Height = H;
    if (before && before->Width == W && before->Height == H) after->Parts = before->Parts;
    after->Parts.push_back(part);

    // Which parts are filled again: those whose fill read a pixel now hidden, then every later
    // part over one of them (its pixels would otherwise give way to the earlier part's cells).
    // A part whose reach holds only pixels of the new area that were hidden already read none of
    // them, so filling it again would give the same pixels. Every part's pixels are always the
    // fill of what lies outside the union of its time: a pixel hidden later in its reach had it
    // filled again then.
    const TIEHiddenRecord* old = after->Parts.size() > 1 ? before.get() : nullptr;
    auto hidesReadPixels = [&](const TRect& reach) {
        if (!part->Touches(reach)) return false;
        if (!old) return true;
        std::vector<uint8_t> flags;
        for (int y = std::max(reach.Top, part->Box.Top); y < std::min(reach.Bottom, part->Box.Bottom); ++y) {
            const size_t k = static_cast<size_t>(y - part->Box.Top);
            for (uint32_t i = part->RowStart[k]; i < part->RowStart[k + 1]; ++i) {
                const int a = std::max(part->Runs[2 * i], reach.Left), b = std::min(part->Runs[2 * i + 1], reach.Right);
                if (a >= b) continue;
                flags.assign(static_cast<size_t>(b - a), 0);
                old->MarkRow(y, a, b, flags.data());
                if (std::find(flags.begin(), flags.end(), 0) != flags.end()) return true;
            }
        }
        return false;
    };
    const size_t n = after->Parts.size();
    std::vector<bool> refill(n, false);
    refill[n - 1] = true;
    for (size_t i = 0; i + 1 < n; ++i) {
        const TIEHiddenPart& p = *after->Parts[i];
        if (hidesReadPixels(p.Reach)) refill[i] = true;
        for (size_t j = 0; j < i && !refill[i]; ++j)
            if (refill[j] && p.Overlaps(*after->Parts[j])) refill[i] = true;
    }
    const TIEHiddenRecord* all = after.get();
    TRect box{W, H, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        if (!refill[i]) continue;
        const TIEHiddenPart* p = after->Parts[i].get();
        TIEHiddenArea fill;
        fill.Left = p->Frame.Left;
        fill.Top = p->Frame.Top;
        fill.Right = p->Frame.Right;
        fill.Bottom = p->Frame.Bottom;
        const int frameLeft = p->Frame.Left, frameRight = p->Frame.Right;
        fill.Row = [p, frameLeft, frameRight](int y, uint8_t* flags) {
            std::memset(flags, 0, static_cast<size_t>(frameRight - frameLeft));
            p->MarkRow(y, frameLeft, frameRight, flags);
        };
        // A part alone in the picture leaves nothing else unread.
        if (n > 1) fill.Unread = [all](int y, int x0, int x1, uint8_t* flags) { all->MarkRow(y, x0, x1, flags); };
        PixelizeHiddenArea(picture, fill, p->BlockSize, p->GridX, p->GridY, p->Seed);
        box = TRect{std::min(box.Left, p->Box.Left), std::min(box.Top, p->Box.Top), std::max(box.Right, p->Box.Right),
                    std::max(box.Bottom, p->Box.Bottom)};
    }
    if (written) *written = box;
    return after;
}

void IEDropOpaqueAlpha(TIEBitmap* picture) {
    if (!picture || !picture->HasAlphaChannel()) return;
    const TIEBitmap* alpha = picture->AlphaChannelOrNull();
    if (alpha->PixelFormat() != ie8g || alpha->Width() != picture->Width() || alpha->Height() != picture->Height())
        return;
    for (int y = 0; y < alpha->Height(); ++y) {
        const uint8_t* row = alpha->ScanLine(y);
        for (int x = 0; x < alpha->Width(); ++x)
            if (row[x] != 255) return;
    }
    picture->RemoveAlphaChannel();
}
