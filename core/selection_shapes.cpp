#include "core/selection_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

std::vector<TPoint> RectangleVertices(int x1, int y1, int x2, int y2, int w, int h, bool square) {
    if (square) y2 = y1 + (x2 - x1);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::clamp(x1, 0, std::max(w - 1, 0));
    y1 = std::clamp(y1, 0, std::max(h - 1, 0));
    x2 = std::clamp(x2, 0, std::max(w, 0));
    y2 = std::clamp(y2, 0, std::max(h, 0));
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

int EllipseVertexCount(int rx, int ry) {
    const double t = std::trunc(2 * std::numbers::pi * std::min(rx, ry));
    return std::max(50, static_cast<int>(std::min(t, 1e8)));
}

void AppendEllipseVertices(std::vector<TPoint>& out, int cx, int cy, int rx, int ry, int w, int h) {
    const int n = EllipseVertexCount(rx, ry);
    out.reserve(out.size() + n);
    for (int i = 0; i < n; ++i) {
        const double theta = i * 2 * std::numbers::pi / n;
        // nearbyint rounds halves to even in the default rounding mode.
        const double x = std::nearbyint(cx + rx * std::cos(theta));
        const double y = std::nearbyint(cy + ry * std::sin(theta));
        out.push_back({static_cast<int>(std::clamp(x, 0.0, static_cast<double>(std::max(w, 0)))),
                       static_cast<int>(std::clamp(y, 0.0, static_cast<double>(std::max(h, 0))))});
    }
}

std::vector<TPoint> EllipseVertices(int cx, int cy, int rx, int ry, int w, int h) {
    std::vector<TPoint> v;
    AppendEllipseVertices(v, cx, cy, rx, ry, w, h);
    return v;
}

std::vector<TPoint> LassoVertices(const std::vector<TPoint>& points, int w, int h) {
    std::vector<TPoint> v;
    v.reserve(points.size());
    for (const TPoint& p : points) v.push_back({std::clamp(p.x, 0, std::max(w, 0)), std::clamp(p.y, 0, std::max(h, 0))});
    return v;
}

void ScaleVertices(std::vector<TPoint>& points, int ox1, int oy1, int ox2, int oy2, int nx1, int ny1, int nx2,
                   int ny2) {
    const double ow = ox2 - ox1, oh = oy2 - oy1;
    for (TPoint& p : points) {
        if (p.x == IESeparator) continue;
        const double fx = ow != 0 ? (p.x - ox1) / ow : 0, fy = oh != 0 ? (p.y - oy1) / oh : 0;
        p.x = static_cast<int>(std::lround(nx1 + fx * (nx2 - nx1)));
        p.y = static_cast<int>(std::lround(ny1 + fy * (ny2 - ny1)));
    }
}

bool FillMaskFromPolygon(TIEMask& mask, const std::vector<TPoint>& polygon) {
    mask.Clear();
    const int value = 1;
    mask.FillPolygons(-1, &value, static_cast<int>(polygon.size()), polygon.data());
    return !mask.IsEmpty();
}
