// The irreversible mosaic: cells on the usual grid whose colours come only from the pixels around
// the hidden area and from fresh randomness, never from the hidden pixels themselves.
//
// A mean mosaic is a known linear function of what it hides: whoever can guess the hidden text's
// font and size renders candidates, pixelates them on the same grid and keeps the one whose cells
// match. Here nothing inside the hidden area is read, so no candidate fits better than another.
// The cells are a smooth fill of the area from its surroundings (a push-pull interpolation over the
// cell grid), each cell then moved a few random levels lighter or darker, so the area still reads
// as "mosaic over something" and blends with what is around it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/ie_mask.h"
#include "core/view_types.h"

// How the pixelize command and the brush compute the cell colours.
enum TIEPixelizeMode {
    iepmMean,          // each cell the mean of the pixels under it (the classic mosaic)
    iepmIrreversible,  // from the surroundings and randomness only
};

// A seed from the operating system's randomness, fresh for every call.
uint64_t IEFreshMosaicSeed();
// The seed an operation uses: the injected one when given, otherwise a fresh one.
inline uint64_t IEMosaicSeed(const std::optional<uint64_t>& injected) {
    return injected ? *injected : IEFreshMosaicSeed();
}

// The hidden area of one operation: pixels of rows Top..Bottom-1 and columns Left..Right-1 (picture
// coordinates, inside the picture) for which Row marks a non-zero flag. Row(y, flags) fills flags
// [0, Right - Left) for row y; it is called for each row at most twice, rows in ascending order.
struct TIEHiddenArea {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    std::function<void(int y, uint8_t* flags)> Row;
    // Optional: pixels that are not hidden by this operation but must not be read either (other
    // hidden areas). Unread(y, x0, x1, flags) sets flags[0, x1 - x0) non-zero for those of columns
    // x0..x1-1 of row y and leaves the others as they are; it may be called from several threads.
    std::function<void(int y, int x0, int x1, uint8_t* flags)> Unread;
};

// Paints every hidden pixel of an ie24RGB picture with the colour of its cell, cells being
// BlockSize squares on a grid anchored at (GridX, GridY) (which may lie outside the picture).
// Colours, and the alpha channel's values when the picture has one, are computed from the
// non-hidden pixels of the cells and of a ring of cells around them, plus the seed; pixels outside
// the hidden area are neither changed nor is a hidden pixel ever read. A BlockSize below 1 acts
// as 1.
void PixelizeHiddenArea(TIEBitmap* picture, const TIEHiddenArea& area, int BlockSize, int GridX, int GridY,
                        uint64_t Seed);

// The rectangle (right/bottom exclusive, clipped to a picture of width x height) whose non-hidden
// pixels PixelizeHiddenArea reads for an area with bounding box left..right-1, top..bottom-1: the
// cells the box touches and a ring of one cell around them. Empty when the box is.
TRect IEHiddenAreaReach(int left, int top, int right, int bottom, int BlockSize, int GridX, int GridY, int width,
                        int height);

// One area hidden with the irreversible mosaic, kept so that it can be filled again: its pixels
// as runs per row and the grid, cell size and seed it was filled with.
struct TIEHiddenPart {
    TRect Frame;    // the box the fill was given (sets the grid's extent); holds every pixel
    TRect Box;      // bounding box of the pixels
    TRect Reach;    // what its fill reads (IEHiddenAreaReach of Frame)
    int BlockSize = 1, GridX = 0, GridY = 0;
    uint64_t Seed = 0;
    // Runs of row Box.Top + k: Runs[2 * i], Runs[2 * i + 1] (first column, one past the last) for
    // RowStart[k] <= i < RowStart[k + 1].
    std::vector<uint32_t> RowStart;
    std::vector<int32_t> Runs;
    // Sets flags[x - x0] to 1 for this part's pixels of row y within columns x0..x1-1.
    void MarkRow(int y, int x0, int x1, uint8_t* flags) const;
    // True when some pixel of the part lies in rectangle r.
    bool Touches(const TRect& r) const;
    // True when the two parts share a pixel.
    bool Overlaps(const TIEHiddenPart& other) const;
};

// Every area hidden with the irreversible mosaic in a picture of Width x Height since it was
// loaded, oldest first. Never changed once shared: an edit makes a new record, so an undo step can
// keep the record of its picture by holding a pointer.
struct TIEHiddenRecord {
    int Width = 0, Height = 0;
    std::vector<std::shared_ptr<const TIEHiddenPart>> Parts;
    // Sets flags[x - x0] to 1 for the hidden pixels of row y within columns x0..x1-1.
    void MarkRow(int y, int x0, int x1, uint8_t* flags) const;
    bool Contains(int x, int y) const;
};

// Hides `area` of an ie24RGB picture with the irreversible mosaic (as PixelizeHiddenArea, whose
// Unread is ignored here) so that the result depends only on pixels hidden by none of the areas of
// `before` and of this one: every earlier area whose fill read a pixel of the new one is filled
// again, with its own grid, cells and seed, from the pixels outside all of them, and so is every
// later area lying over one filled again (in their order, so overlaps look as they did). Areas the
// new one does not reach keep their pixels. Returns the record after the edit (`before` when the
// area has no pixel; a new record when `before` is null or for another picture size) and sets
// `written`, when given, to the bounding box of every pixel written.
std::shared_ptr<const TIEHiddenRecord> IEHideIrreversibly(TIEBitmap* picture,
                                                          const std::shared_ptr<const TIEHiddenRecord>& before,
                                                          const TIEHiddenArea& area, int BlockSize, int GridX,
                                                          int GridY, uint64_t Seed, TRect* written = nullptr);

// Drops the picture's alpha channel when every pixel of it is opaque: such a channel says nothing,
// and a picture loaded opaque has none, so whether a file keeps an alpha channel then does not
// depend on what a mosaic hid.
void IEDropOpaqueAlpha(TIEBitmap* picture);

// The region form, with PixelizeBitmap's arguments: the hidden area is the region (X2/Y2 exclusive,
// INT_MAX reaches the edge) limited to the mask's selected pixels when a non-empty mask is given;
// the grid starts at (X1, Y1). Colours and alpha channel alike.
void PixelizeBitmapIrreversible(TIEBitmap* bitmap, const TIEMask* mask, int BlockSize, int X1, int Y1, int X2,
                                int Y2, uint64_t Seed);
