// TIEVectorizedSelection: the selection kept as polygons while it is drawn, sized or moved, and
// the dashed outline (marching ants) drawn from those polygons.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ie_mask.h"
#include "core/view_types.h"

class TIEVectorizedSelection {
public:
    // --- points and polygons (bitmap coordinates) ---
    void ClearPolygons();
    // Starts a polygon with the given value (1 adds, 0 subtracts).
    void NewPolygon(int value);
    void AddPoint(int x, int y);
    // Drops the last polygon (back to and including the last separator).
    void RemoveLastPolygon();
    int PolygonCount() const;
    bool IsEmpty() const { return points_.empty(); }
    // Exactly four points whose sides are horizontal and vertical in alternation.
    bool IsRectangle() const;
    // Moves every vertex and the box, clamping coordinates into 0..w and 0..h.
    void Offset(int dx, int dy, int w, int h);
    // Replaces the vertices (separators kept where they are); used by sizing.
    void SetPoint(int i, int x, int y);

    int PointCount() const { return static_cast<int>(points_.size()); }
    const TPoint* Points() const { return points_.data(); }
    const std::vector<TPoint>& PointList() const { return points_; }
    // One value per polygon, in order; may hold stale entries past PolygonCount().
    const int* PolygonValues() const { return values_.data(); }
    int PolygonValue(int i) const { return i < static_cast<int>(values_.size()) ? values_[i] : 1; }
    // Makes sure every polygon has a value (`value` for those without one), so that the list can
    // be handed to the mask fill as it is.
    void EnsureValues(int value) {
        const size_t n = static_cast<size_t>(PolygonCount());
        if (values_.size() < n) values_.resize(n, value);
    }
    // Smallest and largest vertex coordinates (separators excluded); valid when not empty.
    int BoxX1() const { return boxX1_; }
    int BoxY1() const { return boxY1_; }
    int BoxX2() const { return boxX2_; }
    int BoxY2() const { return boxY2_; }

    // 0 general polygon, 1 axis-aligned rectangle, 2 ellipse; every point change resets it to 0.
    int ShapeKind = 0;
    bool Visible = false;
    bool Animated = false, Sizeable = false, ShowCenter = false;
    int DashPhase = 0;  // 0..9
    uint32_t DashColor1 = 0xFF000000;  // black
    uint32_t DashColor2 = 0xFFFFFFFF;  // white

    // --- outline drawing (screen coordinates) ---
    // The dash counter restarts at DashPhase.
    void BeginDash() { dashCounter_ = DashPhase; }
    int DashCounter() const { return dashCounter_; }
    // Plots the line from (x1, y1) towards (x2, y2), end point excluded, continuing the dash
    // counter. Pixels outside the canvas are skipped but still counted.
    void DashLine(TIECanvas& c, int x1, int y1, int x2, int y2);
    // The whole outline from vertices already converted to screen coordinates (same layout as
    // the store, separators included). A rectangle is drawn as its four edges; other shapes as
    // lines between consecutive vertices, each polygon closed unless `lastOpen` (a polygon in
    // progress) for the last one.
    void DrawOutline(TIECanvas& c, const std::vector<TPoint>& screenPts, bool rectangle, bool lastOpen);

private:
    void recomputeBox();
    void advanceDash(int64_t pixels);

    std::vector<TPoint> points_;
    std::vector<int> values_;
    int boxX1_ = 0, boxY1_ = 0, boxX2_ = 0, boxY2_ = 0;
    int dashCounter_ = 0;
};
