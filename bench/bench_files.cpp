// Whole-file paths of tessaro-cli against ImageMagick 6 (`convert`) on the same 6000 x 4000 file,
// interleaved in the same run, with the peak resident memory of each process:
//  - mosaic over the whole picture, PPM to PPM: wall-time target <= 0.4 x convert, peak memory
//    <= 1.4 x the picture's bytes;
//  - mosaic over a region, JPEG to JPEG: <= 0.45 x convert, the same memory rule;
//  - `tessaro-cli info` on the PPM and the JPEG against `tessaro-cli --help` (the start alone);
// and, in this process, the same load + mosaic + save with picture buffers on transparent huge
// pages against without.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/proc.h"
#include "core/selection_tools.h"
#include "core/temp_file.h"
#include "core/view_base.h"
#include "io/ie_io.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr double kPictureBytes = double(kW) * kH * 3;

std::string dir() {
    static const std::string d = [] {
        std::string p = (std::filesystem::temp_directory_path() / "tessaro-bench-files").string();
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

std::string cli() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "cli" / "tessaro-cli").string();
}

// A photo-like picture, saved once as PPM and as JPEG (quality 92).
const std::string& file(const std::string& ext) {
    static std::string ppm, jpg;
    std::string& f = ext == ".ppm" ? ppm : jpg;
    if (f.empty()) {
        f = dir() + "/photo-6000x4000" + ext;
        if (!std::filesystem::exists(f)) {
            TIEViewBase v;
            TIEBitmap& b = *v.IEBitmap();
            b.Allocate(kW, kH, ie24RGB);
            std::mt19937 rng(42);
            for (int y = 0; y < kH; ++y) {
                uint8_t* r = b.ScanLine(y);
                for (int x = 0; x < kW; ++x) {
                    const int n = int(rng() % 13) - 6;
                    r[x * 3] = uint8_t(std::clamp(60 + 80 * y / kH + n, 0, 255));
                    r[x * 3 + 1] = uint8_t(std::clamp(90 + 100 * y / kH + ((x * x + y * y) % 4096 < 2048 ? 15 : 0) + n, 0, 255));
                    r[x * 3 + 2] = uint8_t(std::clamp(120 + 90 * x / kW + n, 0, 255));
                }
            }
            IOOf(v)->Params().JpegQuality = 92;
            IOOf(v)->SaveToFile(f, ext == ".ppm" ? ioPXM : ioJPEG);
        }
    }
    return f;
}

struct Run {
    double seconds = 0;
    double peakBytes = 0;
};

// Runs argv as a child process; wall time and its peak resident memory.
Run run(const std::vector<std::string>& argv) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        execvp(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakBytes = double(u.ru_maxrss) * 1024.0;
    return r;
}

void compare(benchmark::State& state, const std::vector<std::string>& ours, const std::vector<std::string>& base,
             double target) {
    if (!std::filesystem::exists(cli())) {
        state.SkipWithError("tessaro-cli not built");
        return;
    }
    double o = 0, b = 0, oPeak = 0, bPeak = 0;
    for (auto _ : state) {
        const Run r1 = run(ours);
        const Run r2 = run(base);
        o += r1.seconds;
        b += r2.seconds;
        oPeak = std::max(oPeak, r1.peakBytes);
        bPeak = std::max(bPeak, r2.peakBytes);
        state.SetIterationTime(r1.seconds);
    }
    state.counters["baseline_ms"] = 1000 * b / state.iterations();
    state.counters["ratio"] = o / b;
    state.counters["target"] = target;
    state.counters["peak_MiB"] = oPeak / (1 << 20);
    state.counters["baseline_peak_MiB"] = bPeak / (1 << 20);
    state.counters["peak_per_picture"] = oPeak / kPictureBytes;
}

void BM_MosaicPpmWholeVsImageMagick(benchmark::State& state) {
    const std::string in = file(".ppm");
    compare(state, {cli(), "mosaic", in, dir() + "/out-ours.ppm", "--rect", "0,0,6000,4000"},
            {"convert", in, "-scale", "1%", "-scale", "10000%", dir() + "/out-im.ppm"}, 0.4);
}
BENCHMARK(BM_MosaicPpmWholeVsImageMagick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_MosaicJpegRegionVsImageMagick(benchmark::State& state) {
    const std::string in = file(".jpg");
    compare(state, {cli(), "mosaic", in, dir() + "/out-ours.jpg", "--rect", "1000,1000,3000,2500"},
            {"convert", in, "(", "+clone", "-crop", "2000x1500+1000+1000", "-scale", "1%", "-scale", "10000%", ")",
             "-geometry", "+1000+1000", "-composite", dir() + "/out-im.jpg"},
            0.45);
}
BENCHMARK(BM_MosaicJpegRegionVsImageMagick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_InfoVsStart(benchmark::State& state) {
    const std::string in = file(state.range(0) == 0 ? ".ppm" : ".jpg");
    compare(state, {cli(), "info", in}, {cli(), "--help"}, 0);
}
BENCHMARK(BM_InfoVsStart)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Load, mosaic over everything, save: with and without huge pages for the picture.
double loadMosaicSave(const std::string& in, const std::string& out) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        TIEViewBase v;
        IOOf(v)->LoadFromFile(in);
        v.Proc()->AutoUndo = false;
        v.SelectionTools()->SelectPolygon({{0, 0}, {kW, 0}, {kW, kH}, {0, kH}}, 1);
        v.Proc()->Pixelize(0.01);
        v.Deselect();
        IOOf(v)->SaveToFile(out);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HugePages(benchmark::State& state) {
    const std::string ext = state.range(0) == 0 ? ".ppm" : ".jpg";
    const std::string in = file(ext);
    double on = 0, off = 0;
    const bool before = IEGlobalSettings().HugePages;
    for (auto _ : state) {
        IEGlobalSettings().HugePages = true;
        const double a = loadMosaicSave(in, dir() + "/huge-on" + ext);
        IEGlobalSettings().HugePages = false;
        const double b = loadMosaicSave(in, dir() + "/huge-off" + ext);
        on += a;
        off += b;
        state.SetIterationTime(a);
    }
    IEGlobalSettings().HugePages = before;
    state.counters["without_ms"] = 1000 * off / state.iterations();
    state.counters["ratio"] = on / off;
}
BENCHMARK(BM_HugePages)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
