// Opening a 24 MP JPEG (6000 x 4000, photo-like, quality 90, no EXIF thumbnail) in the window,
// on Qt's offscreen platform.
//
//   BM_DecodeAndFirstPaint   the baseline: one decode into an empty view of the window's size and
//                            its first paint
//   BM_OpenThroughDialog     the open in the main window through the real open dialog, run by its
//                            test hook instead of the modal loop: the dialog is built, the user's
//                            click on the file previews it, the open is confirmed, the picture is
//                            loaded and the event loop paints it. Timed from the confirmation to
//                            that paint ("ratio", against the baseline); the click and the whole
//                            (from the open button) are reported beside it
//   BM_PreviewClick          what that click costs (the preview the dialog shows), against the
//                            preview as it was made before: the whole picture decoded and turned
//                            into an image of the same size
//   BM_PeakMemory            the peak resident memory that the decode, the open in a fresh window
//                            and the open in a window that shows the photo already add, against
//                            the picture's 72 MB (each measured in a child process of its own)
//
// One row, for comparing runs: bench/preview_click.sh [--cores all|2] runs
//   tessaro_bench_open --preview-row <cores>
// which prints the click's median against `djpeg -scale 1/8 -outfile /dev/null` of the same photo,
// the two measured in turn in the same run, for the photo and for it saved progressive, e.g.
//   ROW | open-dialog preview click, 24 MP JPEG | cores=all | now 66.9 ms | baseline 75.7 ms | ratio 0.88 | goal <= 1.10
//   ROW | open-dialog preview click, 24 MP progressive JPEG | cores=all | now 201.1 ms | baseline 325.0 ms | ratio 0.62 | goal <= 1.10
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "bench/bench_support.h"
#include "core/view_base.h"
#include "core/widget/ie_view.h"
#include "io/dialogs/image_dialogs.h"
#include "io/dialogs/image_preview.h"
#include "io/ie_io.h"

namespace fs = std::filesystem;

namespace {

std::string g_self;

QApplication& app() {
    static int argc = 1;
    static char name[] = "tessaro_bench_open";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// A folder with the photo alone (the dialog lists it), made once per process.
const fs::path& folder() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "tessaro-bench-open";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string photo() {
    const std::string p = (folder() / "photo.jpg").string();
    if (fs::exists(p)) return p;
    // Smooth colour waves with a little grain: JPEG compresses it like a photograph (about 6 MB).
    TIEViewBase v;
    TIEBitmap* b = v.IEBitmap();
    b->Allocate(bench::kW, bench::kH, ie24RGB);
    uint32_t s = 12345;
    for (int y = 0; y < bench::kH; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < bench::kW; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const double n = static_cast<double>(s & 15) - 7.5;
            auto c = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
            row[3 * x + 2] = c(128 + 90 * std::sin(x * 0.0021 + y * 0.0013) + 30 * std::sin(x * 0.031) + n);
            row[3 * x + 1] = c(128 + 80 * std::cos(y * 0.0027 - x * 0.0009) + 25 * std::sin((x + y) * 0.017) + n);
            row[3 * x] = c(128 + 70 * std::sin((x - y) * 0.0017) + 20 * std::cos(y * 0.043) + n);
        }
    }
    TIEIO::Of(v)->Params().JpegQuality = 90;
    TIEIO::Of(v)->SaveToFile(p, 0);
    return p;
}

// The photo as a camera writes it: a 160 x 107 JPEG thumbnail in an EXIF block after the SOI.
std::string cameraPhoto() {
    const std::string p = (folder() / "camera.jpg").string();
    if (fs::exists(p)) return p;
    std::vector<uint8_t> thumb;
    {
        TIEViewBase v;
        TIEIO::Of(v)->ReducedSide = 750;
        TIEIO::Of(v)->LoadFromFile(photo(), true);
        TIEViewBase t;
        t.IEBitmap()->Allocate(160, 107, ie24RGB);
        TIEBitmap* b = v.IEBitmap();
        for (int y = 0; y < 107; ++y)
            for (int x = 0; x < 160; ++x)
                std::memcpy(t.IEBitmap()->ScanLine(y) + 3 * x, b->ScanLine(y * b->Height() / 107) + 3 * (x * b->Width() / 160), 3);
        TIEIO::Of(t)->SaveToBuffer(thumb, ioJPEG);
    }
    // TIFF structure: an empty IFD0, IFD1 with the thumbnail's offset and length.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint32_t v) {
        tiff.push_back(static_cast<uint8_t>(v & 0xFF));
        tiff.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(0);
    u32(14);
    u16(2);
    u16(0x0201), u16(4), u32(1), u32(14 + 2 + 24 + 4);
    u16(0x0202), u16(4), u32(1), u32(static_cast<uint32_t>(thumb.size()));
    u32(0);
    tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    app1[2] = static_cast<uint8_t>((app1.size() - 2) >> 8);
    app1[3] = static_cast<uint8_t>((app1.size() - 2) & 0xFF);
    // SOI, the EXIF block, the rest of the photo: made at its final size in one go (growing a
    // two-byte vector makes GCC 12 warn about the copy of its old bytes).
    const std::vector<uint8_t> main = IEReadWholeFile(photo());
    if (main.size() < 2) std::abort();
    std::vector<uint8_t> out(main.size() + app1.size());
    std::copy(main.begin(), main.begin() + 2, out.begin());
    std::copy(app1.begin(), app1.end(), out.begin() + 2);
    std::copy(main.begin() + 2, main.end(), out.begin() + 2 + static_cast<std::ptrdiff_t>(app1.size()));
    IEWriteFileAtomically(p, out);
    return p;
}

// Wall time of one `djpeg -scale 1/8 -outfile /dev/null file`, process start included; 0 when it
// cannot run or fails.
double djpegEighthSeconds(const std::string& file) {
    const char* args[] = {"djpeg", "-scale", "1/8", "-outfile", "/dev/null", file.c_str(), nullptr};
    const double t0 = bench::Now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) return 0;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return bench::Now() - t0;
}

