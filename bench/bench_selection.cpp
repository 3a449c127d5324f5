// Selection costs: tracing the outline of a committed selection over a full viewport (redrawn
// at every animation tick) and committing a long lasso into the mask. Each is reported next to
// a memcpy of the bytes it covers, measured in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/selection_shapes.h"
#include "core/selection_tools.h"
#include "core/view_base.h"

namespace {

constexpr int kViewW = 1600, kViewH = 900;

struct OutlineSetup {
    TIEViewBase view;
    std::vector<uint32_t> pixels;
    TIECanvas canvas;
    explicit OutlineSetup(bool ellipse) : pixels(static_cast<size_t>(kViewW) * kViewH, 0xFF808080) {
        view.IEBitmap()->Allocate(2400, 1600, ie24RGB);
        view.NotifyImageChanged();
        view.SetClientSize(kViewW, kViewH);
        view.SetViewXY(200, 200);
        view.SetSelectionOptions(17479);
        TIESelectionTools* t = view.SelectionTools();
        // A selection that covers the whole viewport and goes on beyond it, or an ellipse whose
        // edge runs through it.
        if (ellipse) t->SelectPolygon(EllipseVertices(1000, 1000, 700, 500, 2400, 1600), 2);
        else t->SelectPolygon(RectangleVertices(100, 100, 2300, 1500, 2400, 1600), 1);
        canvas.bits = pixels.data();
        canvas.width = kViewW;
        canvas.height = kViewH;
        canvas.stride = kViewW;
    }
};

void BM_OutlineCommittedViewport(benchmark::State& state) {
    OutlineSetup s(state.range(0) != 0);
    for (auto _ : state) {
        s.view.AnimationTick();
        s.view.PaintOverlays(s.canvas);
        benchmark::DoNotOptimize(s.pixels.data());
    }
    state.counters["timer_ms"] = s.view.SelectionTools()->TimerInterval();
    state.SetBytesProcessed(state.iterations() * s.pixels.size() * 4);
}
BENCHMARK(BM_OutlineCommittedViewport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MemcpyViewport(benchmark::State& state) {
    std::vector<uint32_t> a(static_cast<size_t>(kViewW) * kViewH, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * a.size() * 4);
}
BENCHMARK(BM_MemcpyViewport)->Unit(benchmark::kMillisecond);

// A wobbly closed free-hand path of n vertices across most of the picture.
std::vector<TPoint> LassoPath(int n, int w, int h) {
    std::vector<TPoint> v;
    for (int i = 0; i < n; ++i) {
        const double t = i * 2 * 3.14159265358979 / n;
        const double r = 0.42 + 0.05 * std::sin(37 * t);
        v.push_back({static_cast<int>(w / 2 + r * w * std::cos(t)), static_cast<int>(h / 2 + r * h * std::sin(t))});
    }
    return v;
}

void BM_LassoCommit(benchmark::State& state) {
    const int w = 6000, h = 4000;
    TIEViewBase view;
    view.IEBitmap()->Allocate(w, h, ie24RGB);
    view.NotifyImageChanged();
    view.SetClientSize(1600, 900);
    view.SetSelectionOptions(17479 & ~(1u << 10));
    view.SetMouseInteractGeneral(1u << miSelectLasso);
    TIESelectionTools* t = view.SelectionTools();
    const std::vector<TPoint> path = LassoPath(static_cast<int>(state.range(0)), w, h);
    // Build the store as the lasso does (one vertex per mouse event), then time the commit.
    t->Store().ClearPolygons();
    t->Store().NewPolygon(1);
    for (const TPoint& p : path) t->Store().AddPoint(p.x, p.y);
    view.Selected = true;
    for (auto _ : state) {
        view.SelectionMask()->Clear();
        t->CommitSelection();
        benchmark::DoNotOptimize(view.SelectionMask()->X1);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(view.SelectionMask()->RowLength()) * h);
}
BENCHMARK(BM_LassoCommit)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_MemcpyMask6000x4000(benchmark::State& state) {
    const size_t n = static_cast<size_t>((6000 + 31) / 32 * 4) * 4000;
    std::vector<uint8_t> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_MemcpyMask6000x4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
