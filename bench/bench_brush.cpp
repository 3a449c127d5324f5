// The pixelize brush on a 6000 x 4000 picture: a recorded stroke of 3000 mouse moves across the
// whole picture. Per move: the segment step plus drawing the preview of what changed, at 100 %
// with the whole picture on screen. Reported per stroke: the 50th and 99th percentile and the
// largest move in milliseconds of CPU time, the same for the first and the last 500 moves (the
// cost must not grow with the stroke), and the commit against a memcpy of the stroke buffer plus
// the undo step. With irreversible=1 the stroke commits the irreversible mosaic (the moves are the
// same code).
//
// dir: 0 corner to corner left to right and downwards, 1 the same stroke backwards (right to left
// and upwards: the buffer grows to the left and up, its origin and with it the grid move), 2 top
// to bottom, 3 bottom to top, both down the middle; all with a wobble. pen and cell: brush size
// and cell size (90 and 60 is a 24 MP photo at the default factor with the largest pen; cells of
// 5 and 10 are no larger than the stamp step, so the grid keeps its lines when the origin moves).
// Cell 61 with pen 90 (stamp step 45) shares no block lattice with the step: the cell means of
// a moved grid then come from blocks fixed to the picture and the strips around them.
// bench/brush.sh prints the ROW lines of the two directions against each other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/view_base.h"

namespace {

double cpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wallMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * v.size())) - 1);
    return v[i];
}

constexpr int PW = 6000, PH = 4000, Moves = 3000;

void makePicture(TIEBitmap* b) {
    b->SetLocation(ieMemory);
    b->Allocate(PW, PH, ie24RGB);
    for (int y = 0; y < PH; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < PW; ++x) {
            row[3 * x] = static_cast<uint8_t>(x ^ y);
            row[3 * x + 1] = static_cast<uint8_t>(x * 3 + y);
            row[3 * x + 2] = static_cast<uint8_t>(y * 5);
        }
    }
}

// Points of the recorded stroke, in picture coordinates: corner to corner (dir 0, 1) or down the
// middle (2, 3) with a wobble; odd directions run backwards.
std::vector<std::pair<double, double>> strokePoints(int dir) {
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i <= Moves; ++i) {
        const double t = static_cast<double>(i) / Moves;
        double x, y;
        if (dir < 2) {
            x = 60 + t * (PW - 120);
            y = std::clamp(60 + t * (PH - 120) + 150 * std::sin(i / 40.0), 0.0, PH - 1.0);
        } else {
            x = std::clamp(PW / 2.0 + 150 * std::sin(i / 40.0), 0.0, PW - 1.0);
            y = 60 + t * (PH - 120);
        }
        if (dir % 2) {
            x = dir < 2 ? PW - 1 - x : x;
            y = PH - 1 - y;
        }
        pts.emplace_back(x, y);
    }
    return pts;
}

