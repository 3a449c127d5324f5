// The image core's hot paths on a 6000 x 4000 picture, each next to a memcpy baseline of the
// same bytes measured in the same run (counter "ratio" = operation / baseline).
//   PixelizeWhole     50-pixel cells over the whole in-memory ie24RGB picture; baseline 3 copies
//   PixelizeEllipse   the same with the inscribed ellipse as mask; baseline 3 copies
//   FillPolygonLasso  a 1000-vertex lasso over a 6000 x 4000 mask (CPU time, no baseline)
//   AssignToFile      Assign of the picture into a new file-backed (MinFileSize 0) buffer, the file's
//                     creation and closing included; baseline 1 copy
//   AssignToExistingFile  the same into a file-backed buffer of that size already allocated
#include <cmath>

#include "bench/bench_support.h"
#include "core/ie_mask.h"
#include "core/pixelize.h"

using namespace bench;

namespace {

TIEBitmap& Picture() {
    static std::unique_ptr<TIEBitmap> pic = MakePicture();
    return *pic;
}

int64_t PictureBytes() { return Picture().RowLen() * Picture().Height(); }

void FillEllipse(TIEMask& mask, int w, int h) {
    mask.SetSize(w, h, 1);
    const double a = w / 2.0, b = h / 2.0;
    for (int y = 0; y < h; ++y) {
        const double dy = (y + 0.5 - b) / b;
        if (std::fabs(dy) >= 1) continue;
        const double half = a * std::sqrt(1 - dy * dy);
        mask.FillSpan(1, static_cast<int>(std::lround(a - half)), y, static_cast<int>(std::lround(a + half)) - 1);
    }
    mask.RecomputeBounds();
}

void PixelizeWith(benchmark::State& state, const TIEMask* mask) {
    TIEBitmap& pic = Picture();
    MemcpyBaseline base(static_cast<size_t>(PictureBytes()));
    double total = 0;
    for (auto _ : state) {
        const double t0 = Now();
        if (mask)
            PixelizeBitmap(&pic, mask, 50, mask->X1, mask->Y1, mask->X2 + 1, mask->Y2 + 1);
        else
            PixelizeBitmap(&pic, nullptr, 50, 0, 0, kW, kH);
        const double dt = Now() - t0;
        total += dt;
        state.SetIterationTime(dt);
    }
    ReportRatio(state, total, state.iterations(), base.Seconds(3));
}

void BM_PixelizeWhole(benchmark::State& state) { PixelizeWith(state, nullptr); }

void BM_PixelizeEllipse(benchmark::State& state) {
    static TIEMask mask;
    if (mask.Width() != kW) FillEllipse(mask, kW, kH);
    PixelizeWith(state, &mask);
}

void BM_FillPolygonLasso(benchmark::State& state) {
    // A wobbly closed free-hand path around the centre, 1000 vertices.
    std::vector<TPoint> pts;
    for (int i = 0; i < 1000; ++i) {
        const double t = 2 * M_PI * i / 1000.0;
        const double r = 0.42 + 0.05 * std::sin(7 * t) + 0.02 * std::sin(53 * t);
        pts.push_back({static_cast<int32_t>(kW / 2 + r * kW * std::cos(t)),
                       static_cast<int32_t>(kH / 2 + r * kH * std::sin(t))});
    }
    TIEMask mask;
    mask.SetSize(kW, kH, 1);
    mask.FillPolygon(1, pts.data(), static_cast<int>(pts.size()));  // storage allocated outside the loop
    for (auto _ : state) {
        state.PauseTiming();
        mask.Clear();
        state.ResumeTiming();
        mask.FillPolygon(1, pts.data(), static_cast<int>(pts.size()));
        benchmark::DoNotOptimize(mask.X1);
    }
}

void BM_AssignToFile(benchmark::State& state) {
    TIEBitmap& pic = Picture();
    MemcpyBaseline base(static_cast<size_t>(PictureBytes()));
    double total = 0;
    for (auto _ : state) {
        const double t0 = Now();
        {
            TIEBitmap snapshot;
            snapshot.SetMinFileSize(0);
            snapshot.Assign(&pic);
            if (snapshot.ActualLocation() != ieFile) state.SkipWithError("snapshot not in a file");
            // Creating, filling and closing the file: the snapshot's whole life.
        }
        const double dt = Now() - t0;
        total += dt;
        state.SetIterationTime(dt);
    }
    ReportRatio(state, total, state.iterations(), base.Seconds(1));
    // Against a copy that also needs new storage (memory obtained, filled and returned).
    const double fresh = base.SecondsIntoNewMemory();
    state.counters["new_memory_ms"] = fresh * 1e3;
    state.counters["ratio_vs_new_memory"] = fresh > 0 ? total / state.iterations() / fresh : 0;
}

// The same into a file-backed buffer that already holds a picture of that size (its blocks exist).
void BM_AssignToExistingFile(benchmark::State& state) {
    TIEBitmap& pic = Picture();
    MemcpyBaseline base(static_cast<size_t>(PictureBytes()));
    TIEBitmap snapshot;
    snapshot.SetMinFileSize(0);
    snapshot.Assign(&pic);
    double total = 0;
    for (auto _ : state) {
        const double t0 = Now();
        snapshot.Assign(&pic);
        const double dt = Now() - t0;
        total += dt;
        state.SetIterationTime(dt);
    }
    if (snapshot.ActualLocation() != ieFile) state.SkipWithError("snapshot not in a file");
    ReportRatio(state, total, state.iterations(), base.Seconds(1));
}

}  // namespace

BENCHMARK(BM_PixelizeWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PixelizeEllipse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FillPolygonLasso)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AssignToExistingFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
