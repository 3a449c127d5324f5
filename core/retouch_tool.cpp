#include "core/retouch_tool.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/feather.h"
#include "core/proc.h"

namespace {

// Round(a / b) with halves to the even neighbour, exactly (b > 0).
int64_t roundDivEven(int64_t a, int64_t b) {
    int64_t q = a / b, r = a % b;
    if (r < 0) {
        r += b;
        --q;
    }
    if (2 * r > b || (2 * r == b && (q & 1))) ++q;
    return q;
}

inline uint8_t blend(int over, int under, int a) {
    return static_cast<uint8_t>((over * a + under * (255 - a) + 127) / 255);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// a mod m in [0, m) and floor(a / m), for m > 0.
int floorMod(int64_t a, int m) {
    const int64_t r = a % m;
    return static_cast<int>(r < 0 ? r + m : r);
}
int floorDiv(int64_t a, int m) { return static_cast<int>((a - floorMod(a, m)) / m); }

// True when any of the n bytes at p is not 0.
bool anyNonZero(const uint8_t* p, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        if (v) return true;
    }
    for (; i < n; ++i)
        if (p[i]) return true;
    return false;
}

}  // namespace

std::vector<std::pair<int, int>> BrushStampRows(TIECursorShape shape, int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    std::vector<std::pair<int, int>> rows(static_cast<size_t>(h) + 1);
    if (shape == iecsRectangle) {
        for (auto& r : rows) r = {0, w};
        return rows;
    }
    // Pixel (i, j) of the (w + 1) x (h + 1) box is inside when its centre lies in the inscribed
    // ellipse: with A = w + 1, B = h + 1, u = 2i + 1 - A, v = 2j + 1 - B: u²B² + v²A² <= A²B².
    const int64_t A = w + 1, B = h + 1;
    for (int j = 0; j <= h; ++j) {
        const int64_t v = 2 * static_cast<int64_t>(j) + 1 - B;
        const int64_t rest = A * A * B * B - v * v * A * A;
        int first = 1, last = 0;
        if (rest >= 0) {
            // Largest |u| with u²B² <= rest, u of the parity of A - 1 (u = 2i + 1 - A).
            int lo = -1;
            for (int i = 0; i <= w / 2 + (w % 2); ++i) {
                const int64_t u = 2 * static_cast<int64_t>(i) + 1 - A;
                if (u * u * B * B <= rest) {
                    lo = i;
                    break;
                }
            }
            if (lo >= 0) {
                first = lo;
                last = w - lo;
            }
        }
        rows[static_cast<size_t>(j)] = {first, last};
    }
    return rows;
}

// Coverage and feathered coverage of the stroke, in picture coordinates over a rectangle large
// enough for any buffer the stroke can grow to. Both are 0 outside the stroke buffer.
struct TIECursorToolInteraction::Plane {
    int left = 0, top = 0, width = 0, height = 0;
    // Per row: first and last column (picture coordinates) that may hold coverage; a row
    // without any has first > last. Only ever widened, so always a bound.
    std::vector<int> first, last;
    void Widen(int y, int x0, int x1) {
        const size_t i = static_cast<size_t>(y - top);
        first[i] = std::min(first[i], x0);
        last[i] = std::max(last[i], x1);
    }
    std::unique_ptr<uint8_t, FreeDeleter> cov, fea;
    uint8_t* Cov(int x, int y) const {
        return cov.get() + (static_cast<int64_t>(y) - top) * width + (static_cast<int64_t>(x) - left);
    }
    uint8_t* Fea(int x, int y) const {
        return fea.get() + (static_cast<int64_t>(y) - top) * width + (static_cast<int64_t>(x) - left);
    }
    bool Covers(int l, int t, int r, int b) const {
        return l >= left && t >= top && r <= left + width && b <= top + height;
    }
};

TIECursorToolInteraction::TIECursorToolInteraction(TIEViewBase* owner) : TIEUserInteraction(owner) {}
TIECursorToolInteraction::~TIECursorToolInteraction() = default;

int TIECursorToolInteraction::BrushSize() const {
    if (brushW_ == brushH_) return brushW_;
    return brushH_ + brushW_ * 10000;
}

void TIECursorToolInteraction::SetBrushSize(int n) {
    if (n == BrushSize()) return;
    if (n > 9999) {
        brushW_ = n / 10000;
        brushH_ = n % 10000;
    } else {
        brushW_ = brushH_ = n;
    }
    RefreshCursor();
}

void TIECursorToolInteraction::SetBrushShape(TIECursorShape s) {
    if (s == shape_) return;
    shape_ = s;
    RefreshCursor();
}

int TIECursorToolInteraction::StampStep() const {
    return std::min(EffectCellSize(), std::min(brushW_, brushH_) / 2);
}

int64_t TIECursorToolInteraction::quant(int64_t v) const {
    const int64_t s = StampStep();
    if (s < 2) return v;
    return s * (v / s) + s / 2;
}

void TIECursorToolInteraction::RefreshCursor() {
    if (!Parent) return;
    Parent->SetZoneCursor(Enabled && Parent->AutoCursors, brushW_, brushH_, shape_ == iecsCircle);
}

void TIECursorToolInteraction::SetEnabled(bool v) {
    if (v == Enabled) return;
    Enabled = v;
    discard();
    RefreshCursor();
}

void TIECursorToolInteraction::Report(TIEUserInteractionEvent e) {
    if (Parent && Parent->OnUserInteraction) Parent->OnUserInteraction(Parent, e);
}

void TIECursorToolInteraction::discard() {
    active_ = false;
    ox_ = oy_ = bw_ = bh_ = 0;
    plane_.reset();
    source24_.reset();
    pendingUndo_.reset();
    cellColour_.clear();
    cellGen_.clear();
    cellCols_ = cellRows_ = cellSize_ = 0;
    cellOx_ = cellOy_ = cellBw_ = cellBh_ = 0;
    cachePlaneW_ = cachePlaneH_ = -1;
    blocks_.reset();
    blockG_ = blockCols_ = blockRows_ = 0;
    haveCover_ = false;
    haveLastStamp_ = false;
    haveDirty_ = false;
}

const TIEBitmap* TIECursorToolInteraction::source() {
    TIEBitmap* pic = Parent->IEBitmap();
    if (!pic->IsAllocated() || pic->PixelFormat() == ie24RGB) return pic;
    if (!source24_) {
        source24_ = std::make_unique<TIEBitmap>();
        source24_->SetLocation(ieMemory);
        source24_->Assign(pic);
        source24_->ConvertPixelFormat(ie24RGB);
    }
    return source24_.get();
}

// ---- dirty area and repaint ----

void TIECursorToolInteraction::dirty(int left, int top, int right, int bottom) {
    if (left >= right || top >= bottom) return;
    if (!haveDirty_) {
        dl_ = left;
        dt_ = top;
        dr_ = right;
        db_ = bottom;
        haveDirty_ = true;
        return;
    }
    dl_ = std::min(dl_, left);
    dt_ = std::min(dt_, top);
    dr_ = std::max(dr_, right);
    db_ = std::max(db_, bottom);
}

void TIECursorToolInteraction::clearDirty() {
    haveDirty_ = false;
    dirtyRects_.clear();
}

void TIECursorToolInteraction::addDirtyRect(int left, int top, int right, int bottom) {
    if (left >= right || top >= bottom) return;
    dirtyRects_.push_back(TRect{left, top, right, bottom});
}

