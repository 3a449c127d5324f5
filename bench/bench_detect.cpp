// Proposals of what to hide on a 12 MP photo, against a decode of the same JPEG file measured in
// the same run (the program's own load through the I/O object):
//   faces + codes: ratio = search time / decode time, target <= 5;
//   faces alone: the same ratio, target <= 5, and the peak memory of the search beyond the
//   picture (search_peak_mb, target <= 150);
//   text + numbers: target <= 30.
// The photo is composed of the labelled pictures (faces, codes, text on photos) stretched to
// 4000 x 3000; run bench/detect_bench.sh, which makes them and passes their folder in
// TESSARO_DETECT_FIXTURES.
#include <benchmark/benchmark.h>

#include <cstdio>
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

// The process's resident memory now and its peak since the last reset, in MB (/proc/self/status).
double statusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::string(key).size()) / 1024.0;
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM back to VmRSS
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
    for (auto _ : state) {
        resetPeak();
        const double before = statusMb("VmRSS:");
        const double t0 = bench::Now();
        const std::vector<TFinding> f = FindAll(*view.IEBitmap(), kinds, {});
        const double t = bench::Now() - t0;
        state.SetIterationTime(t);
        total += t;
        found = f.size();
        peak = std::max(peak, statusMb("VmHWM:") - before);
    }
    state.counters["search_peak_mb"] = peak;
    bench::ReportRatio(state, total, state.iterations(), decode);
    state.counters["found"] = static_cast<double>(found);
    state.counters["megapixels"] = view.IEBitmap()->Width() * double(view.IEBitmap()->Height()) / 1e6;
}

void BM_FacesAndCodesVsDecode(benchmark::State& state) {
    searchAgainstDecode(state, FindBit(TFindKind::Face) | FindBit(TFindKind::Code));
}
BENCHMARK(BM_FacesAndCodesVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FacesVsDecode(benchmark::State& state) { searchAgainstDecode(state, FindBit(TFindKind::Face)); }
BENCHMARK(BM_FacesVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TextAndNumbersVsDecode(benchmark::State& state) {
    searchAgainstDecode(state, FindBit(TFindKind::Text) | FindBit(TFindKind::Number));
}
BENCHMARK(BM_TextAndNumbersVsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
