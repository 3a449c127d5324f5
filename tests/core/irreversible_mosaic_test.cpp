// The irreversible mosaic: what it paints over a hidden area depends only on the pixels around the
// area and on the seed. Region tools (every shape and a combination), the brush and the alpha
// channel; undo and redo; and a candidate search of the kind that recovers text from a mean mosaic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/feather.h"
#include "core/irreversible_mosaic.h"
#include "core/pixelize.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/selection_shapes.h"
#include "core/selection_tools.h"
#include "core/view_base.h"
#include "tests/core/undo_helpers.h"

using namespace undo_test;

namespace {

using Hidden = std::vector<uint8_t>;  // one flag per picture pixel

void Allocate(TIEViewBase& view, int w, int h, bool alpha, std::mt19937& rng) {
    TIEBitmap* b = view.IEBitmap();
    b->SetLocation(ieMemory);
    ASSERT_TRUE(b->Allocate(w, h, ie24RGB));
    if (alpha) b->AlphaChannel()->Allocate(w, h, ie8g);
    FillRandom(*b, rng);
    view.SetClientSize(w, h);
    view.NotifyImageChanged();
    view.Proc()->UndoLimit = 10;
    view.Proc()->UndoLocation = ieMemory;
}

// Gives every hidden pixel (colour and alpha) new random values.
void ScrambleHidden(TIEBitmap& b, const Hidden& hidden, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            if (!hidden[static_cast<size_t>(y) * b.Width() + x]) continue;
            uint8_t* p = b.ScanLine(y) + 3 * x;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(byte(rng));
            if (b.HasAlphaChannel()) b.AlphaChannel()->ScanLine(y)[x] = static_cast<uint8_t>(byte(rng));
        }
}

Hidden MaskPixels(TIEViewBase& view) {
    TIEMask* m = view.SelectionMask();
    const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
    Hidden out(static_cast<size_t>(w) * h, 0);
    const bool all = !view.Selected || m->IsEmpty();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = all || m->Contains(x, y);
    return out;
}

// Every pixel outside the hidden area as it was; inside, the pixels of one cell share one colour.
void ExpectOutsideKeptAndCellsFlat(const TIEBitmap& before, const TIEBitmap& after, const Hidden& hidden, int bs,
                                   int gx, int gy) {
    const int w = before.Width(), h = before.Height();
    std::vector<int64_t> cellColour;
    const int cols = (w - gx + bs) / bs + 2, rows = (h - gy + bs) / bs + 2;
    cellColour.assign(static_cast<size_t>(cols) * rows, -1);
    int changedOutside = 0, notFlat = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* a = before.ScanLine(y) + 3 * x;
            const uint8_t* b = after.ScanLine(y) + 3 * x;
            const bool alpha = before.HasAlphaChannel();
            const int aa = alpha ? before.AlphaChannelOrNull()->ScanLine(y)[x] : 0;
            // An alpha channel left all opaque is dropped: its pixels read as 255.
            const int ab = !alpha ? 0 : after.HasAlphaChannel() ? after.AlphaChannelOrNull()->ScanLine(y)[x] : 255;
            if (!hidden[static_cast<size_t>(y) * w + x]) {
                if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || aa != ab) ++changedOutside;
                continue;
            }
            const int64_t v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<int64_t>(ab) << 24;
            const int cx = (x - gx + bs * 4) / bs, cy = (y - gy + bs * 4) / bs;  // shifted to stay >= 0
            int64_t& c = cellColour[static_cast<size_t>(cy % rows) * cols + (cx % cols)];
            if (c < 0) c = v;
            else if (c != v) ++notFlat;
        }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(notFlat, 0);
}

int CountDiffering(const TIEBitmap& a, const TIEBitmap& b) {
    int n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x) n += a.ScanLine(y)[x] != b.ScanLine(y)[x];
    return n;
}

// ---- region tools ----

struct RegionCase {
    const char* name;
    int shape;  // 0 rectangle, 1 ellipse, 2 lasso, 3 rectangle and ellipse together, 4 none (whole picture)
    bool alpha;
};

