// The mosaic routine: flat square cells painted with the mean colour of their squares.
#pragma once

#include <climits>

#include "core/ie_bitmap.h"
#include "core/ie_mask.h"
#include "core/ie_object.h"

// Cell edge in pixels: ceiling of Factor * ((W + H) / 2), the product taken in 80-bit extended
// precision as the original routine did.
int PixelizeBlockSize(double Factor, int W, int H);

// The smallest cell a mosaic is made with: cells of one pixel copy every pixel onto itself and
// hide nothing, so a region or stroke whose cells would be 1 pixel gets 2-pixel cells.
constexpr int IEMinMosaicCell = 2;
// Cells below this edge can leave large text and faces recognisable; the user is told so.
constexpr int IESmallMosaicCell = 4;
// The cell a region or stroke is really made with for a computed cell edge.
constexpr int IEEffectiveCell(int cellSize) { return cellSize < IEMinMosaicCell ? IEMinMosaicCell : cellSize; }

// Pixelates columns X1..X2-1 and rows Y1..Y2-1 of an ie24RGB buffer (INT_MAX for X2/Y2 reaches the
// edge). The grid starts at (X1, Y1); cell means cover the whole cell squares, clipped only by the
// picture; writes are limited to the region and, when a non-empty mask is given, to its selected
// pixels. A BlockSize below 1 is treated as 1.
void PixelizeBitmap(TIEBitmap* bitmap, const TIEMask* mask, int BlockSize, int X1, int Y1, int X2, int Y2,
                    const TIEProgressEvent& OnProgress = nullptr, TObject* Sender = nullptr);

// Gives the picture's alpha channel (when it has one) the same cells as PixelizeBitmap gives the
// colours, with the same region, grid and mask: otherwise the shape of what was hidden (text on a
// transparent ground, a signature) would stay in it, sharp, under flat colours.
// A deliberate departure from the classic mosaic filter, which writes only the three colour bytes
// and neither reads nor changes the alpha channel; pictures without one are not affected.
void PixelizeAlphaChannel(TIEBitmap* picture, const TIEMask* mask, int BlockSize, int X1, int Y1, int X2, int Y2);
