// Saving a mosaicked camera JPEG while keeping its untouched blocks, against a normal full encode
// of the same picture at the file's quality, measured in the same run: a 6000 x 4000 q95 4:2:0
// photo-like file with one 600 x 400 mosaic region. Also checks the result the way a viewer sees
// it: djpeg decodes of the original and of the saved file, compared pixel by pixel outside the
// touched MCUs, and the error inside the region against the picture shown in the window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/proc.h"
#include "core/selection_shapes.h"
#include "core/selection_tools.h"
#include "core/changed_area.h"
#include "core/view_base.h"
#include "io/codecs/codec.h"
#include "io/codecs/jpeg_lossless_save.h"
#include "io/codecs/jpeg_scan_copy.h"
#include "io/ie_io.h"

namespace {

constexpr int kW = 6000, kH = 4000, kQuality = 95;
constexpr int kX1 = 2410, kY1 = 1500, kX2 = 3010, kY2 = 1900;  // the 600 x 400 region

std::string benchDir() {
    static const std::string d = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "tessaro-bench-keep-jpeg").string();
        std::filesystem::create_directories(dir);
        return dir;
    }();
    return d;
}

// Photo-like: smooth light, shapes with edges, fine texture and sensor noise.
void makePhoto(TIEBitmap& b) {
    b.Allocate(kW, kH, ie24RGB);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 3.0);
    for (int y = 0; y < kH; ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < kW; ++x) {
            const double fx = x / double(kW), fy = y / double(kH);
            double red = 110 + 100 * fx + 12 * std::sin(x / 23.0) * std::cos(y / 31.0);
            double green = 80 + 110 * fy + 10 * std::sin((x + y) / 17.0);
            double blue = 70 + 90 * (1 - fx) * fy + 8 * std::cos(x / 11.0);
            const int dx = x - 2700, dy = y - 1700;
            if (dx * dx + dy * dy < 700 * 700) {  // a face-sized round shape under the region
                red = 210 - dx / 15.0;
                green = 160 + dy / 25.0;
                blue = 120 + ((x / 7 + y / 5) % 2) * 18;
            }
            if ((x / 400 + y / 300) % 5 == 0) blue += 40;
            const double n = noise(rng);
            r[x * 3] = uint8_t(std::clamp(blue + n, 0.0, 255.0));
            r[x * 3 + 1] = uint8_t(std::clamp(green + n, 0.0, 255.0));
            r[x * 3 + 2] = uint8_t(std::clamp(red + n, 0.0, 255.0));
        }
    }
}