void runStroke(benchmark::State& state, int dir, bool irreversible, int pen, int cell) {
    TIEViewBase view;
    makePicture(view.IEBitmap());
    // 100 % zoom with the whole picture on screen: every change is visible and drawn 1:1, the
    // most preview pixels a move can cost.
    view.SetClientSize(PW, PH);
    view.Proc()->UndoLimit = 10;
    view.Proc()->UndoLocation = ieMemory;
    TIERetouchToolInteraction* tool = view.RetouchTool();
    tool->PixelSize = cell;
    tool->SetBrushSize(pen);
    tool->PixelizeMode = irreversible ? iepmIrreversible : iepmMean;
    view.SetMouseInteractGeneral(MI(miRetouchTool));
    std::vector<uint32_t> back(static_cast<size_t>(view.ClientWidth()) * view.ClientHeight(), 0xFF808080u);
    TIECanvas canvas;
    canvas.bits = back.data();
    canvas.width = canvas.stride = view.ClientWidth();
    canvas.height = view.ClientHeight();
    std::vector<TRect> repaint;
    view.RequestRepaintRect = [&](const TRect& r) { repaint.push_back(r); };
    const TRect pr100 = view.PictureScreenRect();
    const auto pts = strokePoints(dir);
    std::vector<double> all, first, last, wallAll, wallStep, wallDraw;
    double commitMs = 0, baselineMs = 0;
    int64_t bufferBytes = 0;
    for (auto _ : state) {
        all.clear();
        first.clear();
        last.clear();
        wallAll.clear();
        wallStep.clear();
        wallDraw.clear();
        view.MouseDown(mbLeft, ssLeft, static_cast<int>(pts[0].first) + pr100.Left, static_cast<int>(pts[0].second) + pr100.Top);
        for (int i = 1; i <= Moves; ++i) {
            repaint.clear();
            const double c0 = cpuMs(), w0 = wallMs();
            view.MouseMove(ssLeft, static_cast<int>(pts[i].first) + pr100.Left, static_cast<int>(pts[i].second) + pr100.Top);
            const double wStep = wallMs();
            for (const TRect& r : repaint) {
                canvas.clipLeft = r.Left;
                canvas.clipTop = r.Top;
                canvas.clipRight = r.Right;
                canvas.clipBottom = r.Bottom;
                tool->DrawPreview(canvas);
            }
            const double dt = cpuMs() - c0;
            const double w1 = wallMs();
            wallAll.push_back(w1 - w0);
            wallStep.push_back(wStep - w0);
            wallDraw.push_back(w1 - wStep);
            all.push_back(dt);
            if (i <= 500) first.push_back(dt);
            if (i > Moves - 500) last.push_back(dt);
        }
        bufferBytes = static_cast<int64_t>(tool->StrokeWidth()) * tool->StrokeHeight() * 4;
        const double c0 = cpuMs();
        view.MouseUp(mbLeft, 0, static_cast<int>(pts.back().first) + pr100.Left, static_cast<int>(pts.back().second) + pr100.Top);
        commitMs = cpuMs() - c0;
        // Baseline: copying the stroke buffer (colour planes and coverage) and one undo step.
        const int64_t undoBytes = static_cast<int64_t>(PW) * PH * 3;
        std::vector<uint8_t> src(static_cast<size_t>(bufferBytes + undoBytes), 1), dst(src.size());
        std::memcpy(dst.data(), src.data(), src.size());  // touch the pages first
        const double b0 = cpuMs();
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        baselineMs = cpuMs() - b0;
        view.Proc()->Undo(true);
    }
    state.counters["move_p50_ms"] = percentile(all, 0.50);
    state.counters["move_p99_ms"] = percentile(all, 0.99);
    state.counters["move_max_ms"] = percentile(all, 1.0);
    state.counters["move_wall_p50_ms"] = percentile(wallAll, 0.50);
    state.counters["move_wall_p99_ms"] = percentile(wallAll, 0.99);
    // The two halves of a move: the segment step and the drawing of what it changed.
    state.counters["step_wall_p99_ms"] = percentile(wallStep, 0.99);
    state.counters["draw_wall_p99_ms"] = percentile(wallDraw, 0.99);
    state.counters["first500_p99_ms"] = percentile(first, 0.99);
    state.counters["last500_p99_ms"] = percentile(last, 0.99);
    state.counters["commit_ms"] = commitMs;
    state.counters["memcpy_baseline_ms"] = baselineMs;
    state.counters["commit_over_baseline"] = baselineMs > 0 ? commitMs / baselineMs : 0;
    state.counters["buffer_MB"] = static_cast<double>(bufferBytes) / 1e6;
}

