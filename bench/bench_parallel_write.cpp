// Writers that compress on several threads, each against a baseline measured in the same run:
//  - PNG at the default level 6 with N threads against plain libpng writing the same picture in
//    one stream at the same level with its default filters: time ratio (target 1.25 / N, reported
//    as `target`) and file size ratio (target <= 1.01);
//  - LZW TIFF with N threads against the same writer on one thread (the file is the same).
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/view_base.h"
#include "io/ie_io.h"
#include "io/parallel_work.h"

namespace {

constexpr int kW = 6000, kH = 4000;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A photo-like picture: smooth light, a few shapes, fine texture and sensor noise.
TIEViewBase& picture() {
    static TIEViewBase* view = [] {
        auto* v = new TIEViewBase;
        TIEBitmap& b = *v->IEBitmap();
        b.Allocate(kW, kH, ie24RGB);
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int y = 0; y < kH; ++y) {
            uint8_t* r = b.ScanLine(y);
            for (int x = 0; x < kW; ++x) {
                const double fx = x / double(kW), fy = y / double(kH);
                int red = int(120 + 90 * fx + 20 * ((x / 37 + y / 53) % 3));
                int green = int(90 + 100 * fy + ((x * x + y * y) % 4096 < 2048 ? 15 : 0));
                int blue = int(60 + 80 * (1 - fx) * fy);
                const int dx = x - 3000, dy = y - 2000;
                if (dx * dx + dy * dy < 900 * 900) {
                    red = 200 - dx / 20;
                    green = 150;
                    blue = 90 + dy / 30;
                }
                const int n = noise(rng);
                r[x * 3] = uint8_t(std::clamp(blue + n, 0, 255));
                r[x * 3 + 1] = uint8_t(std::clamp(green + n, 0, 255));
                r[x * 3 + 2] = uint8_t(std::clamp(red + n, 0, 255));
            }
        }
        return v;
    }();
    return *view;
}

size_t plainLibpngWrite(TIEBitmap& b, int level, std::vector<uint8_t>& out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, b.Width(), b.Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < b.Height(); ++y) png_write_row(png, b.ScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void BM_PngSaveThreadsVsLibpng(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    TIEViewBase& view = picture();
    TIEIO* io = IOOf(view);
    io->Params().PngCompression = 6;
    std::vector<uint8_t> ours, base;
    double oursT = 0, baseT = 0;
    const int keep = IEWorkerThreads();
    for (auto _ : state) {
        IEWorkerThreads() = threads;
        double t0 = now();
        io->SaveToBuffer(ours, ioPNG);
        const double t1 = now() - t0;
        t0 = now();
        plainLibpngWrite(*view.IEBitmap(), 6, base);
        const double t2 = now() - t0;
        oursT += t1;
        baseT += t2;
        state.SetIterationTime(t1);
    }
    IEWorkerThreads() = keep;
    state.counters["baseline_ms"] = 1000 * baseT / state.iterations();
    state.counters["ratio"] = oursT / baseT;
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
    double oursT = 0, baseT = 0;
    const int keep = IEWorkerThreads();
    for (auto _ : state) {
        IEWorkerThreads() = threads;
        double t0 = now();
        io->SaveToBuffer(ours, ioTIFF);
        const double t1 = now() - t0;
        IEWorkerThreads() = 1;
        t0 = now();
        io->SaveToBuffer(base, ioTIFF);
        const double t2 = now() - t0;
        oursT += t1;
        baseT += t2;
        state.SetIterationTime(t1);
    }
    IEWorkerThreads() = keep;
    if (ours != base) state.SkipWithError("the files differ");
    state.counters["baseline_ms"] = 1000 * baseT / state.iterations();
    state.counters["ratio"] = oursT / baseT;
}
BENCHMARK(BM_TiffLzwSaveThreadsVsOneThread)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
