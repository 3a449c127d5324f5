// Image file benchmarks, each against a baseline measured in the same run, interleaved:
//  - tessaro-cli convert of a 6000 x 4000 JPEG to JPEG (quality 80) against
//    `djpeg | cjpeg -quality 80` on the same file (libjpeg-turbo's own tools);
//  - loading a 6000 x 4000 PNG through the I/O object against a plain libpng decode.
// Counters: ratio (wall time, ours / baseline) and cpu_ratio (processor time of all processes).
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/view_base.h"
#include "bench/bench_support.h"
#include "io/ie_io.h"

namespace {

constexpr int kW = 6000, kH = 4000;

std::string benchDir() {
    static const std::string d = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "tessaro-bench-io").string();
        std::filesystem::create_directories(dir);
        return dir;
    }();
    return d;
}

std::string cliPath() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "cli" / "tessaro-cli").string();
}

// The test files, made once and kept in the temporary folder.
const std::string& testFile(const char* ext) {
    static std::string jpg, png;
    std::string& f = std::string(ext) == ".jpg" ? jpg : png;
    if (f.empty()) {
        f = benchDir() + "/picture-6000x4000" + ext;
        if (!std::filesystem::exists(f)) {
            TIEViewBase view;
            bench::MakePhotoLikePicture(*view.IEBitmap());
            TIEIO* io = IOOf(view);
            io->Params().JpegQuality = 92;
            io->Params().PngCompression = 3;
            io->SaveToFile(f + ".part", std::string(ext) == ".jpg" ? ioJPEG : ioPNG);
            std::filesystem::rename(f + ".part", f);
        }
    }
    return f;
}

double cpuOfChildren() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}
double cpuOfSelf() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

template <class F>
double wall(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ConvertJpegVsDjpegCjpeg(benchmark::State& state) {
    const std::string in = testFile(".jpg");
    const std::string cli = cliPath();
    if (!std::filesystem::exists(cli)) {
        state.SkipWithError("tessaro-cli not built");
        return;
    }
    const std::string ours = "'" + cli + "' convert '" + in + "' '" + benchDir() + "/out-cli.jpg' --jpeg-quality 80";
    const std::string base = "djpeg '" + in + "' | cjpeg -quality 80 > '" + benchDir() + "/out-djpeg.jpg'";
    double oursWall = 0, baseWall = 0, oursCpu = 0, baseCpu = 0;
    for (auto _ : state) {
        double c0 = cpuOfChildren();
        const double t1 = wall([&] { benchmark::DoNotOptimize(std::system(ours.c_str())); });
        double c1 = cpuOfChildren();
        const double t2 = wall([&] { benchmark::DoNotOptimize(std::system(base.c_str())); });
        double c2 = cpuOfChildren();
        oursWall += t1;
        baseWall += t2;
        oursCpu += c1 - c0;
        baseCpu += c2 - c1;
        state.SetIterationTime(t1);
    }
    state.counters["baseline_ms"] = 1000 * baseWall / state.iterations();
    state.counters["ratio"] = oursWall / baseWall;
    state.counters["cpu_ratio"] = oursCpu / baseCpu;
}
BENCHMARK(BM_ConvertJpegVsDjpegCjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// A plain libpng decode of a file into one buffer of rows.
void plainPngDecode(const std::string& file, std::vector<uint8_t>& pixels) {
    FILE* f = std::fopen(file.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    pixels.resize(rowBytes * h);
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, pixels.data() + y * rowBytes, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
}

void BM_PngLoadVsLibpng(benchmark::State& state) {
    const std::string in = testFile(".png");
    TIEViewBase view;
    TIEIO* io = IOOf(view);
    std::vector<uint8_t> pixels;
    double oursWall = 0, baseWall = 0, oursCpu = 0, baseCpu = 0;
    for (auto _ : state) {
        double c0 = cpuOfSelf();
        const double t1 = wall([&] { benchmark::DoNotOptimize(io->LoadFromFile(in)); });
        double c1 = cpuOfSelf();
        const double t2 = wall([&] { plainPngDecode(in, pixels); });
        double c2 = cpuOfSelf();
        benchmark::DoNotOptimize(pixels.data());
        oursWall += t1;
        baseWall += t2;
        oursCpu += c1 - c0;
        baseCpu += c2 - c1;
        state.SetIterationTime(t1);
    }
    if (view.IEBitmap()->Width() != kW) state.SkipWithError("the PNG did not load");
    state.counters["baseline_ms"] = 1000 * baseWall / state.iterations();
    state.counters["ratio"] = oursWall / baseWall;
    state.counters["cpu_ratio"] = oursCpu / baseCpu;
}
BENCHMARK(BM_PngLoadVsLibpng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// In-process JPEG load and save (no process start, no file system), next to a memcpy of the
// picture's bytes.
void BM_JpegLoadSaveInProcess(benchmark::State& state) {
    const std::string in = testFile(".jpg");
    TIEViewBase view;
    TIEIO* io = IOOf(view);
    std::vector<uint8_t> data;
    {
        std::ifstream f(in, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> out, a(size_t(kW) * kH * 3, 1), b(a.size());
    double memcpyTime = 0;
    for (auto _ : state) {
        io->LoadFromBuffer(data.data(), data.size(), ioJPEG);
        io->SaveToBuffer(out, ioJPEG);
        memcpyTime += wall([&] { std::memcpy(b.data(), a.data(), a.size()); });
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["memcpy_ms"] = 1000 * memcpyTime / state.iterations();
}
BENCHMARK(BM_JpegLoadSaveInProcess)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
