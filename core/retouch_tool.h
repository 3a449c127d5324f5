// The brush family of view interactions; the view hosts one pixelize brush.
//
// A stroke is kept as a coverage map over the stroke buffer's rectangle (picture coordinates,
// origin `StrokeOrigin`, may reach beyond the picture). The buffer's colour planes always mirror
// the picture, black where the buffer lies outside it, so they are never stored: cell means are
// read from the picture itself. What the stroke will do to the picture, the feathered coverage and
// the mosaic cell colours, is kept up to date only where a mouse move changed it, so a move costs
// the area of its new stamps whatever the stroke's length, and the preview redraws only that area.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "core/irreversible_mosaic.h"
#include "core/pixelize.h"
#include "core/view_base.h"

enum TIECursorShape { iecsCircle, iecsRectangle };
enum TIERetouchMode { iermPixelize };

// Rows of one stamp of a brush of width w and height h: (h + 1) rows, each the inclusive column
// range [first, second] relative to the stamp's left edge (a filled ellipse inscribed in the
// (w + 1) x (h + 1) box, or the whole box for iecsRectangle). A row may be empty (first > second).
std::vector<std::pair<int, int>> BrushStampRows(TIECursorShape shape, int w, int h);

class TIECursorToolInteraction : public TIEUserInteraction {
public:
    explicit TIECursorToolInteraction(TIEViewBase* owner);
    ~TIECursorToolInteraction() override;

    // --- brush geometry ---
    int BrushWidth() const { return brushW_; }
    int BrushHeight() const { return brushH_; }
    // Width when width = height, else height + width * 10000; writing n > 9999 sets width
    // n div 10000 and height n mod 10000, any other n sets both.
    int BrushSize() const;
    void SetBrushSize(int n);
    TIECursorShape BrushShape() const { return shape_; }
    void SetBrushShape(TIECursorShape s);
    int FeatherWidth = 2;
    int Opacity = 255;
    // iepmIrreversible: the committed stroke's cells come from the pixels around the stroke and
    // from randomness (PixelizeSeed when set, else fresh for every stroke), never from the pixels
    // it covers; every pixel the feathered stroke touches takes its cell's colour in full (a
    // blend would let the covered pixels through). Earlier irreversible areas whose fill read
    // pixels the stroke covers are filled again (TIEProc::HideIrreversibly). The live preview
    // stays the mean mosaic.
    TIEPixelizeMode PixelizeMode = iepmMean;
    std::optional<uint64_t> PixelizeSeed;
    // Stamp positions snap to multiples of this: min(cell size, min(width, height) div 2).
    int StampStep() const;
    // Mosaic cell edge used by the effect (at least 1).
    virtual int EffectCellSize() const { return 1; }

    // --- the stroke ---
    bool StrokeInProgress() const override { return active_; }
    // Stroke buffer rectangle in picture coordinates (origin may be negative); 0 x 0 when idle.
    int StrokeOriginX() const { return ox_; }
    int StrokeOriginY() const { return oy_; }
    int StrokeWidth() const { return bw_; }
    int StrokeHeight() const { return bh_; }
    int LastX() const { return lastX_; }
    int LastY() const { return lastY_; }
    int ShiftOffsetX() const { return shiftDX_; }
    int ShiftOffsetY() const { return shiftDY_; }
    // The stroke buffer as the brush describes it: ie24RGB colour planes mirroring the picture
    // (black outside it) with the coverage (0 or 255) as alpha channel; nullptr when idle.
    std::unique_ptr<TIEBitmap> StrokeBitmap() const;

    // --- view interaction ---
    void SetEnabled(bool v) override;
    bool MouseDown(TMouseButton b, TShiftState s, int x, int y) override;
    bool MouseMove(TShiftState s, int x, int y, bool captured) override;
    bool MouseUp(TMouseButton b, TShiftState s, int x, int y) override;
    void KeyDown(int& key, TShiftState s, bool pressed) override;
    void DrawPreview(TIECanvas& canvas) override;
    void Cancel() override;
    void AbortStroke() override;
    // Applies the stroke to the picture; false when there was no stroke or nothing changed.
    bool CommitStroke();
    // Progress of CommitStroke on a big stroke: reports as its rows are written, and 100 once the
    // commit of a stroke is over (changed or not).
    TIEProgressEvent OnProgress;

