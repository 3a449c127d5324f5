// The undo history on a 6000 x 4000 ie24RGB picture, each next to a memcpy of the picture's
// bytes between two warm buffers, measured in the same run (counter "ratio" = operation / memcpy).
//   SaveUndoNewFile    a save that creates a new snapshot file (the stack is not full)
//   SaveUndoFullStack  a save with UndoLimit 10 reached: the oldest step's file takes the picture
//   Undo, Redo         one step back and forth with add-redo / add-undo between two different
//                      whole pictures, ten steps kept
//   PixelizeSelection  Pixelize of a selected rectangle covering the picture (50-pixel cells),
//                      undo step included: FullStack with ten steps kept (the oldest step's file
//                      takes the new one), NewFile with an empty history (a new file)
//   ResidentTenSteps   resident memory of a fresh process after ten pixelations with UndoLimit 10,
//                      divided by the picture's size (counter "rss_ratio"; "peak_ratio" for the
//                      peak while the ten steps ran)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "core/proc.h"
#include "core/view_base.h"

using namespace bench;

namespace {

// A view holding the test picture, its whole area selected.
struct Scene {
    TIEViewBase view;
    TIEProc& proc;
    Scene() : proc(*view.Proc()) {
        view.IEBitmap()->Assign(MakePicture().get());
        proc.UndoLimit = 10;
    }
    void SelectAll() {
        TIEMask& m = *view.SelectionMask();
        m.SetSize(kW, kH, 1);
        for (int y = 0; y < kH; ++y) m.FillSpan(1, 0, y, kW - 1);
        m.RecomputeBounds();
        view.Selected = true;
    }
    int64_t Bytes() { return view.IEBitmap()->RowLen() * view.IEBitmap()->Height(); }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

template <class Op, class Between>
void Measure(benchmark::State& state, int copies, Op op, Between between) {
    Scene& s = TheScene();
    MemcpyBaseline base(static_cast<size_t>(s.Bytes()));
    double total = 0;
    for (auto _ : state) {
        const double t0 = Now();
        op(s);
        const double dt = Now() - t0;
        total += dt;
        state.SetIterationTime(dt);
        between(s);
    }
    ReportRatio(state, total, state.iterations(), base.Seconds(copies));
}

void BM_SaveUndoNewFile(benchmark::State& state) {
    TheScene().proc.ClearAllUndo();
    TheScene().proc.ClearAllRedo();
    Measure(
        state, 1, [](Scene& s) { s.proc.SaveUndo(); }, [](Scene& s) { s.proc.ClearAllUndo(); });
}

void BM_SaveUndoFullStack(benchmark::State& state) {
    Scene& sc = TheScene();
    sc.proc.ClearAllRedo();
    while (sc.proc.UndoCount() < 10) sc.proc.SaveUndo();
    Measure(
        state, 1, [](Scene& s) { s.proc.SaveUndo(); }, [](Scene&) {});
}

// Ten steps, each a mosaic of the whole picture with another cell size, so that every undo and
// redo really exchanges two different pictures.
void TenRealSteps(Scene& sc) {
    sc.proc.ClearAllUndo();
    sc.proc.ClearAllRedo();
    sc.SelectAll();
    for (int i = 0; i < 10; ++i) sc.proc.Pixelize(0.001 * (i + 2));
    sc.view.Deselect();
}

void BM_Undo(benchmark::State& state) {
    TenRealSteps(TheScene());
    Measure(
        state, 1, [](Scene& s) { s.proc.Undo(true); }, [](Scene& s) { s.proc.Redo(true); });
}

void BM_Redo(benchmark::State& state) {
    TenRealSteps(TheScene());
    TheScene().proc.Undo(true);
    Measure(
        state, 1, [](Scene& s) { s.proc.Redo(true); }, [](Scene& s) { s.proc.Undo(true); });
}

void BM_PixelizeSelectionFullStack(benchmark::State& state) {
    Scene& sc = TheScene();
    sc.SelectAll();
    while (sc.proc.UndoCount() < 10) sc.proc.SaveUndo();
    // 0.01 x (6000 + 4000) / 2 = 50-pixel cells.
    Measure(
        state, 1, [](Scene& s) { s.proc.Pixelize(0.01); }, [](Scene&) {});
    sc.view.Deselect();
}

void BM_PixelizeSelectionNewFile(benchmark::State& state) {
    Scene& sc = TheScene();
    sc.SelectAll();
    sc.proc.ClearAllUndo();
    Measure(
        state, 1, [](Scene& s) { s.proc.Pixelize(0.01); }, [](Scene& s) { s.proc.ClearAllUndo(); });
    sc.view.Deselect();
}

// Run in a process of its own (this program with --resident), so nothing else is resident.
int ResidentChild() {
    Scene s;
    s.SelectAll();
    const int64_t bytes = s.Bytes();
    // Reset the peak, so that it covers the ten steps and not the picture's construction.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    for (int i = 0; i < 10; ++i) s.proc.Pixelize(0.002 * (i + 1));
    std::printf("%d %lld %lld %lld\n", s.proc.UndoCount(), static_cast<long long>(ProcStatusBytes("VmRSS")),
                static_cast<long long>(ProcStatusBytes("VmHWM")), static_cast<long long>(bytes));
    return 0;
}

std::string g_self;

void BM_ResidentTenSteps(benchmark::State& state) {
    for (auto _ : state) {
        FILE* p = ::popen((g_self + " --resident").c_str(), "r");
        int steps = 0;
        long long rss = 0, hwm = 0, bytes = 1;
        if (!p || std::fscanf(p, "%d %lld %lld %lld", &steps, &rss, &hwm, &bytes) != 4) {
            state.SkipWithError("child failed");
        }
        if (p) ::pclose(p);
        state.counters["steps"] = steps;
        state.counters["rss_MB"] = static_cast<double>(rss) / 1e6;
        state.counters["picture_MB"] = static_cast<double>(bytes) / 1e6;
        state.counters["rss_ratio"] = static_cast<double>(rss) / static_cast<double>(bytes);
        state.counters["peak_ratio"] = static_cast<double>(hwm) / static_cast<double>(bytes);
    }
}

}  // namespace

BENCHMARK(BM_ResidentTenSteps)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveUndoNewFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SaveUndoFullStack)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Undo)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Redo)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PixelizeSelectionFullStack)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PixelizeSelectionNewFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--resident") return ResidentChild();
    g_self = bench::SelfPath(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