// The camera-like file (made once, with the standard Huffman tables cameras use) and the view
// with it loaded and the region mosaicked.
struct Scene {
    std::string file;
    TIEViewBase view;
    Scene() {
        file = benchDir() + "/photo-6000x4000-q95.jpg";
        if (!std::filesystem::exists(file)) {
            TIEViewBase v;
            makePhoto(*v.IEBitmap());
            IOOf(v)->Params().JpegQuality = kQuality;
            IOOf(v)->SaveToFile(file + ".part", ioJPEG);
            std::filesystem::rename(file + ".part", file);
        }
        TIEIO* io = IOOf(view);
        io->Params().KeepJpegBlocks = true;  // as from Options.ini: the scan is indexed while the file loads
        io->LoadFromFile(file);
        view.SelectionTools()->SelectPolygon(RectangleVertices(kX1, kY1, kX2, kY2, kW, kH), 1);
        view.Proc()->Pixelize(0.01);  // cells of 50 pixels
        view.Deselect();
        io->Params().JpegQuality = kQuality;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_KeepBlocksSaveVsNormalEncode(benchmark::State& state) {
    Scene& s = scene();
    TIEIO* io = IOOf(s.view);
    std::vector<uint8_t> normal, kept;
    double normalTime = 0, keptTime = 0;
    for (auto _ : state) {
        io->Params().KeepJpegBlocks = false;
        normalTime += seconds([&] { io->SaveToBuffer(normal, ioJPEG); });
        io->Params().KeepJpegBlocks = true;
        const double t = seconds([&] { io->SaveToBuffer(kept, ioJPEG); });
        keptTime += t;
        state.SetIterationTime(t);
    }
    if (!io->Params().JpegBlocksKept) state.SkipWithError("the blocks were not kept");
    const double normalMean = normalTime / state.iterations();
    // The other way of keeping the blocks (every file's): all coefficients read and written by
    // libjpeg, the same touched MCUs encoded again.
    {
        TIEChangedArea region;
        region.Add(TRect{kX1, kY1, kX2, kY2}, kW, kH);
        TIEWriteContext ctx;
        ctx.Bitmap = s.view.IEBitmap();
        ctx.Params = &io->Params();
        ctx.Changes = &region;
        std::vector<uint8_t> out;
        ctx.Out = &out;
        io->Params().KeepJpegBlocks = true;
        double t = 0;
        for (int i = 0; i < 3; ++i) t += seconds([&] { IESaveJpegKeepingBlocks(ctx, TIEKeepJpegWay::Transcode); });
        state.counters["transcode_ratio"] = (t / 3) / normalMean;
    }
    // Indexing the scan (done on a thread of its own that the load starts when it has decoded
    // the picture), and the load followed by the index against the load alone.
    {
        std::ifstream f(s.file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        double t = 0;
        for (int i = 0; i < 3; ++i) t += seconds([&] { benchmark::DoNotOptimize(IEBuildJpegScanIndex(bytes.data(), bytes.size())); });
        state.counters["index_ms"] = 1000 * t / 3;
        state.counters["index_vs_normal_encode"] = (t / 3) / normalMean;
        double with = 0, without = 0;
        for (int i = 0; i < 3; ++i)
            for (const bool keep : {false, true}) {
                TIEViewBase v;
                IOOf(v)->Params().KeepJpegBlocks = keep;
                const double lt = seconds([&] {
                    IOOf(v)->LoadFromFile(s.file);
                    if (keep) IOOf(v)->Params().JpegSource->Index.wait();
                });
                (keep ? with : without) += lt;
            }
        state.counters["load_then_index_vs_load"] = with / without;
    }
    // Nothing touched: the whole scan copied.
    {
        TIEViewBase plain;
        TIEIO* pio = IOOf(plain);
        pio->Params().KeepJpegBlocks = true;
        pio->LoadFromFile(s.file);
        pio->Params().JpegSource->Index.wait();
        std::vector<uint8_t> copy;
        double floorTime = 0;
        for (int i = 0; i < 3; ++i) floorTime += seconds([&] { pio->SaveToBuffer(copy, ioJPEG); });
        state.counters["nothing_touched_ratio"] = (floorTime / 3) / normalMean;
    }
    const double original = static_cast<double>(std::filesystem::file_size(s.file));
    state.counters["normal_ms"] = 1000 * normalTime / state.iterations();
    state.counters["ratio"] = keptTime / normalTime;
    state.counters["size_vs_original"] = kept.size() / original;
    state.counters["normal_size_vs_original"] = normal.size() / original;
    std::ofstream(benchDir() + "/kept.jpg", std::ios::binary).write(reinterpret_cast<const char*>(kept.data()), kept.size());
    std::ofstream(benchDir() + "/normal.jpg", std::ios::binary).write(reinterpret_cast<const char*>(normal.data()), normal.size());
}
BENCHMARK(BM_KeepBlocksSaveVsNormalEncode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// A binary PPM as djpeg writes it.
bool readPpm(const std::string& path, int& w, int& h, std::vector<uint8_t>& px) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> w >> h >> maxval;
    f.get();
    if (magic != "P6" || maxval != 255) return false;
    px.resize(static_cast<size_t>(w) * h * 3);
    f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
    return static_cast<bool>(f);
}

void BM_KeepBlocksCheckedWithDjpeg(benchmark::State& state) {
    Scene& s = scene();
    TIEIO* io = IOOf(s.view);
    const std::string dir = benchDir();
    for (auto _ : state) {
        std::vector<uint8_t> kept, normal;
        io->Params().KeepJpegBlocks = true;
        io->SaveToBuffer(kept, ioJPEG);
        io->Params().KeepJpegBlocks = false;
        io->SaveToBuffer(normal, ioJPEG);
        std::ofstream(dir + "/kept.jpg", std::ios::binary).write(reinterpret_cast<const char*>(kept.data()), kept.size());
        std::ofstream(dir + "/normal.jpg", std::ios::binary).write(reinterpret_cast<const char*>(normal.data()), normal.size());
    }
    // Touched MCUs (16 x 16 at 4:2:0): columns 2400..3023, rows 1488..1903.
    const int mx0 = kX1 / 16 * 16, my0 = kY1 / 16 * 16, mx1 = (kX2 + 15) / 16 * 16, my1 = (kY2 + 15) / 16 * 16;
    for (const bool smooth : {true, false}) {
        const std::string opt = smooth ? "" : " -nosmooth";
        std::string cmd = "djpeg" + opt + " -ppm -outfile '" + dir + "/a.ppm' '" + s.file + "' && djpeg" + opt +
                          " -ppm -outfile '" + dir + "/b.ppm' '" + dir + "/kept.jpg' && djpeg" + opt +
                          " -ppm -outfile '" + dir + "/c.ppm' '" + dir + "/normal.jpg'";
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("djpeg failed");
            return;
        }
        int w = 0, h = 0;
        std::vector<uint8_t> a, b, c;
        if (!readPpm(dir + "/a.ppm", w, h, a) || !readPpm(dir + "/b.ppm", w, h, b) || !readPpm(dir + "/c.ppm", w, h, c)) {
            state.SkipWithError("unreadable djpeg output");
            return;
        }
        // Smooth (the default) chroma upsampling blends one pixel across an MCU border.
        const int m = smooth ? 1 : 0;
        int64_t outside = 0, outsideSeam = 0, normalOutside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 3;
                const bool in = x >= mx0 && x < mx1 && y >= my0 && y < my1;
                const bool inSeam = x >= mx0 - m && x < mx1 + m && y >= my0 - m && y < my1 + m;
                const bool same = a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
                if (!in && !same) ++outside;
                if (!inSeam && !same) ++outsideSeam;
                if (!in && !(a[i] == c[i] && a[i + 1] == c[i + 1] && a[i + 2] == c[i + 2])) ++normalOutside;
            }
        // Inside the region: mean absolute error against the picture in the window, for this
        // save and for a normal save at the file's quality.
        double keptErr = 0, normalErr = 0;
        const TIEBitmap& pic = *s.view.IEBitmap();
        for (int y = kY1; y < kY2; ++y) {
            const uint8_t* row = const_cast<TIEBitmap&>(pic).ScanLine(y);
            for (int x = kX1; x < kX2; ++x)
                for (int k = 0; k < 3; ++k) {
                    const size_t i = (static_cast<size_t>(y) * w + x) * 3 + k;
                    const int shown = row[x * 3 + 2 - k];  // BGR in the picture, RGB in the PPM
                    keptErr += std::abs(b[i] - shown);
                    normalErr += std::abs(c[i] - shown);
                }
        }
        const double n = 3.0 * (kX2 - kX1) * (kY2 - kY1);
        const std::string tag = smooth ? "" : "_nosmooth";
        state.counters["differing_outside_touched" + tag] = static_cast<double>(outside);
        state.counters["differing_outside_touched_and_seam" + tag] = static_cast<double>(outsideSeam);
        state.counters["normal_save_differing_outside" + tag] = static_cast<double>(normalOutside);
        state.counters["region_mae_kept" + tag] = keptErr / n;
        state.counters["region_mae_normal_q95" + tag] = normalErr / n;
    }
}
BENCHMARK(BM_KeepBlocksCheckedWithDjpeg)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