    // Picture rectangle (right/bottom exclusive) changed by the last press, move or commit:
    // for a press or move the buffer plus one brush size to the right and below.
    TRect LastChangedRect() const { return changed_; }
    // Picture rectangles whose preview the last press or move changed (what it repainted).
    const std::vector<TRect>& LastRepaintRects() const { return dirtyRects_; }
    // Shows or hides the view's zone cursor for the current brush.
    void RefreshCursor();

protected:
    // The effect: a colour for each cell of the stroke buffer's grid (see cellColour).
    virtual uint32_t EffectMean(int64_t sumB, int64_t sumG, int64_t sumR, int64_t count) const;
    virtual void Report(TIEUserInteractionEvent e);

private:
    struct Plane;
    void discard();
    void compositeMean(int left, int top, int right, int bottom);
    void beginStroke(int px, int py);
    // Segment step for picture point (px, py); extends the dirty rectangle.
    void segmentStep(int px, int py);
    void growFor(int sx, int sy);
    void stamp(int bx, int by);
    void ensurePlane(int left, int top, int right, int bottom);
    void refreshFeather(int left, int top, int right, int bottom);
    uint32_t cellColour(int px, int py);
    uint32_t pixelColour(int x, int y);
    uint32_t cellMean(int i, int j);
    void dirty(int left, int top, int right, int bottom);
    void addDirtyRect(int left, int top, int right, int bottom);
    void clearDirty();
    void flushDirty();
    TRect screenRect(const TRect& pic) const;
    void invalidate(const TRect& pic);
    int64_t quant(int64_t v) const;
    const TIEBitmap* source();

    int brushW_ = 50, brushH_ = 50;
    TIECursorShape shape_ = iecsCircle;

    bool active_ = false;
    int ox_ = 0, oy_ = 0, bw_ = 0, bh_ = 0;
    int lastX_ = 0, lastY_ = 0;
    int shiftDX_ = 0, shiftDY_ = 0;
    TRect changed_;
    // Dirty area of the current step (picture coordinates, right/bottom exclusive).
    int dl_ = 0, dt_ = 0, dr_ = 0, db_ = 0;
    bool haveDirty_ = false;
    std::vector<TRect> dirtyRects_;
    // Bounding box of the coverage (picture coordinates, right/bottom exclusive): the only
    // place where the preview can change when every cell does.
    bool haveCover_ = false;
    // Cell size and feather width of the last segment step.
    int stepCell_ = 0, stepFeather_ = 0;
    int covL_ = 0, covT_ = 0, covR_ = 0, covB_ = 0;
    // Last stamp placed (buffer geometry unchanged since), to skip repeating it.
    bool haveLastStamp_ = false;
    int lastStampX_ = 0, lastStampY_ = 0;

    std::unique_ptr<Plane> plane_;
    std::vector<std::pair<int, int>> stampRows_;
    int stampRowsW_ = -1, stampRowsH_ = -1;
    TIECursorShape stampRowsShape_ = iecsCircle;
    // 24-bit copy of a picture in another pixel format (the colour planes' source).
    std::unique_ptr<TIEBitmap> source24_;
    // The undo step's copy of the picture, taken at the press and saved at the release.
    std::unique_ptr<TObject> pendingUndo_;
    // Cell colour cache, one entry per cell position over the plane: cell (i, j) of the grid is
    // entry (i + (ox_ - cacheX_) / cs, j + (oy_ - cacheY_) / cs), so a buffer that grows by whole
    // cells to the left or upwards keeps its colours. An entry is valid while its stamp matches.
    std::vector<uint32_t> cellColour_;
    std::vector<uint32_t> cellGen_;
    uint32_t gen_ = 1;
    int cellCols_ = 0, cellRows_ = 0, cellSize_ = 0;
    int cellOx_ = 0, cellOy_ = 0, cellBw_ = 0, cellBh_ = 0;
    int cacheX_ = 0, cacheY_ = 0;
    int cachePlaneL_ = 0, cachePlaneT_ = 0, cachePlaneW_ = -1, cachePlaneH_ = -1;
    void syncCells();
    void invalidateCellColumns(int fromX, int toX);
    void invalidateCellRows(int fromY, int toY);
    // Sums of square blocks of the picture (see syncBlocks for their lattice): when the buffer's
    // origin moves by less than a cell, every cell changes, and its mean is then block sums for
    // the most part instead of all its pixels.
    static constexpr int BlockEdge = 8;
    struct BlockSum {
        uint32_t b, g, r, summed;
    };
    struct FreeBlocks {
        void operator()(BlockSum* p) const { std::free(p); }
    };
    std::unique_ptr<BlockSum, FreeBlocks> blocks_;
    int blockG_ = 0, blockX_ = 0, blockY_ = 0, blockCols_ = 0, blockRows_ = 0;
    void syncBlocks();
    void ensureBlocks();
    void drawUnitRows(TIECanvas& canvas, int sy0, int sy1, int sx0, int x0, int x1, int op);
    const BlockSum& blockSum(int bi, int bj);
    void addPixels(int x0, int y0, int x1, int y1, int64_t sum[3]);
    void syncFeather();
    int featherUsed_ = 2;
};

class TIERetouchToolInteraction : public TIECursorToolInteraction {
public:
    using TIECursorToolInteraction::TIECursorToolInteraction;
    TIERetouchMode RetouchMode() const { return mode_; }
    void SetRetouchMode(TIERetouchMode m);
    // Cell edge in picture pixels written by the shell; values below 2 act as 2 (IEEffectiveCell).
    int PixelSize = 10;
    int EffectCellSize() const override { return IEEffectiveCell(PixelSize); }

private:
    TIERetouchMode mode_ = iermPixelize;
};
