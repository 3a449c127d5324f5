// Building the polygons of the three selection shapes in bitmap coordinates, and filling a mask
// from them. No view is needed: the selection tools, the command-line tool and the tests share
// these functions.
#pragma once

#include <vector>

#include "core/ie_mask.h"

// The rectangle with corners (x1, y1) and (x2, y2) on pixel corners, ordered and clamped as the
// rectangle tool does (x1 into 0..w-1, y1 into 0..h-1, x2 into 0..w, y2 into 0..h); the four
// vertices top-left, top-right, bottom-right, bottom-left. `square` makes y2 = y1 + (x2 - x1)
// before ordering (the side follows the horizontal extent).
std::vector<TPoint> RectangleVertices(int x1, int y1, int x2, int y2, int w, int h, bool square = false);

// Vertex count of the ellipse tool: max(50, Trunc(2 pi min(rx, ry))).
int EllipseVertexCount(int rx, int ry);

// Appends the ellipse tool's vertices around centre (cx, cy) with radii rx, ry (bitmap pixels):
// rounded half to even and clamped into 0..w, 0..h.
void AppendEllipseVertices(std::vector<TPoint>& out, int cx, int cy, int rx, int ry, int w, int h);
std::vector<TPoint> EllipseVertices(int cx, int cy, int rx, int ry, int w, int h);

// Free-hand vertices clamped into 0..w, 0..h as the lasso tool keeps them.
std::vector<TPoint> LassoVertices(const std::vector<TPoint>& points, int w, int h);

// Scales vertices (separators kept) from box (ox1, oy1)-(ox2, oy2) into (nx1, ny1)-(nx2, ny2).
void ScaleVertices(std::vector<TPoint>& points, int ox1, int oy1, int ox2, int oy2, int nx1, int ny1, int nx2,
                   int ny2);

// Replaces the mask's content with one adding polygon, as committing a new selection does.
// Returns true when the polygon selects at least one pixel.
bool FillMaskFromPolygon(TIEMask& mask, const std::vector<TPoint>& polygon);
