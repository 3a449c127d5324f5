#include "core/vectorized_selection.h"

#include <algorithm>
#include <cstdlib>

namespace {
inline bool isSeparator(const TPoint& p) { return p.x == IESeparator; }
}  // namespace

void TIEVectorizedSelection::ClearPolygons() {
    points_.clear();
    points_.shrink_to_fit();
    ShapeKind = 0;
    boxX1_ = boxY1_ = boxX2_ = boxY2_ = 0;
}

void TIEVectorizedSelection::NewPolygon(int value) {
    const int index = PolygonCount();
    values_.resize(static_cast<size_t>(index) + 1);
    values_[index] = value;
    if (!points_.empty() && !isSeparator(points_.back())) points_.push_back({IESeparator, IESeparator});
}

void TIEVectorizedSelection::AddPoint(int x, int y) {
    // Separators only ever follow a vertex, so a non-empty list already has a box.
    if (points_.empty()) {
        boxX1_ = boxX2_ = x;
        boxY1_ = boxY2_ = y;
    } else {
        boxX1_ = std::min(boxX1_, x);
        boxX2_ = std::max(boxX2_, x);
        boxY1_ = std::min(boxY1_, y);
        boxY2_ = std::max(boxY2_, y);
    }
    if (points_.size() == points_.capacity())
        points_.reserve(std::max<size_t>(points_.capacity() * 2, points_.size() + 1));
    points_.push_back({x, y});
    ShapeKind = 0;
}

void TIEVectorizedSelection::SetPoint(int i, int x, int y) {
    if (i < 0 || i >= PointCount() || isSeparator(points_[i])) return;
    points_[i] = {x, y};
    ShapeKind = 0;
    recomputeBox();
}

void TIEVectorizedSelection::RemoveLastPolygon() {
    while (!points_.empty()) {
        const bool sep = isSeparator(points_.back());
        points_.pop_back();
        if (sep) break;
    }
    if (points_.empty()) {
        ClearPolygons();
        return;
    }
    ShapeKind = 0;
    recomputeBox();
}

int TIEVectorizedSelection::PolygonCount() const {
    if (points_.empty()) return 0;
    int n = 0;
    for (const TPoint& p : points_)
        if (isSeparator(p)) ++n;
    return isSeparator(points_.back()) ? n : n + 1;
}

bool TIEVectorizedSelection::IsRectangle() const {
    if (points_.size() != 4) return false;
    for (const TPoint& p : points_)
        if (isSeparator(p)) return false;
    auto horizontal = [&](int i) { return points_[i].y == points_[(i + 1) % 4].y; };
    auto vertical = [&](int i) { return points_[i].x == points_[(i + 1) % 4].x; };
    const bool startH = horizontal(0) && vertical(1) && horizontal(2) && vertical(3);
    const bool startV = vertical(0) && horizontal(1) && vertical(2) && horizontal(3);
    return startH || startV;
}

void TIEVectorizedSelection::Offset(int dx, int dy, int w, int h) {
    for (TPoint& p : points_) {
        if (isSeparator(p)) continue;
        p.x = std::clamp(p.x + dx, 0, std::max(w, 0));
        p.y = std::clamp(p.y + dy, 0, std::max(h, 0));
    }
    recomputeBox();
}

void TIEVectorizedSelection::recomputeBox() {
    bool first = true;
    for (const TPoint& p : points_) {
        if (isSeparator(p)) continue;
        if (first) {
            boxX1_ = boxX2_ = p.x;
            boxY1_ = boxY2_ = p.y;
            first = false;
        } else {
            boxX1_ = std::min(boxX1_, p.x);
            boxX2_ = std::max(boxX2_, p.x);
            boxY1_ = std::min(boxY1_, p.y);
            boxY2_ = std::max(boxY2_, p.y);
        }
    }
    if (first) boxX1_ = boxY1_ = boxX2_ = boxY2_ = 0;
}

// ---- outline ----

void TIEVectorizedSelection::advanceDash(int64_t pixels) {
    if (pixels <= 0) return;
    if (dashCounter_ >= 8) {
        dashCounter_ = 0;
        --pixels;
    }
    dashCounter_ = static_cast<int>((dashCounter_ + pixels) % 8);
}

void TIEVectorizedSelection::DashLine(TIECanvas& c, int x1, int y1, int x2, int y2) {
    const int64_t adx = std::llabs(static_cast<int64_t>(x2) - x1), ady = std::llabs(static_cast<int64_t>(y2) - y1);
    const int64_t steps = std::max(adx, ady);
    if (steps == 0) return;
    // A line that misses the canvas only moves the pattern on.
    if (std::max(x1, x2) < 0 || std::max(y1, y2) < 0 || std::min(x1, x2) >= c.width ||
        std::min(y1, y2) >= c.height || !c.bits) {
        advanceDash(steps);
        return;
    }
    const int sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
    int64_t err = adx - ady;
    int64_t x = x1, y = y1;
    for (int64_t i = 0; i < steps; ++i) {
        if (x >= 0 && y >= 0 && x < c.width && y < c.height)
            c.Row(static_cast<int>(y))[x] = dashCounter_ <= 3 ? DashColor1 : DashColor2;
        dashCounter_ = dashCounter_ >= 7 ? 0 : dashCounter_ + 1;
        const int64_t e2 = 2 * err;
        if (e2 > -ady) {
            err -= ady;
            x += sx;
        }
        if (e2 < adx) {
            err += adx;
            y += sy;
        }
    }
}

void TIEVectorizedSelection::DrawOutline(TIECanvas& c, const std::vector<TPoint>& pts, bool rectangle,
                                         bool lastOpen) {
    BeginDash();
    if (pts.empty()) return;
    if (rectangle) {
        int l = pts[0].x, r = pts[0].x, t = pts[0].y, b = pts[0].y;
        for (const TPoint& p : pts) {
            l = std::min(l, p.x);
            r = std::max(r, p.x);
            t = std::min(t, p.y);
            b = std::max(b, p.y);
        }
        --r;
        --b;
        DashLine(c, l, t, r, t);
        DashLine(c, r, t, r, b);
        DashLine(c, r, b, l, b);
        DashLine(c, l, t, l, b);
        return;
    }
    size_t start = 0;
    const size_t n = pts.size();
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && !isSeparator(pts[i])) continue;
        // pts[start .. i-1] is one polygon.
        if (i > start) {
            for (size_t k = start; k + 1 < i; ++k) DashLine(c, pts[k].x, pts[k].y, pts[k + 1].x, pts[k + 1].y);
            const bool open = (i == n) && lastOpen;
            if (!open) DashLine(c, pts[i - 1].x, pts[i - 1].y, pts[start].x, pts[start].y);
        }
        start = i + 1;
    }
}
