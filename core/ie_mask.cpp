#include "core/ie_mask.h"

#include <algorithm>
#include <cstring>

namespace {
inline int rowLengthFor(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }
}  // namespace

void TIEMask::ensureBits() {
    if (bits_.empty() && width_ > 0 && height_ > 0)
        bits_.assign(static_cast<size_t>(height_) * rowLength_, 0);
}

void TIEMask::clampBox() {
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    X2 = std::min(X2, width_ - 1);
    Y2 = std::min(Y2, height_ - 1);
}

void TIEMask::SetSize(int width, int height, int bitsPerPixel) {
    bits_.clear();
    bits_.shrink_to_fit();
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    bpp_ = bitsPerPixel == 8 ? 8 : 1;
    rowLength_ = rowLengthFor(width_, bpp_);
    SetEmptyBox();
}

void TIEMask::Resize(int newWidth, int newHeight) {
    newWidth = std::max(newWidth, 0);
    newHeight = std::max(newHeight, 0);
    if (newWidth == width_ && newHeight == height_) return;
    const int newRowLength = rowLengthFor(newWidth, bpp_);
    if (!bits_.empty()) {
        std::vector<uint8_t> nb(static_cast<size_t>(newHeight) * newRowLength, 0);
        const int rows = std::min(height_, newHeight), len = std::min(rowLength_, newRowLength);
        for (int y = 0; y < rows; ++y)
            std::memcpy(&nb[static_cast<size_t>(newHeight - 1 - y) * newRowLength], &bits_[rowOffset(y)], len);
        bits_ = std::move(nb);
        if (bpp_ == 1 && newWidth < width_) {
            // Bits past the new right edge would belong to no pixel; keep the padding clear.
            for (int y = 0; y < rows; ++y)
                for (int x = newWidth; x < newRowLength * 8; ++x)
                    bits_[static_cast<size_t>(newHeight - 1 - y) * newRowLength + (x >> 3)] &=
                        static_cast<uint8_t>(~(0x80 >> (x & 7)));
        } else if (bpp_ == 8 && newWidth < width_) {
            for (int y = 0; y < rows; ++y)
                std::memset(&bits_[static_cast<size_t>(newHeight - 1 - y) * newRowLength + newWidth], 0,
                            newRowLength - newWidth);
        }
    }
    rowLength_ = newRowLength;
    width_ = newWidth;
    height_ = newHeight;
}

void TIEMask::Clear() {
    if (!bits_.empty()) std::fill(bits_.begin(), bits_.end(), 0);
    SetEmptyBox();
}

int TIEMask::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || bits_.empty()) return 0;
    const uint8_t* row = &bits_[rowOffset(y)];
    if (bpp_ == 1) return row[x >> 3] & (0x80 >> (x & 7));
    if (bpp_ == 8) return row[x];
    return 0;
}

void TIEMask::SetPixel(int x, int y, int value) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    ensureBits();
    if (value != 0) {
        X1 = std::min(X1, x);
        X2 = std::max(X2, x);
        Y1 = std::min(Y1, y);
        Y2 = std::max(Y2, y);
        clampBox();
    }
    uint8_t* row = &bits_[rowOffset(y)];
    if (bpp_ == 1) {
        if (value != 0)
            row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else
            row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    } else {
        row[x] = static_cast<uint8_t>(value);
    }
}

uint8_t* TIEMask::RowAddress(int y) {
    ensureBits();
    if (bits_.empty() || y < 0 || y >= height_) return nullptr;
    return &bits_[rowOffset(y)];
}

const uint8_t* TIEMask::RowAddressOrNull(int y) const {
    if (bits_.empty() || y < 0 || y >= height_) return nullptr;
    return &bits_[rowOffset(y)];
}