void TIECursorToolInteraction::flushDirty() {
    if (haveDirty_) {
        dirtyRects_.push_back(TRect{dl_, dt_, dr_, db_});
        haveDirty_ = false;
    }
    for (const TRect& r : dirtyRects_) invalidate(r);
}

TRect TIECursorToolInteraction::screenRect(const TRect& pic) const {
    TRect r;
    r.Left = Parent->XBmp2Scr(pic.Left);
    r.Top = Parent->YBmp2Scr(pic.Top);
    r.Right = Parent->XBmp2Scr(pic.Right) + 1;
    r.Bottom = Parent->YBmp2Scr(pic.Bottom) + 1;
    return r;
}

void TIECursorToolInteraction::invalidate(const TRect& pic) {
    if (pic.Left >= pic.Right || pic.Top >= pic.Bottom) return;
    if (Parent->RequestRepaintRect) Parent->RequestRepaintRect(screenRect(pic));
    else if (Parent->RequestRepaint) Parent->RequestRepaint();
}

// ---- the stroke buffer ----

void TIECursorToolInteraction::ensurePlane(int left, int top, int right, int bottom) {
    if (plane_ && plane_->Covers(left, top, right, bottom)) return;
    TIEBitmap* pic = Parent->IEBitmap();
    // Room for the stamps around the picture: a stamp reaches a brush size and a stamp step
    // beyond the clamped pointer. The stamp step, not the cell size, bounds the quantisation;
    // a cell size far beyond the picture (a huge factor) must not size the plane.
    const int m = 3 * std::max({brushW_, brushH_, 0}) + 2 * std::max(StampStep(), 1) + 64;
    int l = std::min(left, -m), t = std::min(top, -m);
    int r = std::max(right, pic->Width() + m), b = std::max(bottom, pic->Height() + m);
    if (plane_) {
        l = std::min(l, plane_->left);
        t = std::min(t, plane_->top);
        r = std::max(r, plane_->left + plane_->width);
        b = std::max(b, plane_->top + plane_->height);
    }
    auto np = std::make_unique<Plane>();
    np->left = l;
    np->top = t;
    np->width = r - l;
    np->height = b - t;
    const size_t n = static_cast<size_t>(np->width) * static_cast<size_t>(np->height);
    np->cov.reset(static_cast<uint8_t*>(std::malloc(n ? n : 1)));
    np->fea.reset(static_cast<uint8_t*>(std::malloc(n ? n : 1)));
    if (!np->cov || !np->fea) throw EIEException("Out of memory for the brush stroke");
    // Cleared here, at the press, rather than page by page while the stroke moves on.
    std::memset(np->cov.get(), 0, n);
    std::memset(np->fea.get(), 0, n);
    np->first.assign(static_cast<size_t>(np->height), INT32_MAX);
    np->last.assign(static_cast<size_t>(np->height), INT32_MIN);
    if (plane_)
        for (int y = plane_->top; y < plane_->top + plane_->height; ++y) {
            np->first[static_cast<size_t>(y - np->top)] = plane_->first[static_cast<size_t>(y - plane_->top)];
            np->last[static_cast<size_t>(y - np->top)] = plane_->last[static_cast<size_t>(y - plane_->top)];
        }
    if (plane_ && bw_ > 0 && bh_ > 0) {
        for (int y = oy_; y < oy_ + bh_; ++y) {
            std::memcpy(np->Cov(ox_, y), plane_->Cov(ox_, y), static_cast<size_t>(bw_));
            std::memcpy(np->Fea(ox_, y), plane_->Fea(ox_, y), static_cast<size_t>(bw_));
        }
    }
    plane_ = std::move(np);
}

// Brings the cell cache in line with the current grid. While the grid lines stay where they
// were (same cell size, the origin moved by whole cells) the cells keep their colours; only the
// cells that a moved right or bottom edge cuts differently are computed again.
void TIECursorToolInteraction::syncCells() {
    const int cs = EffectCellSize();
    const bool samePlane = plane_->left == cachePlaneL_ && plane_->top == cachePlaneT_ &&
                           plane_->width == cachePlaneW_ && plane_->height == cachePlaneH_;
    if (samePlane && cs == cellSize_ && ox_ == cellOx_ && oy_ == cellOy_ && bw_ == cellBw_ && bh_ == cellBh_) return;
    if (cs > 1) {
        const bool sameLines = samePlane && cs == cellSize_ && floorMod(static_cast<int64_t>(ox_) - cacheX_, cs) == 0 &&
                               floorMod(static_cast<int64_t>(oy_) - cacheY_, cs) == 0;
        if (!sameLines) {
            cacheX_ = plane_->left - floorMod(static_cast<int64_t>(plane_->left) - ox_, cs);
            cacheY_ = plane_->top - floorMod(static_cast<int64_t>(plane_->top) - oy_, cs);
            const int cols = plane_->width / cs + 2, rows = plane_->height / cs + 2;
            if (cols != cellCols_ || rows != cellRows_ || ++gen_ == 0) {
                cellCols_ = cols;
                cellRows_ = rows;
                const size_t n = static_cast<size_t>(cellCols_) * static_cast<size_t>(cellRows_);
                cellColour_.assign(n, 0);
                cellGen_.assign(n, 0);
                gen_ = 1;
            }
            cachePlaneL_ = plane_->left;
            cachePlaneT_ = plane_->top;
            cachePlaneW_ = plane_->width;
            cachePlaneH_ = plane_->height;
        } else {
            const int oldR = cellOx_ + cellBw_, newR = ox_ + bw_, oldB = cellOy_ + cellBh_, newB = oy_ + bh_;
            if (oldR != newR) invalidateCellColumns(std::min(oldR, newR) - 1, std::max(oldR, newR) - 1);
            if (oldB != newB) invalidateCellRows(std::min(oldB, newB) - 1, std::max(oldB, newB) - 1);
        }
    }
    cellSize_ = cs;
    cellOx_ = ox_;
    cellOy_ = oy_;
    cellBw_ = bw_;
    cellBh_ = bh_;
    syncBlocks();
}

// Forgets the cells over picture columns [fromX, toX] (rows [fromY, toY] below), in every row.
void TIECursorToolInteraction::invalidateCellColumns(int fromX, int toX) {
    const int c0 = std::max(floorDiv(static_cast<int64_t>(fromX) - cacheX_, cellSize_), 0);
    const int c1 = std::min(floorDiv(static_cast<int64_t>(toX) - cacheX_, cellSize_), cellCols_ - 1);
    for (int j = 0; j < cellRows_; ++j)
        for (int c = c0; c <= c1; ++c) cellGen_[static_cast<size_t>(j) * cellCols_ + c] = 0;
}

void TIECursorToolInteraction::invalidateCellRows(int fromY, int toY) {
    const int r0 = std::max(floorDiv(static_cast<int64_t>(fromY) - cacheY_, cellSize_), 0);
    const int r1 = std::min(floorDiv(static_cast<int64_t>(toY) - cacheY_, cellSize_), cellRows_ - 1);
    for (int j = r0; j <= r1; ++j)
        std::fill_n(cellGen_.begin() + static_cast<std::ptrdiff_t>(j) * cellCols_, cellCols_, 0u);
}

