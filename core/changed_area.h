// TIEChangedArea: the parts of the picture that edits changed since it was loaded, as a list of
// rectangles (bitmap coordinates, right/bottom exclusive) or "everything". A save that copies
// the loaded file's untouched parts needs to know exactly which parts are no longer the file's:
// every pixel an edit wrote must lie inside some rectangle here.
#pragma once

#include <vector>

#include "core/view_types.h"

class TIEChangedArea {
public:
    // More rectangles than this are folded into their bounding box (still covering every one).
    static constexpr size_t MaxRects = 4096;

    bool IsEmpty() const { return !all_ && rects_.empty(); }
    bool All() const { return all_; }
    const std::vector<TRect>& Rects() const { return rects_; }

    // Adds `r` clipped to a picture of width x height; an empty rectangle adds nothing.
    void Add(const TRect& r, int width, int height);
    void AddAll() {
        all_ = true;
        rects_.clear();
    }
    void Clear() {
        all_ = false;
        rects_.clear();
    }
    // True when pixel (x, y) lies in the area.
    bool Contains(int x, int y) const;

private:
    std::vector<TRect> rects_;
    bool all_ = false;
};