int TIEMask::FillSpan(int value, int x1, int y, int x2) {
    if (width_ <= 0 || height_ <= 0) return 0;
    x1 = std::max(x1, 0);
    x2 = std::min(x2, width_ - 1);
    y = std::clamp(y, 0, height_ - 1);
    if (x2 < x1) return 0;
    ensureBits();
    uint8_t* row = &bits_[rowOffset(y)];
    if (bpp_ == 1) {
        const bool set = value == 1;
        int x = x1;
        // leading partial byte
        while (x <= x2 && (x & 7) != 0) {
            if (set) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
            ++x;
        }
        const int wholeBytes = (x2 - x + 1) >> 3;
        if (wholeBytes > 0) {
            std::memset(row + (x >> 3), set ? 0xFF : 0x00, wholeBytes);
            x += wholeBytes * 8;
        }
        for (; x <= x2; ++x) {
            if (set) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
    } else {
        std::memset(row + x1, value & 0xFF, x2 - x1 + 1);
    }
    return x2 - x1 + 1;
}

namespace {
struct Edge {
    int x, endRow, dx, dy, error;
};
// Slope order dxA/dyA < dxB/dyB, with dy > 0.
inline bool slopeLess(const Edge& a, const Edge& b) {
    return static_cast<int64_t>(a.dx) * b.dy < static_cast<int64_t>(b.dx) * a.dy;
}
}  // namespace

void TIEMask::FillPolygon(int value, const TPoint* points, int n) {
    if (n <= 0 || !points) return;
    int ymin = points[0].y, ymax = points[0].y;
    for (int i = 0; i < n; ++i) {
        const TPoint& p = points[i];
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
        if (value != 0) {
            X1 = std::min(X1, p.x);
            if (p.x > X2) X2 = p.x - 1;
            Y1 = std::min(Y1, p.y);
            if (p.y > Y2) Y2 = p.y - 1;
        }
    }
    clampBox();

    // Edge table: one bucket per row ymin..ymax, new edges at the head of their bucket.
    const int64_t rows = static_cast<int64_t>(ymax) - ymin + 1;
    std::vector<Edge> edges;
    edges.reserve(n);
    std::vector<int> bucketHead(static_cast<size_t>(rows), -1);
    std::vector<int> next;
    next.reserve(n);
    for (int i = 0; i < n; ++i) {
        TPoint a = points[i], b = points[(i + 1) % n];
        if (a.y == b.y) continue;
        if (a.y > b.y) std::swap(a, b);
        edges.push_back(Edge{a.x, b.y, b.x - a.x, b.y - a.y, 0});
        const int idx = static_cast<int>(edges.size()) - 1;
        next.push_back(bucketHead[a.y - ymin]);
        bucketHead[a.y - ymin] = idx;
    }

    std::vector<int> active;
    active.reserve(edges.size());
    int64_t count = 0;
    for (int y = ymin; y <= ymax; ++y) {
        // Retire finished edges, advance the others one row.
        size_t w = 0;
        for (size_t k = 0; k < active.size(); ++k) {
            Edge& e = edges[active[k]];
            if (e.endRow == y) continue;
            if (e.dx != 0) {
                const int q = e.dx / e.dy;
                e.x += q;
                e.error += 2 * e.dx - q * 2 * e.dy;
                if (e.error > e.dy || e.error < -e.dy) {
                    if (e.dx > 0) {
                        e.x += 1;
                        e.error -= 2 * e.dy;
                    } else {
                        e.x -= 1;
                        e.error += 2 * e.dy;
                    }
                }
            }
            active[w++] = active[k];
        }
        active.resize(w);
        // Edges of a self-intersecting outline cross each other; keep the list in x order so the
        // spans pair up by the even-odd rule (a simple polygon's edges never cross, so this
        // changes nothing for them). Insertion sort: the list is almost always sorted already.
        for (size_t k = 1; k < active.size(); ++k) {
            const int idx = active[k];
            size_t j = k;
            while (j > 0 && edges[active[j - 1]].x > edges[idx].x) {
                active[j] = active[j - 1];
                --j;
            }
            active[j] = idx;
        }
        // Insert the edges starting here at their sorted positions.
        for (int idx = bucketHead[y - ymin]; idx >= 0; idx = next[idx]) {
            const Edge& e = edges[idx];
            size_t pos = 0;
            while (pos < active.size()) {
                const Edge& o = edges[active[pos]];
                if (o.x > e.x || (o.x == e.x && !slopeLess(o, e))) break;
                ++pos;
            }
            active.insert(active.begin() + static_cast<std::ptrdiff_t>(pos), idx);
        }
        for (size_t k = 0; k + 1 < active.size(); k += 2) {
            const int xl = edges[active[k]].x, xr = edges[active[k + 1]].x;
            if (xr - 1 >= xl && y >= 0 && y < height_) count += FillSpan(value, xl, y, xr - 1);
        }
    }
    if (count == 0) SetEmptyBox();
}

void TIEMask::FillPolygons(int defaultValue, const int* values, int n, const TPoint* points) {
    if (n <= 0 || !points) return;
    int start = 0, polygon = 0;
    for (int i = 0; i <= n; ++i) {
        if (i == n || points[i].x == IESeparator) {
            if (i > start) {
                const int v = values ? values[polygon] : defaultValue;
                FillPolygon(v, points + start, i - start);
                ++polygon;
            }
            start = i + 1;
        }
    }
}

void TIEMask::RecomputeBounds() {
    SetEmptyBox();
    if (bits_.empty()) return;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* row = &bits_[rowOffset(y)];
        int first = -1, last = -1;
        if (bpp_ == 1) {
            const int bytes = (width_ + 7) / 8;
            for (int b = 0; b < bytes; ++b) {
                if (!row[b]) continue;
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = b * 8 + bit;
                    if (x < width_ && (row[b] & (0x80 >> bit))) {
                        if (first < 0) first = x;
                        last = x;
                    }
                }
            }
        } else {
            for (int x = 0; x < width_; ++x)
                if (row[x]) {
                    if (first < 0) first = x;
                    last = x;
                }
        }
        if (first >= 0) {
            X1 = std::min(X1, first);
            X2 = std::max(X2, last);
            Y1 = std::min(Y1, y);
            Y2 = std::max(Y2, y);
        }
    }
    if (!IsEmpty()) clampBox();
}

