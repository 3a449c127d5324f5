#include "core/changed_area.h"

#include <algorithm>

void TIEChangedArea::Add(const TRect& r, int width, int height) {
    if (all_) return;
    const TRect c{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, width), std::min(r.Bottom, height)};
    if (c.Left >= c.Right || c.Top >= c.Bottom) return;
    for (const TRect& o : rects_)
        if (o.Left <= c.Left && o.Top <= c.Top && o.Right >= c.Right && o.Bottom >= c.Bottom) return;
    if (rects_.size() >= MaxRects) {
        TRect box = c;
        for (const TRect& o : rects_) {
            box.Left = std::min(box.Left, o.Left);
            box.Top = std::min(box.Top, o.Top);
            box.Right = std::max(box.Right, o.Right);
            box.Bottom = std::max(box.Bottom, o.Bottom);
        }
        rects_.assign(1, box);
        return;
    }
    rects_.push_back(c);
}

bool TIEChangedArea::Contains(int x, int y) const {
    if (all_) return true;
    for (const TRect& r : rects_)
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
    return false;
}
