// Searching a picture for what to hide: the grey copy every finder works on, the run of all
// finders for a set of kinds with one progress, and the boxes grown into the regions to hide.
#pragma once

#include <memory>
#include <vector>

#include "core/ie_mask.h"
#include "detect/finding.h"

class TIEBitmap;

// The rows of a picture of any pixel format in grey (luma of the colours as shown) and in R, G, B,
// one at a time: for sending a picture on without a copy of it (formats other than 24- and 32-bit
// colour and 8-bit grey are converted once).
class TPictureRows {
public:
    explicit TPictureRows(const TIEBitmap& bitmap);
    ~TPictureRows();
    int Width = 0, Height = 0;  // 0 for an empty picture
    void Grey(int y, uint8_t* out) const;  // Width bytes
    void Rgb(int y, uint8_t* out) const;   // 3 × Width bytes

private:
    const TIEBitmap* source_ = nullptr;
    std::unique_ptr<TIEBitmap> converted_;
    int format_ = 0;
};

// Grey copy of a picture of any pixel format (luma of the colours as shown); with `colour`, its
// Rgb holds the colours as well.
TGreyPicture GreyOf(const TIEBitmap& bitmap, bool colour = false);

// A copy of `picture` shrunk (each pixel the mean of the pixels it covers) so that it holds at
// most `maxPixels`; `scale` gets full-size pixels per reduced pixel (1 = unchanged copy). Grey only.
TGreyPicture Reduced(const TGreyPicture& picture, int64_t maxPixels, double& scale);

// Runs the finders of this build for the `wanted` kinds on the picture in this process, at once
// on every core, and returns what they found, top to bottom. `progress` (may be empty) gets 0 … 1
// for the whole search on the calling thread. (Part of the finders' library, tessaro_finders: the
// window and tessaro-cli search through FindApart in detect/finder_process.h instead.)
std::vector<TFinding> FindAll(const TIEBitmap& bitmap, TFindKinds wanted, const TFindProgress& progress);
std::vector<TFinding> FindAll(const TGreyPicture& picture, TFindKinds wanted, const TFindProgress& progress);
// The same with the given finders.
std::vector<TFinding> FindWith(const std::vector<std::unique_ptr<TFinder>>& finders, const TGreyPicture& picture,
                               TFindKinds wanted, const TFindProgress& progress);

// The region to hide for a finding: its box grown on every side so that nothing of the thing
// shows at the edge of the mosaic, kept within a `width` × `height` picture.
TFinding WithMargin(const TFinding& finding, int width, int height);
// Faces are hidden under the ellipse inscribed in the grown box; the rest under rectangles.
inline bool HiddenByEllipse(const TFinding& f) { return f.Kind == TFindKind::Face; }

// The polygon that hides a finding, in picture coordinates as the selection tools keep them:
// for faces the ellipse tool's polygon inscribed in the grown box, for the rest the rectangle
// tool's polygon of the grown box (WithMargin).
std::vector<TPoint> HidingPolygon(const TFinding& finding, int width, int height);
std::vector<std::vector<TPoint>> HidingPolygons(const std::vector<TFinding>& findings, int width, int height);
