#include "detect/code_bullseye.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBlock = 16;
constexpr int kMinContrast = 40;

struct Run {
    int start = 0, length = 0;
    bool dark = false;
};

// Thresholds halfway between the darkest and lightest pixel of the 3 x 3 blocks around each
// block; -1 where they differ by less than kMinContrast (nothing there is a code).
std::vector<int> blockThresholds(const uint8_t* pixels, int width, int height, int stride, int& bw, int& bh) {
    bw = (width + kBlock - 1) / kBlock, bh = (height + kBlock - 1) / kBlock;
    std::vector<uint8_t> lo(static_cast<size_t>(bw) * bh, 255), hi(static_cast<size_t>(bw) * bh, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const size_t b = static_cast<size_t>(y / kBlock) * bw + x / kBlock;
            lo[b] = std::min(lo[b], row[x]), hi[b] = std::max(hi[b], row[x]);
        }
    }
    std::vector<int> t(static_cast<size_t>(bw) * bh, -1);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            int l = 255, h = 0;
            for (int j = std::max(0, by - 1); j <= std::min(bh - 1, by + 1); ++j)
                for (int i = std::max(0, bx - 1); i <= std::min(bw - 1, bx + 1); ++i)
                    l = std::min<int>(l, lo[static_cast<size_t>(j) * bw + i]), h = std::max<int>(h, hi[static_cast<size_t>(j) * bw + i]);
            if (h - l >= kMinContrast) t[static_cast<size_t>(by) * bw + bx] = (l + h) / 2;
        }
    return t;
}

// Whether runs[i] is the centre of a bull's-eye; its ring width in `unit`.
bool centreAt(const std::vector<Run>& runs, size_t i, bool maxi, double& unit) {
    const int side = maxi ? 5 : 3;
    if (i < static_cast<size_t>(side + 1) || i + side + 1 >= runs.size()) return false;
    if (runs[i].dark == maxi) return false;
    double sum = 0;
    int n = 0;
    for (int k = 1; k <= side; ++k) sum += runs[i - k].length + runs[i + k].length, n += 2;
    if (!maxi) sum += runs[i].length, ++n;
    unit = sum / n;
    if (unit < 1.2) return false;
    auto near = [&](int len) { return len >= 0.5 * unit && len <= 1.6 * unit; };
    for (int k = 1; k <= side; ++k)
        if (!near(runs[i - k].length) || !near(runs[i + k].length)) return false;
    if (maxi) {
        // A light centre, wider than a ring; the rings end on light space or more code.
        if (runs[i].length < 0.8 * unit || runs[i].length > 3 * unit) return false;
    } else {
        // A dark centre module; the outermost dark ring may run into the code around it.
        if (!near(runs[i].length)) return false;
        if (runs[i - 4].length < 0.5 * unit || runs[i + 4].length < 0.5 * unit) return false;
    }
    return true;
}

}  // namespace

std::vector<TBullseye> FindBullseyes(const uint8_t* pixels, int width, int height, int stride, int rowStep, size_t most) {
    std::vector<TBullseye> out;
    if (!pixels || width < 16 || height < 16 || stride < width || rowStep < 1 || most == 0) return out;
    int bw = 0, bh = 0;
    const std::vector<int> t = blockThresholds(pixels, width, height, stride, bw, bh);
    auto threshold = [&](int x, int y) { return t[static_cast<size_t>(y / kBlock) * bw + x / kBlock]; };
    auto pixel = [&](int x, int y) { return pixels[static_cast<size_t>(y) * stride + x]; };
    // Runs along a row (or a column) from a to b; a pixel without contrast around ends a run.
    std::vector<Run> runs, column;
    auto runsOf = [&](bool alongRow, int fixed, int a, int b, std::vector<Run>& r) {
        r.clear();
        for (int p = a; p < b; ++p) {
            const int x = alongRow ? p : fixed, y = alongRow ? fixed : p;
            const int th = threshold(x, y);
            const bool dark = th >= 0 && pixel(x, y) < th;
            if (th < 0) {
                if (!r.empty() && r.back().length > 0 && r.back().start + r.back().length == p && !r.back().dark)
                    ++r.back().length;
                else
                    r.push_back({p, 1, false});
                continue;
            }
            if (!r.empty() && r.back().dark == dark && r.back().start + r.back().length == p) ++r.back().length;
            else r.push_back({p, 1, dark});
        }
    };
    for (int y = 0; y < height && out.size() < most; y += rowStep) {
        runsOf(true, y, 0, width, runs);
        for (size_t i = 0; i < runs.size() && out.size() < most; ++i)
            for (bool maxi : {false, true}) {
                double unit = 0;
                if (!centreAt(runs, i, maxi, unit)) continue;
                const int cx = runs[i].start + runs[i].length / 2;
                // The same along the column through the centre.
                const int reach = static_cast<int>(14 * unit) + 2;
                const int y0 = std::max(0, y - reach), y1 = std::min(height, y + reach + 1);
                runsOf(false, cx, y0, y1, column);
                size_t j = 0;
                while (j < column.size() && column[j].start + column[j].length <= y) ++j;
                double unitV = 0;
                if (j >= column.size() || !centreAt(column, j, maxi, unitV) || unitV < 0.6 * unit || unitV > 1.6 * unit)
                    continue;
                TBullseye b{static_cast<double>(cx) + (runs[i].length % 2 ? 0.5 : 0.0),
                            column[j].start + column[j].length / 2.0, (unit + unitV) / 2, maxi};
                bool seen = false;
                for (const TBullseye& o : out)
                    if (o.Maxi == maxi && std::hypot(o.X - b.X, o.Y - b.Y) < 3 * std::max(o.Unit, b.Unit)) seen = true;
                if (!seen) out.push_back(b);
            }
    }
    return out;
}