// The view's size in the 1000 x 600 window.
constexpr int kViewW = 982, kViewH = 500;

// One decode into an empty view and its first paint.
void decodeAndPaint(const std::string& file) {
    TIEView view;
    view.resize(kViewW, kViewH);
    view.show();
    QApplication::processEvents();
    if (!TIEIO::Of(view)->LoadFromFile(file, true)) std::abort();
    view.SetZoom(100);
    view.viewport()->repaint();
}

// The main window, made once; its settings stay in the benchmark's folder.
TFrmZelkor& window() {
    static TFrmZelkor* w = [] {
        SetSettingsFileOverride((folder() / "Options.ini").string());
        auto* f = new TFrmZelkor;
        f->show();
        QApplication::processEvents();
        return f;
    }();
    return *w;
}

// Notes when the view is next painted.
struct PaintClock : QObject {
    double at = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && at == 0) at = bench::Now();
        return false;
    }
};

struct OpenTimes {
    double whole = 0;       // from the open button to the first paint of the picture
    double afterClick = 0;  // from the confirmation in the dialog to that paint
    double click = 0;       // the click on the file: its preview
};

// Opens `file` in the window through its open dialog as a user does: the dialog comes up, the
// click on the file previews it, the open is confirmed; the open ends when the event loop paints
// the view with the new picture.
OpenTimes openThroughDialog(TFrmZelkor& w, const std::string& file) {
    OpenTimes t;
    double confirmed = 0;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        const double t0 = bench::Now();
        dlg.ShowPreviewOf(QString::fromStdString(file));
        t.click = bench::Now() - t0;
        if (!dlg.PreviewInfo().Valid) std::abort();
        if (auto* name = dlg.FileDialog()->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(file));
        confirmed = bench::Now();
        return true;
    };
    // The dialog starts on no file of its own, as the first open does: the click is the only
    // preview.
    w.OpenImageDialog1->FileName.clear();
    PaintClock clock;
    w.IView->viewport()->installEventFilter(&clock);
    const double t0 = bench::Now();
    w.BtnOpenClick(w.BtnOpen);
    for (int i = 0; i < 100 && clock.at == 0; ++i) QApplication::processEvents();
    w.IView->viewport()->removeEventFilter(&clock);
    QApplication::processEvents();  // what was left for later (the dialog's teardown)
    TIECommonDialog::ExecuteHook() = nullptr;
    if (w.LabelInfoFile->text() != QString::fromStdString(file) || clock.at == 0) std::abort();
    t.whole = clock.at - t0;
    t.afterClick = clock.at - confirmed;
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double baselineSeconds() {
    static double s = [] {
        const std::string f = photo();
        decodeAndPaint(f);  // warm: file cache, libraries
        std::vector<double> t;
        for (int i = 0; i < 7; ++i) {
            const double t0 = bench::Now();
            decodeAndPaint(f);
            t.push_back(bench::Now() - t0);
        }
        return median(t);
    }();
    return s;
}