// Selects the case's shape in the view as the tools do; returns the grid origin.
void SelectShape(TIEViewBase& view, int shape) {
    const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
    TIESelectionTools* tools = view.SelectionTools();
    switch (shape) {
        case 0: tools->SelectPolygon(RectangleVertices(13, 7, 61, 40, w, h), 1); break;
        case 1: tools->SelectPolygon(EllipseVertices(40, 30, 25, 17, w, h), 2); break;
        case 2: tools->SelectPolygon(LassoVertices({{5, 5}, {70, 12}, {44, 50}, {30, 20}, {8, 44}}, w, h), 0); break;
        case 3: {
            TIEMask* m = view.SelectionMask();
            m->SetSize(w, h, 1);
            const auto rect = RectangleVertices(3, 4, 30, 22, w, h);
            const auto ell = EllipseVertices(50, 36, 20, 12, w, h);
            m->FillPolygon(1, rect.data(), static_cast<int>(rect.size()));
            m->FillPolygon(1, ell.data(), static_cast<int>(ell.size()));
            view.Selected = true;
            break;
        }
        default: break;
    }
}

class IrreversibleRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(IrreversibleRegion, OutputDependsOnlyOnTheSurroundingsAndTheSeed) {
    const RegionCase c = GetParam();
    constexpr double kFactor = 0.1;  // 8-pixel cells on 83 x 61
    std::mt19937 rng(7);
    TIEViewBase a, b;
    Allocate(a, 83, 61, c.alpha, rng);
    SelectShape(a, c.shape);
    const Hidden hidden = MaskPixels(a);
    ASSERT_GT(std::count(hidden.begin(), hidden.end(), 1), 100);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEMask* maskA = nullptr;
    a.Proc()->GetProcessingRegion(x1, y1, x2, y2, maskA);

    b.IEBitmap()->SetLocation(ieMemory);
    b.IEBitmap()->Assign(a.IEBitmap());
    b.SetClientSize(83, 61);
    b.NotifyImageChanged();
    b.Proc()->UndoLimit = 10;
    ScrambleHidden(*b.IEBitmap(), hidden, rng);
    SelectShape(b, c.shape);
    ASSERT_EQ(MaskPixels(b), hidden);

    const auto beforeA = Copy(*a.IEBitmap());
    a.Proc()->Pixelize(kFactor, iepmIrreversible, 1234);
    b.Proc()->Pixelize(kFactor, iepmIrreversible, 1234);
    EXPECT_TRUE(SamePicture(*a.IEBitmap(), *b.IEBitmap()));
    const int bs = PixelizeBlockSize(kFactor, 83, 61);
    ExpectOutsideKeptAndCellsFlat(*beforeA, *a.IEBitmap(), hidden, bs, x1, y1);
    EXPECT_GT(CountDiffering(*beforeA, *a.IEBitmap()), 0);

    // Undo gives the picture back exactly, redo the same mosaic.
    const auto afterA = Copy(*a.IEBitmap());
    a.Proc()->Undo(true);
    EXPECT_TRUE(SamePicture(*a.IEBitmap(), *beforeA));
    a.Proc()->Redo(true);
    EXPECT_TRUE(SamePicture(*a.IEBitmap(), *afterA));

