// TIEMask: the raster form of the selection, one entry per picture pixel, with an inclusive
// bounding box. Storage is allocated (zero-filled) on the first operation that touches pixels.
#pragma once

#include <cstdint>
#include <vector>

struct TPoint {
    int32_t x = 0, y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Separator between polygons in a point list (both coordinates).
constexpr int32_t IESeparator = 1048575;
constexpr int32_t IEEmptyBox = 2147483647;

struct TIECanvas;

// Where the visible part of the mask lies on screen, for TraceOutline: the canvas position of
// that part's top-left screen pixel, and for each of its screen columns and rows the bitmap
// column or row displayed there (the view's own client-to-bitmap mapping).
struct TIEMaskDisplay {
    int ScreenX = 0, ScreenY = 0;
    const int* Cols = nullptr;
    int NumCols = 0;
    const int* Rows = nullptr;
    int NumRows = 0;
};

class TIEMask {
public:
    TIEMask() = default;
    TIEMask(const TIEMask&) = delete;
    TIEMask& operator=(const TIEMask&) = delete;

    void SetSize(int width, int height, int bitsPerPixel = 1);
    void Resize(int newWidth, int newHeight);
    void Clear();
    bool IsEmpty() const { return X1 == IEEmptyBox; }
    int GetPixel(int x, int y) const;
    void SetPixel(int x, int y, int value);
    bool Contains(int x, int y) const { return !bits_.empty() && GetPixel(x, y) != 0; }
    uint8_t* RowAddress(int y);
    const uint8_t* RowAddressOrNull(int y) const;  // nullptr while there is no storage
    int FillSpan(int value, int x1, int y, int x2);
    void FillPolygon(int value, const TPoint* points, int n);
    void FillPolygons(int defaultValue, const int* values, int n, const TPoint* points);
    void RecomputeBounds();
    void Translate(int& dx, int& dy, bool cutBorders);
    // Draws the outline dots of the visible selection onto the canvas: every selected screen pixel
    // with an unselected one among its eight neighbours; colour2 where (x + y + phase) mod 8 is
    // 0..3, colour1 where it is 4..7.
    void TraceOutline(TIECanvas& canvas, const TIEMaskDisplay& display, uint32_t color1, uint32_t color2,
                      int phase);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bpp_; }
    int RowLength() const { return rowLength_; }
    bool HasStorage() const { return !bits_.empty(); }
    void SetEmptyBox() {
        X1 = Y1 = IEEmptyBox;
        X2 = Y2 = 0;
    }

    // Bounding box of the selected pixels, inclusive; empty when X1 == 2147483647.
    int X1 = IEEmptyBox, Y1 = IEEmptyBox, X2 = 0, Y2 = 0;

private:
    void ensureBits();
    void clampBox();
    int rowOffset(int y) const { return (height_ - 1 - y) * rowLength_; }

    int width_ = 0, height_ = 0, bpp_ = 1, rowLength_ = 0;
    std::vector<uint8_t> bits_;  // bottom-up rows
    // Scaled copy of the visible part for TraceOutline, 1 bit per screen pixel with a border of
    // one pixel on each side; kept between drawings, reallocated when the display size changes.
    std::vector<uint64_t> scaled_;
    int scaledW_ = 0, scaledH_ = 0, scaledWords_ = 0;
};
