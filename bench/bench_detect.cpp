// Proposals of what to hide on a 12 MP photo, against a decode of the same JPEG file measured in
// the same run (the program's own load through the I/O object):
//   faces + codes: ratio = search time / decode time, target <= 5;
//   faces alone: the same ratio, target <= 5;
//   text + numbers: target <= 30;
//   codes alone: target <= 2, and the peak memory of the search <= 100 MB beyond the picture;
//   numbers, plates, text alone and numbers + plates (the default kinds of the text finder):
//   target for numbers + plates <= 7 on 6 cores (taskset -c 0-5); peak_MB is the most the
//   process held during the search (VmHWM, reset before it), target <= 250 for these kinds.
// The photo is composed of the labelled pictures (faces, codes, text on photos) stretched to
// 4000 x 3000; run bench/detect_bench.sh, which makes them and passes their folder in
// TESSARO_DETECT_FIXTURES.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "core/view_base.h"
#include "detect/detect.h"
#include "io/ie_io.h"

namespace {

std::string photoPath() {
    static std::string path = [] {
        const char* dir = std::getenv("TESSARO_DETECT_FIXTURES");
        if (!dir) return std::string();
        const std::string out = std::string(dir) + "/photo_12mp.jpg";
        const std::string cmd = "convert '" + std::string(dir) + "/faces_a.png' '" + dir + "/codes.png' +append '" + dir +
                                "/text_b.png' -resize 1400x +append -resize '4000x3000!' -quality 90 '" + out + "'";
        return std::system(cmd.c_str()) == 0 ? out : std::string();
    }();
    return path;
}

double decodeSeconds(const std::string& file) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        TIEViewBase view;
        const double t0 = bench::Now();
        IOOf(view)->LoadFromFile(file, true);
        best = std::min(best, bench::Now() - t0);
    }
    return best;
}

// The process's peak resident size since the last reset, in MB; resetPeak() first hands back
// what the last search freed (glibc keeps it in its per-thread arenas), then starts a new peak.
void resetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMB(const char* key = "VmHWM:") {
    std::ifstream in("/proc/self/status");
    std::string k;
    while (in >> k) {
        double kb = 0;
        if (k == key && in >> kb) return kb / 1024;
    }
    return 0;
}

void searchAgainstDecode(benchmark::State& state, TFindKinds kinds) {
    const std::string file = photoPath();
    if (file.empty()) {
        state.SkipWithError("set TESSARO_DETECT_FIXTURES (bench/detect_bench.sh)");
        return;
    }
    TIEViewBase view;
    IOOf(view)->LoadFromFile(file, true);
    const double decode = decodeSeconds(file);
    double total = 0, peak = 0;
    size_t found = 0;
    resetPeak();
    const double before = peakMB("VmRSS:");  // the picture and its grey copy are held already
    for (auto _ : state) {
        resetPeak();
        const double t0 = bench::Now();
        const std::vector<TFinding> f = FindAll(*view.IEBitmap(), kinds, {});
        const double t = bench::Now() - t0;
        state.SetIterationTime(t);
        total += t;
        found = f.size();
        peak = std::max(peak, peakMB());
    }
    state.counters["peak_MB"] = peak;
    state.counters["search_MB"] = peak - before;
    bench::ReportRatio(state, total, state.iterations(), decode);
    state.counters["found"] = static_cast<double>(found);
    state.counters["megapixels"] = view.IEBitmap()->Width() * double(view.IEBitmap()->Height()) / 1e6;
}

void BM_FacesAndCodesVsDecode(benchmark::State& state) {
    searchAgainstDecode(state, FindBit(TFindKind::Face) | FindBit(TFindKind::Code));
}
BENCHMARK(BM_FacesAndCodesVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The code search alone (its peak memory beyond the decoded picture is search_MB).
void BM_CodesVsDecode(benchmark::State& state) { searchAgainstDecode(state, FindBit(TFindKind::Code)); }
BENCHMARK(BM_CodesVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TextAndNumbersVsDecode(benchmark::State& state) {
    searchAgainstDecode(state, FindBit(TFindKind::Text) | FindBit(TFindKind::Number));
}
BENCHMARK(BM_TextAndNumbersVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FacesVsDecode(benchmark::State& state) { searchAgainstDecode(state, FindBit(TFindKind::Face)); }
BENCHMARK(BM_FacesVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NumbersVsDecode(benchmark::State& state) { searchAgainstDecode(state, FindBit(TFindKind::Number)); }
BENCHMARK(BM_NumbersVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlatesVsDecode(benchmark::State& state) { searchAgainstDecode(state, FindBit(TFindKind::Plate)); }
BENCHMARK(BM_PlatesVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextVsDecode(benchmark::State& state) { searchAgainstDecode(state, FindBit(TFindKind::Text)); }
BENCHMARK(BM_TextVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NumbersAndPlatesVsDecode(benchmark::State& state) {
    searchAgainstDecode(state, FindBit(TFindKind::Number) | FindBit(TFindKind::Plate));
}
BENCHMARK(BM_NumbersAndPlatesVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