void BM_BrushStroke(benchmark::State& state) {
    runStroke(state, static_cast<int>(state.range(0)), state.range(1) != 0, static_cast<int>(state.range(2)),
              static_cast<int>(state.range(3)));
}
BENCHMARK(BM_BrushStroke)
    ->Args({0, 0, 90, 60})
    ->Args({1, 0, 90, 60})
    ->Args({0, 1, 90, 60})
    ->Args({1, 1, 90, 60})
    ->Args({2, 0, 90, 60})
    ->Args({3, 0, 90, 60})
    ->Args({0, 0, 90, 10})
    ->Args({1, 0, 90, 10})
    ->Args({2, 0, 90, 10})
    ->Args({3, 0, 90, 10})
    ->Args({0, 0, 90, 5})
    ->Args({1, 0, 90, 5})
    ->Args({2, 0, 90, 5})
    ->Args({3, 0, 90, 5})
    ->Args({0, 0, 30, 60})
    ->Args({1, 0, 30, 60})
    ->Args({0, 0, 90, 61})
    ->Args({1, 0, 90, 61})
    ->ArgNames({"dir", "irreversible", "pen", "cell"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The release of an irreversible stroke beside an area hidden before it, whose cells are filled
// again from outside both: a 600 x 400 rectangle (against the same stroke on the picture without
// it, budget 2x), the whole picture and a 1600 x 4000 part of it (against the release budget
// above: 5x a memcpy of the stroke buffer plus the undo step). Wall time, as the fills run on
// several threads; the stroke alone, the stroke beside the area and the memcpy take turns, seven
// times each (each stroke undone before the next), and the medians are compared.
struct ReleaseScene {
    TIEViewBase view;
    // 0 nothing, 1 a 600 x 400 area, 2 the whole picture, 3 the 1600 x 4000 part left of the stroke
    explicit ReleaseScene(int hidden) {
        makePicture(view.IEBitmap());
        view.SetClientSize(PW, PH);
        view.Proc()->UndoLimit = 10;
        view.Proc()->UndoLocation = ieMemory;
        view.Proc()->PixelizeSeed = 1;
        if (hidden == 1 || hidden == 3) {
            TIEMask* m = view.SelectionMask();
            m->SetSize(PW, PH, 1);
            const TPoint rect[4] = {{1000, 1000}, {1600, 1000}, {1600, 1400}, {1000, 1400}};
            const TPoint left[4] = {{0, 0}, {1600, 0}, {1600, PH}, {0, PH}};
            m->FillPolygon(1, hidden == 1 ? rect : left, 4);
            view.Selected = true;
        }
        if (hidden != 0) view.Proc()->Pixelize(0.01, iepmIrreversible);
        view.Deselect();
        TIERetouchToolInteraction* tool = view.RetouchTool();
        tool->PixelSize = 60;
        tool->SetBrushSize(90);
        tool->PixelizeMode = iepmIrreversible;
        tool->PixelizeSeed = 2;
        view.SetMouseInteractGeneral(MI(miRetouchTool));
    }
    // One stroke down the right edge of the rectangle, in the ring of its cells; returns the
    // release's wall time and undoes the stroke.
    double release(int64_t& bufferBytes) {
        const TRect pr = view.PictureScreenRect();
        view.MouseDown(mbLeft, ssLeft, 1640 + pr.Left, 1000 + pr.Top);
        for (int y = 1010; y <= 1400; y += 10) view.MouseMove(ssLeft, 1640 + pr.Left, y + pr.Top);
        bufferBytes = static_cast<int64_t>(view.RetouchTool()->StrokeWidth()) * view.RetouchTool()->StrokeHeight() * 4;
        const double w0 = wallMs();
        view.MouseUp(mbLeft, 0, 1640 + pr.Left, 1400 + pr.Top);
        const double ms = wallMs() - w0;
        view.Proc()->Undo(true);
        return ms;
    }
};

void BM_IrreversibleReleaseBesideHidden(benchmark::State& state) {
    ReleaseScene alone(0), beside(static_cast<int>(state.range(0)));
    std::vector<double> alones, besides, copies;
    for (auto _ : state) {
        for (int k = 0; k < 7; ++k) {
            int64_t bufferBytes = 0;
            alones.push_back(alone.release(bufferBytes));
            besides.push_back(beside.release(bufferBytes));
            const int64_t undoBytes = static_cast<int64_t>(PW) * PH * 3;
            std::vector<uint8_t> src(static_cast<size_t>(bufferBytes + undoBytes), 1), dst(src.size());
            std::memcpy(dst.data(), src.data(), src.size());  // touch the pages first
            const double b0 = wallMs();
            std::memcpy(dst.data(), src.data(), src.size());
            benchmark::DoNotOptimize(dst.data());
            copies.push_back(wallMs() - b0);
        }
    }
    const double a = percentile(alones, 0.5), b = percentile(besides, 0.5), c = percentile(copies, 0.5);
    state.counters["alone_ms"] = a;
    state.counters["beside_ms"] = b;
    state.counters["memcpy_ms"] = c;
    state.counters["beside_over_alone"] = a > 0 ? b / a : 0;
    state.counters["beside_over_memcpy"] = c > 0 ? b / c : 0;
}
BENCHMARK(BM_IrreversibleReleaseBesideHidden)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgName("hidden")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