void TIEMask::Translate(int& dx, int& dy, bool cutBorders) {
    if (IsEmpty()) {
        RecomputeBounds();
        if (IsEmpty()) return;
    }
    if (cutBorders) {
        if (X1 + dx < 0) X1 = -dx;
        if (X2 + dx >= width_) X2 = width_ - 1 - dx;
        if (Y1 + dy < 0) Y1 = -dy;
        if (Y2 + dy >= height_) Y2 = height_ - 1 - dy;
    } else {
        if (X1 + dx < 0) dx = -X1;
        if (X2 + dx >= width_) dx = width_ - 1 - X2;
        if (Y1 + dy < 0) dy = -Y1;
        if (Y2 + dy >= height_) dy = height_ - 1 - Y2;
    }
    if (dx == 0 && dy == 0) return;
    ensureBits();
    if (bpp_ == 1) {
        if (X2 < X1 || Y2 < Y1) {
            Clear();
            return;
        }
        const int bw = X2 - X1 + 1, bh = Y2 - Y1 + 1;
        std::vector<uint8_t> block(static_cast<size_t>(bw) * bh);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) block[static_cast<size_t>(y) * bw + x] = GetPixel(X1 + x, Y1 + y) ? 1 : 0;
        std::fill(bits_.begin(), bits_.end(), 0);
        for (int y = 0; y < bh; ++y) {
            const int ty = Y1 + dy + y;
            if (ty < 0 || ty >= height_) continue;
            uint8_t* row = &bits_[rowOffset(ty)];
            for (int x = 0; x < bw; ++x) {
                const int tx = X1 + dx + x;
                if (tx >= 0 && tx < width_ && block[static_cast<size_t>(y) * bw + x])
                    row[tx >> 3] |= static_cast<uint8_t>(0x80 >> (tx & 7));
            }
        }
    } else {
        const std::vector<uint8_t> copy = bits_;
        std::fill(bits_.begin(), bits_.end(), 0);
        for (int y = Y1; y <= Y2; ++y)
            for (int x = X1; x <= X2; ++x) {
                const int tx = x + dx, ty = y + dy;
                if (y < 0 || y >= height_ || x < 0 || x >= width_) continue;
                if (tx < 0 || ty < 0 || tx >= width_ || ty >= height_) continue;
                bits_[rowOffset(ty) + tx] = copy[rowOffset(y) + x];
            }
    }
    X1 = std::clamp(X1 + dx, 0, width_ - 1);
    X2 = std::clamp(X2 + dx, 0, width_ - 1);
    Y1 = std::clamp(Y1 + dy, 0, height_ - 1);
    Y2 = std::clamp(Y2 + dy, 0, height_ - 1);
}