void TIECursorToolInteraction::syncBlocks() {
    // While the origin moves by whole stamp steps, every grid of the stroke has its lines on the
    // lattice of g = gcd(cell, step) through the origin: blocks of g then tile each cell exactly.
    // Where that lattice is too fine (or as coarse as the cells, when the grid never moves by
    // less than a cell) the blocks are BlockEdge wide on a lattice fixed to the picture, and the
    // strips of a cell around them are summed pixel by pixel. Cells too small to hold a block
    // are summed pixel by pixel.
    const int cs = cellSize_, step = StampStep();
    const int g = cs > 1 && step >= 2 ? std::gcd(cs, step) : 0;
    int B = 0, px = 0, py = 0;
    if (g >= 5 && g < cs && g <= 4096) {
        B = g;
        px = floorMod(ox_, g);
        py = floorMod(oy_, g);
    } else if (cs >= 2 * BlockEdge) {
        B = BlockEdge;
    }
    if (B == 0) {
        blockG_ = 0;
        return;
    }
    const bool covers = blockCols_ > 0 && blockX_ <= plane_->left && blockY_ <= plane_->top &&
                        static_cast<int64_t>(blockX_) + static_cast<int64_t>(blockCols_) * B >= static_cast<int64_t>(plane_->left) + plane_->width &&
                        static_cast<int64_t>(blockY_) + static_cast<int64_t>(blockRows_) * B >= static_cast<int64_t>(plane_->top) + plane_->height;
    if (B == blockG_ && covers && floorMod(blockX_, B) == px && floorMod(blockY_, B) == py) return;
    // Another lattice or a new plane: blocks over the plane, allocated when first used (blockSum).
    blockG_ = B;
    blockX_ = plane_->left - floorMod(static_cast<int64_t>(plane_->left) - px, B);
    blockY_ = plane_->top - floorMod(static_cast<int64_t>(plane_->top) - py, B);
    blockCols_ = (plane_->left + plane_->width - blockX_) / B + 2;
    blockRows_ = (plane_->top + plane_->height - blockY_) / B + 2;
    blocks_.reset();
}

void TIECursorToolInteraction::ensureBlocks() {
    if (blocks_) return;
    // Zeroed pages from the system: every block not yet summed.
    const size_t n = static_cast<size_t>(blockCols_) * static_cast<size_t>(blockRows_);
    blocks_.reset(static_cast<BlockSum*>(std::calloc(n, sizeof(BlockSum))));
    if (!blocks_) throw EIEException("Out of memory for the brush stroke");
}

// Sum of lattice block (bi, bj) over the colour planes (the picture, black outside it).
const TIECursorToolInteraction::BlockSum& TIECursorToolInteraction::blockSum(int bi, int bj) {
    if (!blocks_) ensureBlocks();
    BlockSum& bs = blocks_.get()[static_cast<size_t>(bj) * blockCols_ + bi];
    if (bs.summed) return bs;
    const TIEBitmap* src = source();
    const int g = blockG_, x0 = blockX_ + bi * g, y0 = blockY_ + bj * g;
    const int cx0 = std::max(x0, 0), cx1 = std::min(x0 + g, src->Width());
    uint32_t b = 0, gr = 0, r = 0;
    for (int y = std::max(y0, 0); y < std::min(y0 + g, src->Height()) && cx0 < cx1; ++y) {
        const uint8_t* p = src->ScanLine(y) + 3 * static_cast<int64_t>(cx0);
        for (int x = cx0; x < cx1; ++x, p += 3) {
            b += p[0];
            gr += p[1];
            r += p[2];
        }
    }
    bs = BlockSum{b, gr, r, 1};
    return bs;
}

// Colour of the effect at picture pixel (px, py) of the buffer: the mean of its cell over the
// buffer's colour planes (the picture, black outside it). 0x00RRGGBB.
uint32_t TIECursorToolInteraction::cellColour(int px, int py) {
    syncCells();
    if (cellSize_ <= 1) return pixelColour(px, py);
    return cellMean((px - ox_) / cellSize_, (py - oy_) / cellSize_);
}

