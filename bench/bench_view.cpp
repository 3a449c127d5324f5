// Repaint of the image view: a 1600 x 900 viewport showing a 6000 x 4000 picture at 25 %, 100 %
// and 800 %, on Qt's offscreen platform. Two measurements per zoom: rendering the back buffer
// (picture, chessboard, overlays) and a full synchronous repaint of the widget (back buffer plus
// the blit into the window's backing store). CPU time per repaint; the baseline is memcpy of the
// viewport's 32-bit pixels (5.76 MB), measured in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <memory>

#include "bench_support.h"
#include "core/widget/ie_view.h"

namespace {

constexpr int kViewW = 1600, kViewH = 900;

QApplication& app() {
    static int argc = 1;
    static char name[] = "tessaro_bench_view";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// One shown view with the big picture, its viewport exactly 1600 x 900 at the given zoom.
TIEView& view(double zoom) {
    app();
    static TIEView* v = [] {
        auto* w = new TIEView;
        auto pic = bench::MakePicture();
        w->IEBitmap()->Assign(pic.get());
        w->NotifyImageChanged();
        w->show();
        return w;
    }();
    v->SetZoom(zoom);
    // Scroll bars come and go with the zoom; grow the widget until the viewport has the size.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        const QSize vp = v->viewport()->size();
        if (vp == QSize(kViewW, kViewH)) break;
        v->resize(v->width() + kViewW - vp.width(), v->height() + kViewH - vp.height());
    }
    // Look at the middle of the picture.
    const TRect r = v->PictureScreenRect();
    v->SetViewXY((r.Right - r.Left - kViewW) / 2, (r.Bottom - r.Top - kViewH) / 2);
    QApplication::processEvents();
    return *v;
}

double baselineSeconds() {
    static double s = [] {
        bench::MemcpyBaseline b(static_cast<size_t>(kViewW) * kViewH * 4);
        return b.Seconds(1, 20);
    }();
    return s;
}

void BM_RenderBackBuffer(benchmark::State& state) {
    const double zoom = static_cast<double>(state.range(0));
    TIEView& v = view(zoom);
    if (v.viewport()->size() != QSize(kViewW, kViewH)) state.SkipWithError("viewport size not reached");
    QImage target;
    v.RenderTo(target);
    const double t0 = bench::Now();
    int64_t n = 0;
    for (auto _ : state) {
        v.RenderTo(target);
        benchmark::DoNotOptimize(target.constBits());
        ++n;
    }
    bench::ReportRatio(state, bench::Now() - t0, n, baselineSeconds());
}

void BM_RepaintWidget(benchmark::State& state) {
    const double zoom = static_cast<double>(state.range(0));
    TIEView& v = view(zoom);
    if (v.viewport()->size() != QSize(kViewW, kViewH)) state.SkipWithError("viewport size not reached");
    v.viewport()->repaint();
    const double t0 = bench::Now();
    int64_t n = 0;
    for (auto _ : state) {
        v.viewport()->repaint();
        ++n;
    }
    bench::ReportRatio(state, bench::Now() - t0, n, baselineSeconds());
}

}  // namespace

BENCHMARK(BM_RenderBackBuffer)->Arg(25)->Arg(100)->Arg(800)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RepaintWidget)->Arg(25)->Arg(100)->Arg(800)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