void BM_DecodeAndFirstPaint(benchmark::State& state) {
    app();
    const std::string f = photo();
    const double base = baselineSeconds();
    for (auto _ : state) {
        const double t0 = bench::Now();
        decodeAndPaint(f);
        state.SetIterationTime(bench::Now() - t0);
    }
    state.counters["baseline_ms"] = base * 1e3;
}

void BM_OpenThroughDialog(benchmark::State& state) {
    app();
    const std::string f = photo();
    const double base = baselineSeconds();
    TFrmZelkor& w = window();
    openThroughDialog(w, f);  // warm
    std::vector<double> whole, after, click;
    for (auto _ : state) {
        const OpenTimes t = openThroughDialog(w, f);
        whole.push_back(t.whole);
        after.push_back(t.afterClick);
        click.push_back(t.click);
        state.SetIterationTime(t.afterClick);
    }
    state.counters["confirm_to_paint_ms"] = median(after) * 1e3;
    state.counters["click_ms"] = median(click) * 1e3;
    state.counters["whole_ms"] = median(whole) * 1e3;
    state.counters["baseline_ms"] = base * 1e3;
    state.counters["ratio"] = median(after) / base;
    state.counters["whole_ratio"] = median(whole) / base;
}

// The click on a file in the dialog: the preview it shows. Arg 0: the photo without a thumbnail;
// arg 1: the camera's file, whose EXIF thumbnail is shown.
void BM_PreviewClick(benchmark::State& state) {
    app();
    const std::string f = state.range(0) ? cameraPhoto() : photo();
    // Before: the whole picture decoded and made into an image of its size.
    std::vector<double> before;
    for (int i = 0; i < 5; ++i) {
        QImage img;
        const double t0 = bench::Now();
        IELoadPreview(f, false, 0, img, 0);
        before.push_back(bench::Now() - t0);
    }
    TOpenImageDialog dialog;
    std::vector<double> t;
    for (auto _ : state) {
        double s = 0;
        TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
            dlg.ShowPreviewOf(QString());
            const double t0 = bench::Now();
            dlg.ShowPreviewOf(QString::fromStdString(f));
            s = bench::Now() - t0;
            if (dlg.PreviewImage().isNull() || dlg.PreviewInfo().FromThumbnail != (state.range(0) != 0)) std::abort();
            return false;
        };
        dialog.Execute();
        TIECommonDialog::ExecuteHook() = nullptr;
        QApplication::processEvents();
        t.push_back(s);
        state.SetIterationTime(s);
    }
    state.counters["median_ms"] = median(t) * 1e3;
    state.counters["full_decode_preview_ms"] = median(before) * 1e3;
    state.counters["ratio_vs_full_decode"] = median(t) / median(before);
    // A peer on the same file: libjpeg-turbo's own tool decoding at an eighth, process included.
    double peer = 0;
    for (int i = 0; i < 5; ++i) {
        const double d = djpegEighthSeconds(f);
        if (d == 0) break;
        peer = peer == 0 ? d : std::min(peer, d);
    }
    if (peer > 0) {
        state.counters["djpeg_eighth_ms"] = peer * 1e3;
        state.counters["ratio_vs_djpeg_eighth"] = median(t) / peer;
    }
}