    // Another seed: other cells.
    a.Proc()->Undo(true);
    a.Proc()->Pixelize(kFactor, iepmIrreversible, 1235);
    EXPECT_GT(CountDiffering(*afterA, *a.IEBitmap()), 0);
    ExpectOutsideKeptAndCellsFlat(*beforeA, *a.IEBitmap(), hidden, bs, x1, y1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, IrreversibleRegion,
                         ::testing::Values(RegionCase{"Rectangle", 0, false}, RegionCase{"Ellipse", 1, false},
                                           RegionCase{"Lasso", 2, false}, RegionCase{"Combined", 3, false},
                                           RegionCase{"WholePicture", 4, false},
                                           RegionCase{"RectangleAlpha", 0, true}, RegionCase{"EllipseAlpha", 1, true},
                                           RegionCase{"LassoAlpha", 2, true}, RegionCase{"CombinedAlpha", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A big area is filled on several threads: the result must not depend on how the rows were
// shared out (a race would make two runs of the same seed differ, or a cell split between two
// threads' rows uneven).
TEST(IrreversibleMosaic, BigAreasFilledOnSeveralThreadsStayExact) {
    constexpr int w = 1700, h = 1300;
    constexpr double kFactor = 0.01;  // 15-pixel cells
    for (const bool ellipse : {false, true}) {
        std::mt19937 rng(11);
        TIEViewBase a, b;
        Allocate(a, w, h, true, rng);
        if (ellipse) a.SelectionTools()->SelectPolygon(EllipseVertices(850, 640, 700, 520, w, h), 2);
        const Hidden hidden = MaskPixels(a);
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        TIEMask* mask = nullptr;
        a.Proc()->GetProcessingRegion(x1, y1, x2, y2, mask);
        b.IEBitmap()->SetLocation(ieMemory);
        b.IEBitmap()->Assign(a.IEBitmap());
        b.SetClientSize(w, h);
        b.NotifyImageChanged();
        b.Proc()->UndoLimit = 10;
        b.Proc()->UndoLocation = ieMemory;
        ScrambleHidden(*b.IEBitmap(), hidden, rng);
        if (ellipse) b.SelectionTools()->SelectPolygon(EllipseVertices(850, 640, 700, 520, w, h), 2);
        const auto before = Copy(*a.IEBitmap());
        a.Proc()->Pixelize(kFactor, iepmIrreversible, 99);
        b.Proc()->Pixelize(kFactor, iepmIrreversible, 99);
        EXPECT_TRUE(SamePicture(*a.IEBitmap(), *b.IEBitmap())) << (ellipse ? "ellipse" : "whole picture");
        ExpectOutsideKeptAndCellsFlat(*before, *a.IEBitmap(), hidden, PixelizeBlockSize(kFactor, w, h), x1, y1);
    }
}

TEST(IrreversibleMosaic, WithoutASeedEveryRunDrawsFreshCells) {
    std::mt19937 rng(3);
    TIEViewBase v;
    Allocate(v, 60, 40, false, rng);
    v.SelectionTools()->SelectPolygon(RectangleVertices(10, 10, 50, 30, 60, 40), 1);
    const auto before = Copy(*v.IEBitmap());
    v.Proc()->Pixelize(0.1, iepmIrreversible);
    const auto first = Copy(*v.IEBitmap());
    v.Proc()->Undo(true);
    v.Proc()->Pixelize(0.1, iepmIrreversible);
    EXPECT_GT(CountDiffering(*first, *v.IEBitmap()), 0);
}

// The fill follows the surroundings: a gradient hidden under the cells comes out as the gradient
// (give or take the cells' offsets), and a flat ground stays within a few levels of itself.
TEST(IrreversibleMosaic, CellsBlendWithTheSurroundings) {
    struct Ground {
        const char* name;
        int (*value)(int x, int y);
        int hiddenValue;
    };
    const Ground grounds[] = {
        {"white", [](int, int) { return 255; }, 0},
        {"gradient", [](int x, int) { return x * 2; }, 255},
        {"vertical", [](int, int y) { return 40 + y * 2; }, 0},
    };
    for (const Ground& g : grounds) {
        TIEViewBase v;
        TIEBitmap* b = v.IEBitmap();
        b->SetLocation(ieMemory);
        b->Allocate(120, 90, ie24RGB);
        const int X1 = 30, Y1 = 25, X2 = 90, Y2 = 65;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 120; ++x) {
                const bool in = x >= X1 && x < X2 && y >= Y1 && y < Y2;
                const int val = in ? g.hiddenValue : g.value(x, y);
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = p[1] = p[2] = static_cast<uint8_t>(val);
            }
        PixelizeBitmapIrreversible(b, nullptr, 6, X1, Y1, X2, Y2, 99);
        // Each cell against the mean of what the ground would be under it.
        int worst = 0;
        for (int y = Y1; y < Y2; y += 6)
            for (int x = X1; x < X2; x += 6) {
                int sum = 0;
                for (int dy = 0; dy < 6; ++dy)
                    for (int dx = 0; dx < 6; ++dx) sum += g.value(x + dx, y + dy);
                worst = std::max(worst, std::abs(b->ScanLine(y)[3 * x] - sum / 36));
            }
        EXPECT_LE(worst, 12) << g.name;  // the offsets: 8 levels where neighbouring cells differ little
        EXPECT_GE(worst, 3) << g.name;   // the cells are there to be seen
    }
}

// ---- the brush ----

struct BrushCase {
    const char* name;
    std::vector<std::pair<int, int>> points;
    int size, cell;
    bool alpha;
};

// Runs the stroke on the view up to the release; returns the pixels the committed stroke hides:
// the feathered coverage, as the brush feathers it, inside the picture, and the grid's origin.
Hidden PaintStroke(TIEViewBase& view, const BrushCase& c, uint64_t seed, std::pair<int, int>& grid) {
    TIERetouchToolInteraction* tool = view.RetouchTool();
    tool->PixelSize = c.cell;
    tool->SetBrushSize(c.size);
    tool->PixelizeMode = iepmIrreversible;
    tool->PixelizeSeed = seed;
    view.SetMouseInteractGeneral(MI(miRetouchTool));
    view.MouseDown(mbLeft, ssLeft, c.points[0].first, c.points[0].second);
    for (size_t i = 1; i < c.points.size(); ++i) view.MouseMove(ssLeft, c.points[i].first, c.points[i].second);
    auto sb = tool->StrokeBitmap();
    const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
    Hidden hidden(static_cast<size_t>(w) * h, 0);
    TIEBitmap* cov = sb->AlphaChannel();
    std::vector<uint8_t> plane(static_cast<size_t>(sb->Width()) * sb->Height());
    for (int y = 0; y < sb->Height(); ++y)
        std::memcpy(plane.data() + static_cast<size_t>(y) * sb->Width(), cov->ScanLine(y),
                    static_cast<size_t>(sb->Width()));
    FeatherCoverage(plane.data(), sb->Width(), sb->Height(), sb->Width(), tool->FeatherWidth);
    for (int y = 0; y < sb->Height(); ++y)
        for (int x = 0; x < sb->Width(); ++x) {
            const int px = x + tool->StrokeOriginX(), py = y + tool->StrokeOriginY();
            if (px < 0 || py < 0 || px >= w || py >= h) continue;
            hidden[static_cast<size_t>(py) * w + px] = plane[static_cast<size_t>(y) * sb->Width() + x] != 0;
        }
    grid = {tool->StrokeOriginX(), tool->StrokeOriginY()};
    view.MouseUp(mbLeft, 0, c.points.back().first, c.points.back().second);
    return hidden;
}

class IrreversibleBrush : public ::testing::TestWithParam<BrushCase> {
protected:
    Hidden Stroke(TIEViewBase& view, const BrushCase& c, uint64_t seed) { return PaintStroke(view, c, seed, grid); }
    std::pair<int, int> grid;
};

TEST_P(IrreversibleBrush, CommittedStrokeDependsOnlyOnTheSurroundingsAndTheSeed) {
    const BrushCase c = GetParam();
    std::mt19937 rng(11);
    TIEViewBase a, b, probe;
    Allocate(probe, 140, 90, c.alpha, rng);
    const auto original = Copy(*probe.IEBitmap());
    const Hidden hidden = Stroke(probe, c, 5);
    const auto gridOrigin = grid;
    ASSERT_GT(std::count(hidden.begin(), hidden.end(), 1), 50);

    auto load = [&](TIEViewBase& v, const TIEBitmap& pic) {
        v.IEBitmap()->SetLocation(ieMemory);
        v.IEBitmap()->Assign(&pic);
        v.SetClientSize(140, 90);
        v.NotifyImageChanged();
        v.Proc()->UndoLimit = 10;
        v.Proc()->UndoLocation = ieMemory;
    };
    load(a, *original);
    auto scrambled = Copy(*original);
    ScrambleHidden(*scrambled, hidden, rng);
    load(b, *scrambled);
    EXPECT_EQ(Stroke(a, c, 77), hidden);
    EXPECT_EQ(Stroke(b, c, 77), hidden);
    EXPECT_TRUE(SamePicture(*a.IEBitmap(), *b.IEBitmap()));
    ExpectOutsideKeptAndCellsFlat(*original, *a.IEBitmap(), hidden, c.cell, gridOrigin.first, gridOrigin.second);

    const auto afterA = Copy(*a.IEBitmap());
    a.Proc()->Undo(true);
    EXPECT_TRUE(SamePicture(*a.IEBitmap(), *original));
    a.Proc()->Redo(true);
    EXPECT_TRUE(SamePicture(*a.IEBitmap(), *afterA));
    // The probe stroke had another seed: other cells on the same area.
    EXPECT_GT(CountDiffering(*afterA, *probe.IEBitmap()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, IrreversibleBrush,
    ::testing::Values(BrushCase{"Click", {{60, 40}}, 30, 7, false},
                      BrushCase{"Drag", {{20, 20}, {60, 35}, {110, 70}}, 20, 6, false},
                      BrushCase{"OverTheEdge", {{5, 80}, {-10, 95}, {30, 60}}, 24, 5, false},
                      BrushCase{"DragAlpha", {{20, 60}, {120, 30}}, 20, 8, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- several areas ----

// One edit of a sequence: a region mosaic (shape as SelectShape's 0..2 with other places) or a
// brush stroke, with its seed; undo and redo of the newest step.
struct Edit {
    enum { Rect, Ellipse, Brush, Undo, Redo } kind;
    std::vector<int> v;  // rect: x1,y1,x2,y2; ellipse: cx,cy,rx,ry; brush: size, then points
    uint64_t seed = 0;
};

// Applies the edit to the view; returns the pixels it hides (none for undo and redo).
Hidden Apply(TIEViewBase& view, const Edit& e) {
    const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
    Hidden none(static_cast<size_t>(w) * h, 0);
    switch (e.kind) {
        case Edit::Undo: view.Proc()->Undo(true); return none;
        case Edit::Redo: view.Proc()->Redo(true); return none;
        case Edit::Brush: {
            BrushCase c{"", {}, e.v[0], 8, false};
            for (size_t i = 1; i + 1 < e.v.size(); i += 2) c.points.push_back({e.v[i], e.v[i + 1]});
            std::pair<int, int> grid;
            return PaintStroke(view, c, e.seed, grid);
        }
        default: break;
    }
    const auto polygon = e.kind == Edit::Rect ? RectangleVertices(e.v[0], e.v[1], e.v[2], e.v[3], w, h)
                                              : EllipseVertices(e.v[0], e.v[1], e.v[2], e.v[3], w, h);
    view.SelectionTools()->SelectPolygon(polygon, e.kind == Edit::Rect ? 1 : 2);
    const Hidden hidden = MaskPixels(view);
    view.Proc()->Pixelize(0.1, iepmIrreversible, e.seed);  // 8-pixel cells on 83 x 61
    view.Deselect();
    return hidden;
}

TEST(IrreversibleMosaic, SeveralAreasDependOnlyOnPixelsNoneOfThemHidesAcrossUndoAndRedo) {
    // Each sequence runs on a picture and on the same picture scrambled inside the union of the
    // areas the last picture hides: the two must agree after every edit, and the picture must
    // agree with a run of only the edits that were not undone (undo brings back the record of
    // what was hidden, not just the pixels).
    const Edit A{Edit::Rect, {10, 10, 40, 30}, 1}, B{Edit::Rect, {40, 10, 60, 30}, 2},
        C{Edit::Rect, {30, 26, 50, 44}, 3}, E{Edit::Ellipse, {52, 42, 9, 8}, 4},
        S{Edit::Brush, {8, 24, 4, 24, 50}, 5}, T{Edit::Brush, {8, 4, 40, 60, 40}, 6},
        D{Edit::Rect, {15, 15, 30, 25}, 7}, W{Edit::Rect, {0, 0, 83, 61}, 8}, U{Edit::Undo, {}}, R{Edit::Redo, {}};
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        std::vector<Edit> kept;  // the same picture without undo
    };
    const Case cases[] = {
        {"two adjacent rectangles", {A, B}, {A, B}},
        {"three overlapping rectangles", {A, B, C}, {A, B, C}},
        {"ellipse beside a rectangle", {C, E}, {C, E}},
        {"two crossing strokes", {S, T}, {S, T}},
        {"stroke across a rectangle, then an ellipse", {A, S, E}, {A, S, E}},
        {"undo and redo in between", {A, B, U, R, C}, {A, B, C}},
        {"undone area is no longer hidden", {A, B, U, S}, {A, S}},
        {"undo of a stroke, then another", {A, S, U, T, E}, {A, T, E}},
        {"rectangle inside an earlier one, then one beside", {A, D, B}, {A, D, B}},
        {"the whole picture, then a stroke", {W, S}, {W, S}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(3);
        TIEViewBase probe, a, b, kept;
        Allocate(probe, 83, 61, false, rng);
        const auto original = Copy(*probe.IEBitmap());
        // The union of what the kept edits hide.
        Hidden all(static_cast<size_t>(83) * 61, 0);
        for (const Edit& e : c.kept) {
            const Hidden h = Apply(probe, e);
            for (size_t i = 0; i < all.size(); ++i) all[i] |= h[i];
        }
        auto load = [&](TIEViewBase& v, const TIEBitmap& pic) {
            v.IEBitmap()->SetLocation(ieMemory);
            v.IEBitmap()->Assign(&pic);
            v.SetClientSize(83, 61);
            v.NotifyImageChanged();
            v.Proc()->UndoLimit = 10;
            v.Proc()->UndoLocation = ieMemory;
        };
        auto scrambled = Copy(*original);
        ScrambleHidden(*scrambled, all, rng);
        load(a, *original);
        load(b, *scrambled);
        load(kept, *original);
        for (const Edit& e : c.edits) {
            Apply(a, e);
            Apply(b, e);
        }
        for (const Edit& e : c.kept) Apply(kept, e);
        EXPECT_TRUE(SamePicture(*a.IEBitmap(), *b.IEBitmap())) << "hidden pixels showed through";
        EXPECT_TRUE(SamePicture(*a.IEBitmap(), *kept.IEBitmap()));
        EXPECT_TRUE(SamePicture(*a.IEBitmap(), *probe.IEBitmap()));
        int changedOutside = 0;
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 83; ++x)
                if (!all[static_cast<size_t>(y) * 83 + x] &&
                    std::memcmp(a.IEBitmap()->ScanLine(y) + 3 * x, original->ScanLine(y) + 3 * x, 3) != 0)
                    ++changedOutside;
        EXPECT_EQ(changedOutside, 0);
        // Undoing everything gives the loaded picture back, hiding nothing.
        while (a.Proc()->CanUndo()) a.Proc()->Undo(true);
        EXPECT_TRUE(SamePicture(*a.IEBitmap(), *original));
        EXPECT_FALSE(a.Proc()->HiddenRecord() && !a.Proc()->HiddenRecord()->Parts.empty());
    }
}

TEST(IrreversibleMosaic, AnAreaFarFromTheOthersLeavesThemAsTheyWere) {
    std::mt19937 rng(5);
    TIEViewBase a;
    Allocate(a, 83, 61, false, rng);
    Apply(a, Edit{Edit::Rect, {4, 4, 20, 20}, 1});
    const auto before = Copy(*a.IEBitmap());
    Apply(a, Edit{Edit::Rect, {50, 36, 70, 52}, 2});
    // Only the new rectangle's pixels changed.
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 83; ++x)
            if (x < 50 || y < 36 || x >= 70 || y >= 52) {
                ASSERT_EQ(std::memcmp(a.IEBitmap()->ScanLine(y) + 3 * x, before->ScanLine(y) + 3 * x, 3), 0)
                    << x << "," << y;
            }
}

// ---- a candidate search ----

// Digits of a 5 x 7 font, one row per string, '#' inked.
const char* const kDigits[10][7] = {
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
};
constexpr int kScale = 3, kTextX = 10, kTextY = 10;

// Black digits on white, each glyph 15 x 21 with a 3-pixel gap.
std::unique_ptr<TIEBitmap> Render(const std::string& text) {
    auto b = std::make_unique<TIEBitmap>();
    b->SetLocation(ieMemory);
    b->Allocate(2 * kTextX + static_cast<int>(text.size()) * 6 * kScale, 2 * kTextY + 7 * kScale, ie24RGB);
    b->Fill(0xFFFFFF);
    for (size_t i = 0; i < text.size(); ++i)
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col) {
                if (kDigits[text[i] - '0'][r][col] != '#') continue;
                for (int dy = 0; dy < kScale; ++dy)
                    for (int dx = 0; dx < kScale; ++dx) {
                        const int x = kTextX + static_cast<int>(i) * 6 * kScale + col * kScale + dx;
                        uint8_t* p = b->ScanLine(kTextY + r * kScale + dy) + 3 * x;
                        p[0] = p[1] = p[2] = 0;
                    }
            }
    return b;
}

// The hidden rectangle: the text with a pixel of white around it.
void Hide(TIEBitmap& b, TIEPixelizeMode mode, uint64_t seed, int cell) {
    const int x1 = kTextX - 1, y1 = kTextY - 1, x2 = b.Width() - kTextX + 1, y2 = kTextY + 7 * kScale + 1;
    if (mode == iepmMean) PixelizeBitmap(&b, nullptr, cell, x1, y1, x2, y2);
    else PixelizeBitmapIrreversible(&b, nullptr, cell, x1, y1, x2, y2, seed);
}

int64_t Distance(const TIEBitmap& a, const TIEBitmap& b) {
    int64_t d = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < 3 * a.Width(); ++x) d += std::abs(a.ScanLine(y)[x] - b.ScanLine(y)[x]);
    return d;
}

// The attacker renders each candidate, hides it the same way (both mosaics, any seed they like)
// and ranks the candidates by how close the result comes to what they see.
std::vector<int64_t> Scores(const TIEBitmap& seen, const std::vector<std::string>& candidates, TIEPixelizeMode mode,
                            uint64_t seed, int cell) {
    std::vector<int64_t> scores;
    for (const std::string& s : candidates) {
        auto guess = Render(s);
        Hide(*guess, mode, seed, cell);
        scores.push_back(Distance(seen, *guess));
    }
    return scores;
}

TEST(IrreversibleMosaic, CandidateSearchCannotTellTheHiddenNumber) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> digit(0, 9);
    std::vector<std::string> candidates;
    for (int i = 0; i < 12; ++i) {
        std::string s;
        for (int k = 0; k < 8; ++k) s += static_cast<char>('0' + digit(rng));
        candidates.push_back(s);
    }
    for (int cell : {8, 12, 21}) {  // below, about and at the digits' height of 21 pixels
        for (size_t truth = 0; truth < 3; ++truth) {
            // The mean mosaic gives the number away: the true string is the one candidate that fits.
            auto mean = Render(candidates[truth]);
            Hide(*mean, iepmMean, 0, cell);
            const auto meanScores = Scores(*mean, candidates, iepmMean, 0, cell);
            for (size_t k = 0; k < candidates.size(); ++k)
                if (k != truth && candidates[k] != candidates[truth]) {
                    EXPECT_LT(meanScores[truth], meanScores[k]) << "cell " << cell;
                }

            auto seen = Render(candidates[truth]);
            Hide(*seen, iepmIrreversible, 555, cell);
            // Even with the very seed, every candidate fits exactly as well as the true one ...
            const auto sameSeed = Scores(*seen, candidates, iepmIrreversible, 555, cell);
            for (int64_t s : sameSeed) EXPECT_EQ(s, sameSeed[truth]) << "cell " << cell;
            // ... and whatever the attacker's method, the ranking does not depend on the truth:
            // what is seen is the same picture whichever number was hidden.
            auto other = Render(candidates[(truth + 5) % candidates.size()]);
            Hide(*other, iepmIrreversible, 555, cell);
            EXPECT_TRUE(SamePicture(*seen, *other)) << "cell " << cell;
            const auto meanOnSeen = Scores(*seen, candidates, iepmMean, 0, cell);
            const auto meanOnOther = Scores(*other, candidates, iepmMean, 0, cell);
            EXPECT_EQ(meanOnSeen, meanOnOther);
        }
    }
}

}  // namespace
