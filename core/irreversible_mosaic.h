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
#include <optional>

#include "core/ie_bitmap.h"
#include "core/ie_mask.h"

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
};

// Paints every hidden pixel of an ie24RGB picture with the colour of its cell, cells being
// BlockSize squares on a grid anchored at (GridX, GridY) (which may lie outside the picture).
// Colours, and the alpha channel's values when the picture has one, are computed from the
// non-hidden pixels of the cells and of a ring of cells around them, plus the seed; pixels outside
// the hidden area are neither changed nor is a hidden pixel ever read. A BlockSize below 1 acts
// as 1.
void PixelizeHiddenArea(TIEBitmap* picture, const TIEHiddenArea& area, int BlockSize, int GridX, int GridY,
                        uint64_t Seed);

// The region form, with PixelizeBitmap's arguments: the hidden area is the region (X2/Y2 exclusive,
// INT_MAX reaches the edge) limited to the mask's selected pixels when a non-empty mask is given;
// the grid starts at (X1, Y1). Colours and alpha channel alike.
void PixelizeBitmapIrreversible(TIEBitmap* bitmap, const TIEMask* mask, int BlockSize, int X1, int Y1, int X2,
                                int Y2, uint64_t Seed);