// The photo saved progressive (about 5 MB), as web pictures often are.
std::string progressivePhoto() {
    const std::string p = (folder() / "photo-progressive.jpg").string();
    if (fs::exists(p)) return p;
    TIEViewBase v;
    if (!TIEIO::Of(v)->LoadFromFile(photo(), true)) std::abort();
    TIEIO::Of(v)->Params().JpegQuality = 90;
    TIEIO::Of(v)->Params().JpegProgressive = true;
    TIEIO::Of(v)->SaveToFile(p, 0);
    return p;
}

// The click on `file` (no thumbnail) in the open dialog and djpeg's eighth of the same file, in
// turn, 21 times each after a warm-up of both; prints their medians as one row.
void previewRow(const std::string& file, const char* row, const std::string& cores) {
    std::vector<double> click, peer;
    TOpenImageDialog dialog;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        for (int i = -2; i < 21; ++i) {
            dlg.ShowPreviewOf(QString());
            QApplication::processEvents();
            const double t0 = bench::Now();
            dlg.ShowPreviewOf(QString::fromStdString(file));
            const double t = bench::Now() - t0;
            if (dlg.PreviewImage().isNull() || dlg.PreviewInfo().FromThumbnail) std::abort();
            const double d = djpegEighthSeconds(file);
            if (d == 0) {
                std::fprintf(stderr, "djpeg -scale 1/8 failed (is libjpeg-turbo-progs installed?)\n");
                std::exit(1);
            }
            if (i < 0) continue;
            click.push_back(t);
            peer.push_back(d);
        }
        return false;
    };
    dialog.Execute();
    TIECommonDialog::ExecuteHook() = nullptr;
    const double now = median(click), base = median(peer);
    std::printf("ROW | %s | cores=%s | now %.1f ms | baseline %.1f ms | ratio %.2f | goal <= 1.10\n", row, cores.c_str(),
                now * 1e3, base * 1e3, now / base);
    std::fflush(stdout);
}

int previewRows(const std::string& cores) {
    app();
    previewRow(photo(), "open-dialog preview click, 24 MP JPEG", cores);
    previewRow(progressivePhoto(), "open-dialog preview click, 24 MP progressive JPEG", cores);
    return 0;
}

// Children: print the peak resident memory the operation added, and the picture's bytes.
int peakChild(const std::string& what) {
    app();
    const std::string f = photo();
    TFrmZelkor* w = what == "--peak-decode" ? nullptr : &window();
    if (what == "--peak-replace") openThroughDialog(*w, f);  // the window shows the photo already
    if (FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", c);
        std::fclose(c);
    }
    const int64_t before = bench::ProcStatusBytes("VmRSS");
    if (w) openThroughDialog(*w, f);
    else decodeAndPaint(f);
    const int64_t peak = bench::ProcStatusBytes("VmHWM");
    std::printf("%lld %lld\n", static_cast<long long>(peak - before),
                static_cast<long long>(int64_t(bench::kW) * bench::kH * 3));
    return 0;
}

void BM_PeakMemory(benchmark::State& state) {
    photo();
    for (auto _ : state) {
        for (const char* what : {"--peak-decode", "--peak-window", "--peak-replace"}) {
            FILE* p = ::popen((g_self + " " + what).c_str(), "r");
            long long added = 0, bytes = 1;
            if (!p || std::fscanf(p, "%lld %lld", &added, &bytes) != 2) state.SkipWithError("child failed");
            if (p) ::pclose(p);
            const std::string key = std::string(what + 7);  // "decode", "window", "replace"
            state.counters[key + "_added_MB"] = static_cast<double>(added) / 1e6;
            state.counters[key + "_ratio"] = static_cast<double>(added) / static_cast<double>(bytes);
            state.counters["picture_MB"] = static_cast<double>(bytes) / 1e6;
        }
    }
}

}  // namespace

BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndFirstPaint)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenThroughDialog)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewClick)->Arg(0)->Arg(1)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]).rfind("--peak-", 0) == 0) return peakChild(argv[1]);
    if (argc > 1 && std::string(argv[1]) == "--preview-row") return previewRows(argc > 2 ? argv[2] : "all");
    g_self = bench::SelfPath(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