uint32_t TIECursorToolInteraction::pixelColour(int x, int y) {
    const TIEBitmap* src = source();
    if (x < 0 || y < 0 || x >= src->Width() || y >= src->Height()) return 0;
    const uint8_t* p = src->ScanLine(y) + 3 * static_cast<int64_t>(x);
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Mean of cell (i, j) of the current grid; the cache must be in step (syncCells).
uint32_t TIECursorToolInteraction::cellMean(int i, int j) {
    const int cs = cellSize_;
    const size_t ci = static_cast<size_t>(i + (ox_ - cacheX_) / cs), cj = static_cast<size_t>(j + (oy_ - cacheY_) / cs);
    const size_t k = cj * static_cast<size_t>(cellCols_) + ci;
    if (cellGen_[k] == gen_) return cellColour_[k];
    const int x0 = ox_ + i * cs, y0 = oy_ + j * cs;
    const int x1 = std::min(x0 + cs, ox_ + bw_), y1 = std::min(y0 + cs, oy_ + bh_);
    const int64_t count = static_cast<int64_t>(x1 - x0) * (y1 - y0);
    int64_t sum[3] = {0, 0, 0};
    if (const int B = blockG_; B > 0) {
        // The blocks inside the cell, and the strips around them pixel by pixel.
        const int ix0 = blockX_ + (x0 - blockX_ + B - 1) / B * B, ix1 = blockX_ + (x1 - blockX_) / B * B;
        const int iy0 = blockY_ + (y0 - blockY_ + B - 1) / B * B, iy1 = blockY_ + (y1 - blockY_) / B * B;
        if (ix0 < ix1 && iy0 < iy1) {
            for (int bj = (iy0 - blockY_) / B; bj < (iy1 - blockY_) / B; ++bj)
                for (int bi = (ix0 - blockX_) / B; bi < (ix1 - blockX_) / B; ++bi) {
                    const BlockSum& bs = blockSum(bi, bj);
                    sum[0] += bs.b;
                    sum[1] += bs.g;
                    sum[2] += bs.r;
                }
            addPixels(x0, y0, x1, iy0, sum);
            addPixels(x0, iy1, x1, y1, sum);
            addPixels(x0, iy0, ix0, iy1, sum);
            addPixels(ix1, iy0, x1, iy1, sum);
        } else {
            addPixels(x0, y0, x1, y1, sum);
        }
    } else {
        addPixels(x0, y0, x1, y1, sum);
    }
    const uint32_t c = EffectMean(sum[0], sum[1], sum[2], count);
    cellColour_[k] = c;
    cellGen_[k] = gen_;
    return c;
}

// Adds the colour planes' pixels of picture rectangle [x0, x1) x [y0, y1) (black outside the
// picture) to sum (blue, green, red).
void TIECursorToolInteraction::addPixels(int x0, int y0, int x1, int y1, int64_t sum[3]) {
    const TIEBitmap* src = source();
    const int cx0 = std::max(x0, 0), cx1 = std::min(x1, src->Width());
    const int ry0 = std::max(y0, 0), ry1 = std::min(y1, src->Height());
    if (cx0 >= cx1) return;
    // The rows are short runs far apart: fetched a few rows ahead of the sums.
    constexpr int ahead = 4;
    auto fetch = [&](int y) {
        const uint8_t* q = src->ScanLine(y) + 3 * static_cast<int64_t>(cx0);
        for (int64_t o = 0; o < 3 * static_cast<int64_t>(cx1 - cx0); o += 64) __builtin_prefetch(q + o);
    };
    for (int y = ry0; y < std::min(ry0 + ahead, ry1); ++y) fetch(y);
    for (int y = ry0; y < ry1; ++y) {
        if (y + ahead < ry1) fetch(y + ahead);
        const uint8_t* p = src->ScanLine(y) + 3 * static_cast<int64_t>(cx0);
        // Four pixels (12 bytes) at a time into 12 lanes, then the rest one by one.
        uint32_t lane[12] = {};
        const int n = cx1 - cx0, groups = n / 4;
        for (int q = 0; q < groups; ++q, p += 12)
            for (int l = 0; l < 12; ++l) lane[l] += p[l];
        uint32_t b = lane[0] + lane[3] + lane[6] + lane[9], g = lane[1] + lane[4] + lane[7] + lane[10],
                 r = lane[2] + lane[5] + lane[8] + lane[11];
        for (int x = groups * 4; x < n; ++x, p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        sum[0] += b;
        sum[1] += g;
        sum[2] += r;
    }
}

uint32_t TIECursorToolInteraction::EffectMean(int64_t sumB, int64_t sumG, int64_t sumR, int64_t count) const {
    if (count <= 0) return 0;
    return static_cast<uint32_t>(sumR / count) << 16 | static_cast<uint32_t>(sumG / count) << 8 |
           static_cast<uint32_t>(sumB / count);
}

// A feather width changed during the stroke: the whole buffer is feathered again.
void TIECursorToolInteraction::syncFeather() {
    if (featherUsed_ == FeatherWidth || !plane_) return;
    featherUsed_ = FeatherWidth;
    refreshFeather(ox_, oy_, ox_ + bw_, oy_ + bh_);
}

// Recomputes the feathered coverage over picture rectangle [left, right) x [top, bottom),
// clipped to the buffer and the picture. Feathering reaches only a few pixels, so a window that
// much larger (clipped to the buffer, whose edges the feathering treats as edges) gives exactly
// what feathering the whole buffer gives.
void TIECursorToolInteraction::refreshFeather(int left, int top, int right, int bottom) {
    TIEBitmap* pic = Parent->IEBitmap();
    left = std::max({left, ox_, 0});
    top = std::max({top, oy_, 0});
    right = std::min({right, ox_ + bw_, pic->Width()});
    bottom = std::min({bottom, oy_ + bh_, pic->Height()});
    if (left >= right || top >= bottom) return;
    const int n = std::clamp(FeatherWidth, 0, 256);
    if (n == 0) {
        for (int y = top; y < bottom; ++y)
            std::memcpy(plane_->Fea(left, y), plane_->Cov(left, y), static_cast<size_t>(right - left));
        return;
    }
    const int reach = FeatherReach(n) + 1;
    int wl = std::max(left - reach, ox_), wt = std::max(top - reach, oy_);
    int wr = std::min(right + reach, ox_ + bw_), wb = std::min(bottom + reach, oy_ + bh_);
    // The part of the window that may hold coverage (the rows' bounds). Feathering leaves 0 at 0
    // and a row or column of 0 across the window stops the ramps as an edge would, so the window
    // shrinks to that part plus a margin of zeros: the same values, from the area of the stroke
    // rather than of the buffer's edge. Feathered coverage is 0 wherever coverage is, so nothing
    // outside needs writing; a window without coverage feathers to nothing.
    int ct = INT_MAX, cb = INT_MIN, cl = INT_MAX, cr = INT_MIN;
    for (int y = wt; y < wb; ++y) {
        const size_t pr = static_cast<size_t>(y - plane_->top);
        const int f = std::max(plane_->first[pr], wl), la = std::min(plane_->last[pr], wr - 1);
        if (f > la) continue;
        ct = std::min(ct, y);
        cb = y;
        cl = std::min(cl, f);
        cr = std::max(cr, la);
    }
    if (ct > cb) return;
    wl = std::max(wl, cl - reach - 1);
    wr = std::min(wr, cr + reach + 2);
    wt = std::max(wt, ct - reach - 1);
    wb = std::min(wb, cb + reach + 2);
    left = std::max(left, wl);
    right = std::min(right, wr);
    top = std::max(top, wt);
    bottom = std::min(bottom, wb);
    if (left >= right || top >= bottom) return;
    const int ww = wr - wl, wh = wb - wt;
    std::vector<uint8_t> win(static_cast<size_t>(ww) * wh);
    for (int y = wt; y < wb; ++y)
        std::memcpy(win.data() + static_cast<size_t>(y - wt) * ww, plane_->Cov(wl, y), static_cast<size_t>(ww));
    FeatherCoverage(win.data(), ww, wh, ww, n);
    for (int y = top; y < bottom; ++y)
        std::memcpy(plane_->Fea(left, y), win.data() + static_cast<size_t>(y - wt) * ww + (left - wl),
                    static_cast<size_t>(right - left));
}

void TIECursorToolInteraction::stamp(int bx, int by) {
    const int w = brushW_, h = brushH_;
    if (bw_ <= 0 || bh_ <= 0) {
        bw_ = std::max(w, 0);
        bh_ = std::max(h, 0);
        if (bw_ == 0 || bh_ == 0) {
            bw_ = bh_ = 0;
            return;
        }
        ensurePlane(ox_, oy_, ox_ + bw_, oy_ + bh_);
        haveLastStamp_ = false;
    }
    if (haveLastStamp_ && bx == lastStampX_ && by == lastStampY_) return;
    haveLastStamp_ = true;
    lastStampX_ = bx;
    lastStampY_ = by;
    if (stampRowsW_ != w || stampRowsH_ != h || stampRowsShape_ != shape_) {
        stampRows_ = BrushStampRows(shape_, w, h);
        stampRowsW_ = w;
        stampRowsH_ = h;
        stampRowsShape_ = shape_;
    }
    const int y0 = std::max(by, 0), y1 = std::min(by + h + 1, bh_);
    bool painted = false;
    for (int y = y0; y < y1; ++y) {
        const auto& span = stampRows_[static_cast<size_t>(y - by)];
        const int x0 = std::max(bx + span.first, 0), x1 = std::min(bx + span.second + 1, bw_);
        if (x0 >= x1) continue;
        std::memset(plane_->Cov(ox_ + x0, oy_ + y), 255, static_cast<size_t>(x1 - x0));
        plane_->Widen(oy_ + y, ox_ + x0, ox_ + x1 - 1);
        if (!haveCover_) {
            covL_ = ox_ + x0;
            covR_ = ox_ + x1;
            covT_ = oy_ + y;
            covB_ = oy_ + y + 1;
            haveCover_ = true;
        }
        covL_ = std::min(covL_, ox_ + x0);
        covR_ = std::max(covR_, ox_ + x1);
        covT_ = std::min(covT_, oy_ + y);
        covB_ = std::max(covB_, oy_ + y + 1);
        painted = true;
    }
    if (painted) {
        const int reach = FeatherReach(std::clamp(FeatherWidth, 0, 256)) + 1;
        dirty(ox_ + bx - reach, oy_ + by - reach, ox_ + bx + w + 1 + reach, oy_ + by + h + 1 + reach);
    }
}

void TIECursorToolInteraction::growFor(int sx, int sy) {
    TIEBitmap* pic = Parent->IEBitmap();
    const int PW = pic->Width(), PH = pic->Height();
    const int w = brushW_, h = brushH_;
    int L = std::max(0, ox_ - sx + 30), R = std::max(0, sx + w - ox_ - bw_ + 30);
    int T = std::max(0, oy_ - sy + 30), B = std::max(0, sy + h - oy_ - bh_ + 30);
    if (ox_ - L < 0) L = ox_;
    if (ox_ + R > PW - 1) R = PW - 1 - ox_;
    if (oy_ - T < 0) T = oy_;
    if (oy_ + B > PH - 1) B = PH - 1 - oy_;
    if (L == 0 && R == 0 && T == 0 && B == 0) return;
    const int nox = ox_ - L, noy = oy_ - T;
    int nbw = bw_ + L + R, nbh = bh_ + T + B;
    if (nbw <= 0 || nbh <= 0) nbw = nbh = 0;
    const int reach = FeatherReach(std::clamp(FeatherWidth, 0, 256)) + 1;
    const int oldL = ox_, oldT = oy_, oldR = ox_ + bw_, oldB = oy_ + bh_;
    const int newR = nox + nbw, newB = noy + nbh;
    if (nbw > 0) ensurePlane(nox, noy, newR, newB);
    // Coverage and feathering outside the new rectangle go back to 0.
    if (plane_ && bw_ > 0 && bh_ > 0) {
        auto clear = [&](int y, int from, int to) {
            from = std::max(from, oldL);
            to = std::min(to, oldR);
            if (from >= to) return;
            std::memset(plane_->Cov(from, y), 0, static_cast<size_t>(to - from));
            std::memset(plane_->Fea(from, y), 0, static_cast<size_t>(to - from));
        };
        for (int y = oldT; y < oldB; ++y) {
            if (nbw == 0 || y < noy || y >= newB) {
                clear(y, oldL, oldR);
            } else {
                clear(y, oldL, nox);
                clear(y, newR, oldR);
            }
        }
    }
    const bool originMoved = nox != ox_ || noy != oy_;
    const bool shrunk = R < 0 || B < 0 || L < 0 || T < 0;
    ox_ = nox;
    oy_ = noy;
    bw_ = nbw;
    bh_ = nbh;
    haveLastStamp_ = false;
    if (bw_ == 0) {
        addDirtyRect(std::min(oldL, nox), std::min(oldT, noy), std::max(oldR, newR), std::max(oldB, newB));
        return;
    }
    // Feathering changes only near the edges that moved.
    if (L != 0) refreshFeather(std::min(oldL, nox) - reach, noy, std::max(oldL, nox) + reach, newB);
    if (R != 0) refreshFeather(std::min(oldR, newR) - reach, noy, std::max(oldR, newR) + reach, newB);
    if (T != 0) refreshFeather(nox, std::min(oldT, noy) - reach, newR, std::max(oldT, noy) + reach);
    if (B != 0) refreshFeather(nox, std::min(oldB, newB) - reach, newR, std::max(oldB, newB) + reach);
    const int cs = EffectCellSize();
    if (shrunk) {
        addDirtyRect(std::min(oldL, nox), std::min(oldT, noy), std::max(oldR, newR), std::max(oldB, newB));
        return;
    }
    if (originMoved && (floorMod(L, cs) != 0 || floorMod(T, cs) != 0)) {
        // New grid lines: every cell changes, and with it every pixel the stroke covers.
        if (haveCover_) addDirtyRect(covL_ - reach, covT_ - reach, covR_ + reach, covB_ + reach);
        return;
    }
    // The grid lines stay: the cells keep their colours. The feathering changed near the edges
    // that moved; grown to the right and/or downwards, the old last cells change too.
    if (L != 0) addDirtyRect(std::min(oldL, nox) - reach, noy, std::max(oldL, nox) + reach, newB);
    if (T != 0) addDirtyRect(nox, std::min(oldT, noy) - reach, newR, std::max(oldT, noy) + reach);
    if (R > 0) {
        const int lastCell = ox_ + std::max(oldR - ox_ - 1, 0) / cs * cs;
        addDirtyRect(std::min(lastCell, oldR - reach), oy_, newR, newB);
    }
    if (B > 0) {
        const int lastCell = oy_ + std::max(oldB - oy_ - 1, 0) / cs * cs;
        addDirtyRect(ox_, std::min(lastCell, oldB - reach), newR, newB);
    }
}

void TIECursorToolInteraction::segmentStep(int px, int py) {
    TIEBitmap* pic = Parent->IEBitmap();
    const int PW = pic->Width(), PH = pic->Height();
    const int w = brushW_, h = brushH_;
    const int cx = std::clamp(px, -w, PW + w), cy = std::clamp(py, -h, PH + h);
    const int64_t sx = quant(cx - w / 2), sy = quant(cy - h / 2);
    // A cell size or feather width changed since the last step: every covered pixel may change.
    if (active_ && haveCover_ && (EffectCellSize() != stepCell_ || FeatherWidth != stepFeather_)) {
        const int reach = FeatherReach(std::clamp(std::max(FeatherWidth, stepFeather_), 0, 256)) + 1;
        addDirtyRect(covL_ - reach, covT_ - reach, covR_ + reach, covB_ + reach);
    }
    stepCell_ = EffectCellSize();
    stepFeather_ = FeatherWidth;
    if (!active_) {
        active_ = true;
        featherUsed_ = FeatherWidth;
        ox_ = static_cast<int>(sx);
        oy_ = static_cast<int>(sy);
        bw_ = bh_ = 0;
        haveLastStamp_ = false;
    } else {
        growFor(static_cast<int>(sx), static_cast<int>(sy));
    }
    const int64_t pxq = quant(static_cast<int64_t>(lastX_) - w / 2), pyq = quant(static_cast<int64_t>(lastY_) - h / 2);
    const int64_t dx = std::abs(sx - pxq), dy = std::abs(sy - pyq);
    if (dx == 0 && dy == 0) {
        stamp(static_cast<int>(sx - ox_), static_cast<int>(sy - oy_));
    } else {
        const int stepX = sx >= pxq ? 1 : -1, stepY = sy >= pyq ? 1 : -1;
        auto place = [&](int64_t qx, int64_t qy) {
            stamp(static_cast<int>(quant(qx - ox_)), static_cast<int>(quant(qy - oy_)));
        };
        // Steps along the longer axis whose stamps can reach the buffer (a quantised position
        // lies within two stamp steps of the point); the others would paint nothing. The first
        // one always runs: on an empty buffer it allocates it.
        const int64_t reachS = 2 * static_cast<int64_t>(std::max(StampStep(), 1)) + 1;
        auto span = [&](int64_t start, int step, int64_t n, int64_t origin, int64_t extent, int64_t size,
                        int64_t& from, int64_t& to) {
            const int64_t lo = origin - size - reachS, hi = origin + extent + reachS;
            int64_t a, b;
            if (step > 0) {
                a = lo - start;
                b = hi - start;
            } else {
                a = start - hi;
                b = start - lo;
            }
            from = std::max<int64_t>(a, 1);
            to = std::min<int64_t>(b, n);
        };
        if (dx > dy) {
            place(pxq, pyq);
            int64_t from, to;
            span(pxq, stepX, dx, ox_, bw_, w, from, to);
            for (int64_t i = from; i <= to; ++i) place(pxq + stepX * i, pyq + stepY * roundDivEven(i * dy, dx));
        } else {
            place(pxq, pyq);
            int64_t from, to;
            span(pyq, stepY, dy, oy_, bh_, h, from, to);
            for (int64_t j = from; j <= to; ++j) place(pxq + stepX * roundDivEven(j * dx, dy), pyq + stepY * j);
        }
    }
    lastX_ = cx;
    lastY_ = cy;
    // Feathering follows the new coverage.
    if (haveDirty_) refreshFeather(dl_, dt_, dr_, db_);
    flushDirty();
    changed_ = TRect{ox_, oy_, ox_ + bw_ + w, oy_ + bh_ + h};
}

// ---- input ----

bool TIECursorToolInteraction::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
    if (b != mbLeft || !Parent) return false;
    const int px = Parent->XScr2Bmp(x), py = Parent->YScr2Bmp(y);
    shiftDX_ = shiftDY_ = 0;
    if (s & ssShift) {
        const int g = std::max(std::min(brushW_, brushH_), 10);
        shiftDX_ = static_cast<int>(px - g * roundDivEven(px, g));
        shiftDY_ = static_cast<int>(py - g * roundDivEven(py, g));
    }
    discard();
    if (TIEProc* proc = Parent->Proc(); proc->AutoUndo && (Parent->LayerOptions & (1u << loAutoUndoChangesByUser)))
        pendingUndo_ = proc->SnapshotForLater();
    lastX_ = px;
    lastY_ = py;
    clearDirty();
    segmentStep(px, py);
    if (changed_.Left < changed_.Right && changed_.Top < changed_.Bottom) {
        Report(ieiRetouchStart);
        return true;
    }
    return false;
}

bool TIECursorToolInteraction::MouseMove(TShiftState s, int x, int y, bool captured) {
    if (!captured || !Parent || !active_) return false;
    int px = Parent->XScr2Bmp(x), py = Parent->YScr2Bmp(y);
    if (s & ssShift) {
        const int g = std::max(std::min(brushW_, brushH_), 10);
        px = static_cast<int>(g * roundDivEven(px, g) + shiftDX_);
        py = static_cast<int>(g * roundDivEven(py, g) + shiftDY_);
    }
    if (px == lastX_ && py == lastY_) return false;
    clearDirty();
    segmentStep(px, py);
    if (changed_.Left < changed_.Right && changed_.Top < changed_.Bottom && active_) {
        Report(ieiRetouching);
        return true;
    }
    return false;
}

bool TIECursorToolInteraction::MouseUp(TMouseButton, TShiftState, int, int) {
    if (CommitStroke()) {
        Report(ieiRetouchEnd);
        return true;
    }
    return false;
}

void TIECursorToolInteraction::KeyDown(int& key, TShiftState, bool pressed) {
    if (pressed && key == ieKeyEscape && Parent && Parent->EscCancelsInteraction) Cancel();
}

void TIECursorToolInteraction::Cancel() {
    discard();
    if (Parent && Parent->RequestRepaint) Parent->RequestRepaint();
    Report(ieiRetouchCanceled);
}

void TIECursorToolInteraction::AbortStroke() {
    if (active_) Cancel();
}

// ---- commit and preview ----

bool TIECursorToolInteraction::CommitStroke() {
    if (!active_ || !Parent) return false;
    TIEBitmap* pic = Parent->IEBitmap();
    struct Restore {
        TIECursorToolInteraction* self;
        TIEBitmap* pic;
        TIEPixelFormat format;
        ~Restore() {
            self->discard();
            if (pic->IsAllocated() && pic->PixelFormat() != format) pic->ConvertPixelFormat(format);
            self->Busy = false;
            Raise(self->OnProgress, self, 100);
        }
    };
    Busy = true;
    Restore restore{this, pic, pic->PixelFormat()};
    if (!pic->IsAllocated()) return false;
    source();  // a 24-bit copy of a picture in another format is taken before converting it
    syncFeather();
    const int W = pic->Width(), H = pic->Height();
    const int l = std::max(ox_, 0), t = std::max(oy_, 0);
    const int r = std::min(ox_ + bw_, W), b = std::min(oy_ + bh_, H);
    // The undo step is saved here, not when the button went down: a stroke that covers no pixel of
    // the picture (wholly outside it, or cancelled) changes nothing and must leave no step that
    // undoes nothing. Its copy of the picture was taken at the press (the picture is still
    // untouched and in its own format), so the release does not wait for it.
    const int op = PixelizeMode == iepmIrreversible ? 255 : std::clamp(Opacity, 0, 255);
    bool covers = false;
    for (int y = t; y < b && !covers && op > 0; ++y) {
        const size_t pr0 = static_cast<size_t>(y - plane_->top);
        const int cf = std::max(plane_->first[pr0], l), cl = std::min(plane_->last[pr0], r - 1);
        const uint8_t* f = cf <= cl ? plane_->Fea(cf, y) : nullptr;
        for (int x = cf; x <= cl && !covers; ++x, ++f) covers = (op == 255 ? *f : (*f * op + 127) / 255) > 0;
    }
    if (!covers) return false;
    TIEProc* proc = Parent->Proc();
    if (proc->AutoUndo && (Parent->LayerOptions & (1u << loAutoUndoChangesByUser)))
        proc->SaveUndoSnapshot(std::move(pendingUndo_), ieuImage);
    pic->ConvertPixelFormat(ie24RGB);
    TRect refilled;
    if (PixelizeMode == iepmIrreversible) {
        TIEHiddenArea area;
        area.Left = l;
        area.Top = t;
        area.Right = r;
        area.Bottom = b;
        Plane* plane = plane_.get();
        area.Row = [plane, l, r](int y, uint8_t* flags) {
            std::memcpy(flags, plane->Fea(l, y), static_cast<size_t>(r - l));
        };
        // Earlier irreversible areas the stroke reaches are filled again: `refilled` may reach
        // beyond the stroke.
        refilled = proc->HideIrreversibly(area, EffectCellSize(), ox_, oy_, IEMosaicSeed(PixelizeSeed));
    } else {
        compositeMean(l, t, r, b);
    }
    IEDropOpaqueAlpha(pic);
    // The box of the pixels the stroke covers: the part of the picture it can have written.
    TRect written{r, b, l, t};
    for (int y = t; y < b; ++y) {
        const size_t pr0 = static_cast<size_t>(y - plane_->top);
        const int cf = std::max(plane_->first[pr0], l), cl = std::min(plane_->last[pr0], r - 1);
        if (cf > cl) continue;
        written = TRect{std::min(written.Left, cf), std::min(written.Top, y), std::max(written.Right, cl + 1), y + 1};
    }
    changed_ = TRect{l, t, r, b};
    if (refilled.Left < refilled.Right && refilled.Top < refilled.Bottom)
        changed_ = TRect{std::min(l, refilled.Left), std::min(t, refilled.Top), std::max(r, refilled.Right),
                         std::max(b, refilled.Bottom)};
    const TRect changed = changed_;
    // The picture goes back to its format before the view hears of the change. A deliberate
    // departure from the classic brush, which raised the image-changed event first and converted
    // back afterwards: whoever the event reaches (the undo buttons, a save started from it, the
    // repaint) would meet the 24-bit working copy, a black-and-white picture as a colour one.
    discard();
    if (pic->PixelFormat() != restore.format) pic->ConvertPixelFormat(restore.format);
    pic->Modified = true;
    invalidate(changed);
    Parent->MarkChanged(written);
    Parent->NotifyImageChanged();
    return true;
}

// The mean mosaic's composite: the stroke's cells blended in through the feathered coverage.
void TIECursorToolInteraction::compositeMean(int l, int t, int r, int b) {
    TIEBitmap* pic = Parent->IEBitmap();
    const int W = pic->Width(), H = pic->Height();
    const int op = std::clamp(Opacity, 0, 255);
    // The alpha channel gets the cells too, or the shape of what was painted over (text on a
    // transparent ground) would stay in it; a deliberate departure from the classic brush, which
    // composited the colours only. Means over the buffer's cells, taken before any write;
    // buffer pixels outside the picture count as transparent, as they count as black in colour.
    TIEBitmap* alpha = pic->HasAlphaChannel() ? pic->AlphaChannel() : nullptr;
    if (alpha && (alpha->PixelFormat() != ie8g || alpha->Width() != W || alpha->Height() != H)) alpha = nullptr;
    const int acs = EffectCellSize();
    std::vector<uint8_t> alphaCells;
    int64_t alphaCols = 0;
    if (alpha && acs > 1) {
        alphaCols = (static_cast<int64_t>(bw_) + acs - 1) / acs;
        const int64_t alphaRows = (static_cast<int64_t>(bh_) + acs - 1) / acs;
        std::vector<uint64_t> sums(static_cast<size_t>(alphaCols * alphaRows));
        for (int y = t; y < b; ++y) {
            const uint8_t* ar = alpha->ScanLine(y);
            uint64_t* srow = sums.data() + static_cast<size_t>((y - oy_) / acs) * static_cast<size_t>(alphaCols);
            for (int x = l; x < r; ++x) srow[(x - ox_) / acs] += ar[x];
        }
        alphaCells.resize(sums.size());
        for (int64_t j = 0; j < alphaRows; ++j)
            for (int64_t i = 0; i < alphaCols; ++i) {
                const int64_t cw = std::min<int64_t>(acs, bw_ - i * acs), ch = std::min<int64_t>(acs, bh_ - j * acs);
                const size_t k = static_cast<size_t>(j * alphaCols + i);
                alphaCells[k] = static_cast<uint8_t>(sums[k] / static_cast<uint64_t>(cw * ch));
            }
    }
    int reported = -1;
    for (int y = t; y < b; ++y) {
        if (OnProgress && ((y - t) & 63) == 0) {
            const int per = static_cast<int>(int64_t(y - t) * 100 / (b - t));
            if (per != reported) Raise(OnProgress, this, reported = per);
        }
        const size_t pr0 = static_cast<size_t>(y - plane_->top);
        const int cf = std::max(plane_->first[pr0], l), cl = std::min(plane_->last[pr0], r - 1);
        if (cf > cl) continue;
        const uint8_t* f = plane_->Fea(cf, y);
        uint8_t* row = pic->ScanLine(y) + 3 * static_cast<int64_t>(cf);
        uint8_t* arow = alphaCells.empty() ? nullptr : alpha->ScanLine(y);
        const uint8_t* crow = alphaCells.empty()
                                  ? nullptr
                                  : alphaCells.data() + static_cast<size_t>((y - oy_) / acs) * static_cast<size_t>(alphaCols);
        for (int x = cf; x <= cl; ++x, ++f, row += 3) {
            if (!*f) continue;
            const int a = op == 255 ? *f : (*f * op + 127) / 255;
            const uint32_t c = cellColour(x, y);
            row[0] = blend(static_cast<int>(c & 0xFF), row[0], a);
            row[1] = blend(static_cast<int>((c >> 8) & 0xFF), row[1], a);
            row[2] = blend(static_cast<int>((c >> 16) & 0xFF), row[2], a);
            if (arow) arow[x] = blend(crow[(x - ox_) / acs], arow[x], a);
        }
    }
}

// The preview at 100 % over screen rows [sy0, sy1): runs of a cell are found by arithmetic and the
// cells without coverage on a row are passed over without their mean. Picture column x is screen
// column x + sx0 - x0; x0 and x1 are the first and last picture columns on screen.
void TIECursorToolInteraction::drawUnitRows(TIECanvas& canvas, int sy0, int sy1, int sx0, int x0, int x1, int op) {
    TIEBitmap* pic = Parent->IEBitmap();
    const int l = std::max(ox_, 0), t = std::max(oy_, 0);
    const int r = std::min(ox_ + bw_, pic->Width()), b = std::min(oy_ + bh_, pic->Height());
    const int cs = cellSize_;
    for (int sy = sy0; sy < sy1; ++sy) {
        const int py = Parent->YScr2Bmp(sy);
        if (py < t || py >= b) continue;
        const size_t pr0 = static_cast<size_t>(py - plane_->top);
        const int xa = std::max({plane_->first[pr0], l, x0}), xb = std::min({plane_->last[pr0], r - 1, x1});
        if (xa > xb) continue;
        const uint8_t* frow = plane_->Fea(0, py);
        uint32_t* out = canvas.Row(sy) + sx0 - x0;  // indexed by picture column
        const int cellRow = (py - oy_) / cs;
        // Each row is a short run in memory of its own, too short for the processor to see it
        // coming: the next row's coverage and screen pixels are fetched while this one is drawn.
        if (sy + 1 < sy1 && py + 1 < b && Parent->YScr2Bmp(sy + 1) == py + 1) {
            const size_t pn = pr0 + 1;
            const int na = std::max({plane_->first[pn], l, x0}), nb = std::min({plane_->last[pn], r - 1, x1});
            const uint8_t* nf = plane_->Fea(0, py + 1);
            const uint32_t* no = canvas.Row(sy + 1) + sx0 - x0;
            for (int x = na; x <= nb; x += 64) __builtin_prefetch(nf + x);
            for (int x = na; x <= nb; x += 16) __builtin_prefetch(no + x, 1);
        }
        for (int x = xa; x <= xb;) {
            const int cc = (x - ox_) / cs;
            const int e = std::min(xb, ox_ + (cc + 1) * cs - 1);
            const int len = e - x + 1;
            const uint8_t* fr = frow + x;
            if (!anyNonZero(fr, len)) {
                x = e + 1;
                continue;
            }
            const uint32_t colour = cellMean(cc, cellRow);
            const uint32_t cb = colour & 0xFF, cg = (colour >> 8) & 0xFF, cr = (colour >> 16) & 0xFF;
            uint32_t* o = out + x;
            // Coverage 0 gives back the pixel under it exactly, 255 (opacity 255) the cell's colour:
            // eight pixels of either are passed over or filled without the blend.
            const uint32_t fill = colour & 0x00FFFFFFu;
            int m = 0;
            while (m < len) {
                if (m + 8 <= len) {
                    uint64_t v;
                    std::memcpy(&v, fr + m, 8);
                    if (v == 0) {
                        m += 8;
                        continue;
                    }
                    if (v == ~uint64_t{0} && op == 255) {
                        for (int q = 0; q < 8; ++q) o[m + q] = (o[m + q] & 0xFF000000u) | fill;
                        m += 8;
                        continue;
                    }
                }
                const int end = std::min(m + 8, len);
                for (; m < end; ++m) {
                    const uint32_t a = op == 255 ? fr[m] : (fr[m] * static_cast<uint32_t>(op) + 127) / 255, ia = 255 - a,
                                   under = o[m];
                    const uint32_t nb = (cb * a + (under & 0xFF) * ia + 127) / 255;
                    const uint32_t ng = (cg * a + ((under >> 8) & 0xFF) * ia + 127) / 255;
                    const uint32_t nr = (cr * a + ((under >> 16) & 0xFF) * ia + 127) / 255;
                    o[m] = (under & 0xFF000000u) | nr << 16 | ng << 8 | nb;
                }
            }
            x = e + 1;
        }
    }
}

void TIECursorToolInteraction::DrawPreview(TIECanvas& canvas) {
    if (!active_ || !Parent || !plane_ || bw_ <= 0 || bh_ <= 0 || !canvas.bits) return;
    TIEBitmap* pic = Parent->IEBitmap();
    if (!pic->IsAllocated()) return;
    // Screen area: the canvas's clip, the buffer and the picture, all on screen.
    const int l = std::max(ox_, 0), t = std::max(oy_, 0);
    const int r = std::min(ox_ + bw_, pic->Width()), b = std::min(oy_ + bh_, pic->Height());
    if (l >= r || t >= b) return;
    const TRect sr = screenRect(TRect{l, t, r, b});
    const TRect pr = Parent->PictureScreenRect();
    const int sx0 = std::max({sr.Left, pr.Left, canvas.clipLeft, 0});
    const int sy0 = std::max({sr.Top, pr.Top, canvas.clipTop, 0});
    const int sx1 = std::min({sr.Right, pr.Right, canvas.clipRight, canvas.width});
    const int sy1 = std::min({sr.Bottom, pr.Bottom, canvas.clipBottom, canvas.height});
    if (sx0 >= sx1 || sy0 >= sy1) return;
    source();
    syncFeather();
    syncCells();
    const int cs = cellSize_;
    // Per screen column: the picture column and its cell column; runs of one cell share a colour.
    std::vector<int> cols(static_cast<size_t>(sx1 - sx0)), cellCol(cols.size());
    for (int sx = sx0; sx < sx1; ++sx) {
        const int px = Parent->XScr2Bmp(sx);
        cols[static_cast<size_t>(sx - sx0)] = px;
        cellCol[static_cast<size_t>(sx - sx0)] = cs > 1 ? (px - ox_) / cs : px;
    }
    const int op = std::clamp(Opacity, 0, 255);
    // One screen pixel per picture pixel across the area (100 %): runs of a cell are found by
    // arithmetic and the cells without coverage on a row are passed over without their mean.
    const bool unit = cs > 1 && cols.back() - cols.front() == sx1 - sx0 - 1;
    if (unit) {
        drawUnitRows(canvas, sy0, sy1, sx0, cols.front(), cols.back(), op);
        return;
    }
    for (int sy = sy0; sy < sy1; ++sy) {
        const int py = Parent->YScr2Bmp(sy);
        if (py < t || py >= b) continue;
        const uint8_t* frow = plane_->Fea(0, py);
        uint32_t* out = canvas.Row(sy) + sx0;
        const int cellRow = cs > 1 ? (py - oy_) / cs : 0;
        // Only the columns that may hold coverage on this row.
        const size_t pr0 = static_cast<size_t>(py - plane_->top);
        const int cf = std::max(plane_->first[pr0], l), cl = std::min(plane_->last[pr0], r - 1);
        if (cf > cl) continue;
        int k = static_cast<int>(std::lower_bound(cols.begin(), cols.end(), cf) - cols.begin());
        const int kEnd = static_cast<int>(std::upper_bound(cols.begin(), cols.end(), cl) - cols.begin());
        while (k < kEnd) {
            const int px0 = cols[static_cast<size_t>(k)];
            if (px0 < l || px0 >= r) {
                ++k;
                continue;
            }
            const int cc = cellCol[static_cast<size_t>(k)];
            int e = k + 1;
            while (e < kEnd && cellCol[static_cast<size_t>(e)] == cc) ++e;
            bool any = false;
            for (int m = k; m < e && !any; ++m) any = frow[cols[static_cast<size_t>(m)]] != 0;
            if (any) {
                const uint32_t colour = cs > 1 ? cellMean(cc, cellRow) : pixelColour(px0, py);
                const int cb = static_cast<int>(colour & 0xFF), cg = static_cast<int>((colour >> 8) & 0xFF),
                          cr = static_cast<int>((colour >> 16) & 0xFF);
                if (op == 255 && cols[static_cast<size_t>(e - 1)] - px0 == e - 1 - k) {
                    // One screen pixel per picture pixel: a straight run, blended without branches
                    // (coverage 0 gives back the pixel under it exactly).
                    const uint8_t* fr = frow + px0;
                    uint32_t* o = out + k;
                    const int len = e - k;
                    for (int m = 0; m < len; ++m) {
                        const uint32_t a = fr[m], ia = 255 - a, under = o[m];
                        const uint32_t nb = (static_cast<uint32_t>(cb) * a + (under & 0xFF) * ia + 127) / 255;
                        const uint32_t ng = (static_cast<uint32_t>(cg) * a + ((under >> 8) & 0xFF) * ia + 127) / 255;
                        const uint32_t nr = (static_cast<uint32_t>(cr) * a + ((under >> 16) & 0xFF) * ia + 127) / 255;
                        o[m] = (under & 0xFF000000u) | nr << 16 | ng << 8 | nb;
                    }
                    k = e;
                    continue;
                }
                for (int m = k; m < e; ++m) {
                    const int f = frow[cols[static_cast<size_t>(m)]];
                    if (!f) continue;
                    const int a = op == 255 ? f : (f * op + 127) / 255;
                    const uint32_t under = out[m];
                    const uint8_t nb = blend(cb, static_cast<int>(under & 0xFF), a);
                    const uint8_t ng = blend(cg, static_cast<int>((under >> 8) & 0xFF), a);
                    const uint8_t nr = blend(cr, static_cast<int>((under >> 16) & 0xFF), a);
                    out[m] = (under & 0xFF000000u) | static_cast<uint32_t>(nr) << 16 | static_cast<uint32_t>(ng) << 8 | nb;
                }
            }
            k = e;
        }
    }
}

std::unique_ptr<TIEBitmap> TIECursorToolInteraction::StrokeBitmap() const {
    if (!active_) return nullptr;
    auto bmp = std::make_unique<TIEBitmap>();
    bmp->SetLocation(ieMemory);
    if (bw_ <= 0 || bh_ <= 0) return bmp;
    bmp->Allocate(bw_, bh_, ie24RGB);
    TIEBitmap* alpha = bmp->AlphaChannel();
    alpha->Allocate(bw_, bh_, ie8g);
    const TIEBitmap* src = const_cast<TIECursorToolInteraction*>(this)->source();
    const int W = src->Width(), H = src->Height();
    for (int y = 0; y < bh_; ++y) {
        uint8_t* row = bmp->ScanLine(y);
        std::memset(row, 0, static_cast<size_t>(bw_) * 3);
        const int py = oy_ + y;
        if (py >= 0 && py < H) {
            const int x0 = std::max(ox_, 0), x1 = std::min(ox_ + bw_, W);
            if (x0 < x1)
                std::memcpy(row + 3 * static_cast<int64_t>(x0 - ox_), src->ScanLine(py) + 3 * static_cast<int64_t>(x0),
                            static_cast<size_t>(x1 - x0) * 3);
        }
        std::memcpy(alpha->ScanLine(y), plane_->Cov(ox_, py), static_cast<size_t>(bw_));
    }
    return bmp;
}

void TIERetouchToolInteraction::SetRetouchMode(TIERetouchMode m) {
    if (m == mode_) return;
    mode_ = m;
    Cancel();
}
