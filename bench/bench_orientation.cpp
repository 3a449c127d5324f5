// Turning a photo upright at load, on a 6000 x 4000 picture.
//   OrientInPlace/o   the pixel transform for orientation o (3: turned 180°, in place; 6: turned
//                     90°, into a new buffer that then replaces the picture); baseline 1 memcpy of
//                     the picture's bytes, measured in the same run
//   LoadJpeg/o        loading a JPEG of it (quality 90) that declares orientation o, against the
//                     same file declaring orientation 1, loaded in the same run ("ratio")
#include <cstring>

#include "bench/bench_support.h"
#include "core/orientation.h"
#include "core/view_base.h"
#include "io/file_formats.h"
#include "io/ie_io.h"

using namespace bench;

namespace {

TIEBitmap& Picture() {
    static std::unique_ptr<TIEBitmap> pic = MakePicture();
    return *pic;
}

void BM_OrientInPlace(benchmark::State& state) {
    const int o = static_cast<int>(state.range(0));
    TIEBitmap& pic = Picture();
    MemcpyBaseline base(static_cast<size_t>(pic.RowLen() * pic.Height()));
    TIEBitmap work;
    work.SetLocation(ieMemory);
    work.SetMinFileSize(INT64_MAX / 4);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(&pic);
        state.ResumeTiming();
        const double t0 = Now();
        if (!IEOrientBitmap(work, o)) state.SkipWithError("not turned");
        const double dt = Now() - t0;
        total += dt;
        state.SetIterationTime(dt);
    }
    ReportRatio(state, total, state.iterations(), base.Seconds(1));
}

// A JPEG of the picture with an EXIF block declaring `o` right after SOI.
std::vector<uint8_t> jpegWithOrientation(int o) {
    static std::vector<uint8_t> plain;
    if (plain.empty()) {
        TIEViewBase v;
        v.IEBitmap()->Assign(&Picture());
        TIEIO* io = IOOf(v);
        io->Params().JpegQuality = 90;
        io->SaveToBuffer(plain, ioJPEG);
    }
    const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(o), 0, 0, 0, 0, 0, 0};
    const uint8_t marker[] = {0xFF, 0xD8, 0xFF, 0xE1, 0, static_cast<uint8_t>(sizeof exif + 2)};
    std::vector<uint8_t> out(sizeof marker + sizeof exif + plain.size() - 2);
    std::memcpy(out.data(), marker, sizeof marker);
    std::memcpy(out.data() + sizeof marker, exif, sizeof exif);
    std::memcpy(out.data() + sizeof marker + sizeof exif, plain.data() + 2, plain.size() - 2);
    return out;
}

double loadSeconds(const std::vector<uint8_t>& file) {
    TIEViewBase v;
    const double t0 = Now();
    if (!IOOf(v)->LoadFromBuffer(file.data(), file.size(), ioJPEG)) return -1;
    return Now() - t0;
}

void BM_LoadJpeg(benchmark::State& state) {
    const int o = static_cast<int>(state.range(0));
    const auto turned = jpegWithOrientation(o), upright = jpegWithOrientation(1);
    double total = 0, base = 0;
    for (auto _ : state) {
        const double dt = loadSeconds(turned);
        if (dt < 0) state.SkipWithError("load failed");
        base += loadSeconds(upright);
        total += dt;
        state.SetIterationTime(dt);
    }
    ReportRatio(state, total, state.iterations(), base / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_OrientInPlace)->Arg(3)->Arg(6)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadJpeg)->Arg(6)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_MAIN();
