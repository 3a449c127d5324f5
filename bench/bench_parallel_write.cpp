// Writers that compress on several threads, each against a baseline measured in the same run:
//  - PNG at the default level 6 with N threads against plain libpng writing the same picture in
//    one stream at the same level with its default filters: time ratio (target 1.25 / N, reported
//    as `target`) and file size ratio (target <= 1.01);
//  - LZW TIFF with N threads against the same writer on one thread (the file is the same).
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_support.h"
#include "core/ie_bitmap.h"
#include "core/view_base.h"
#include "io/ie_io.h"
#include "io/parallel_work.h"
#include "tests/io/plain_libpng.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The photo-like picture, made once.
TIEViewBase& picture() {
    static TIEViewBase* view = [] {
        auto* v = new TIEViewBase;
        bench::MakePhotoLikePicture(*v->IEBitmap());
        return v;
    }();
    return *view;
}

// Each iteration runs `ours` on `threads` worker threads, then `baseline` on `baselineThreads`
// (0: the same), interleaved; the iteration's time is ours. Records baseline_ms and the ratio
// of the total times.
template <class Ours, class Baseline>
void timeAgainstBaseline(benchmark::State& state, int threads, Ours ours, Baseline baseline, int baselineThreads = 0) {
    double oursT = 0, baseT = 0;
    const int keep = IEWorkerThreads();
    for (auto _ : state) {
        IEWorkerThreads() = threads;
        double t0 = now();
        ours();
        const double t1 = now() - t0;
        if (baselineThreads > 0) IEWorkerThreads() = baselineThreads;
        t0 = now();
        baseline();
        const double t2 = now() - t0;
        oursT += t1;
        baseT += t2;
        state.SetIterationTime(t1);
    }
    IEWorkerThreads() = keep;
    state.counters["baseline_ms"] = 1000 * baseT / state.iterations();
    state.counters["ratio"] = oursT / baseT;
}

void BM_PngSaveThreadsVsLibpng(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    TIEViewBase& view = picture();
    TIEIO* io = IOOf(view);
    io->Params().PngCompression = 6;
    std::vector<uint8_t> ours, base;
    timeAgainstBaseline(
        state, threads, [&] { io->SaveToBuffer(ours, ioPNG); }, [&] { PlainLibpngWrite(*view.IEBitmap(), 6, base); });
    state.counters["target"] = 1.25 / threads;
    state.counters["size_ratio"] = double(ours.size()) / double(base.size());
}
BENCHMARK(BM_PngSaveThreadsVsLibpng)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TiffLzwSaveThreadsVsOneThread(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    TIEViewBase& view = picture();
    TIEIO* io = IOOf(view);
    io->Params().TiffCompression = ioTIFF_LZW;
    std::vector<uint8_t> ours, base;
    timeAgainstBaseline(
        state, threads, [&] { io->SaveToBuffer(ours, ioTIFF); }, [&] { io->SaveToBuffer(base, ioTIFF); }, 1);
    if (ours != base) state.SkipWithError("the files differ");
}
BENCHMARK(BM_TiffLzwSaveThreadsVsOneThread)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
