// Text and numbers with Tesseract 5 (LSTM, Simplified Chinese and English together): lines of
// words, then the numbers in each line by pattern. The picture is read in overlapping bands, and
// also turned a little each way so that lines photographed at an angle of up to about 10° are
// read as well; every band and turn has its own engine on its own core.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "detect/detect.h"
#include "detect/finders.h"
#include "detect/line_candidates.h"
#include "detect/number_patterns.h"

namespace {

// OCR needs letters of about 20 px and more; pictures larger than this are shrunk first, which
// keeps the letters of a photographed page or a screenshot readable.
constexpr int64_t kReadPixels = 16'000'000;
// Turns tried besides 0°: Tesseract reads lines within a few degrees of level on its own.
constexpr double kTurns[] = {0.0, -6.0, 6.0};
// Bands are at least this tall and overlap by this much, so a line of text lies wholly in one.
constexpr int kMinBand = 700;
constexpr int kBandOverlap = 160;
// A line of ordinary text is kept when its words' mean confidence reaches this; lower ones are
// mostly textures read as letters.
constexpr double kTextConfidence = 75;
// Numbers come from words read with at least this confidence.
constexpr double kNumberConfidence = 50;

// Tesseract runs parts of its recogniser in OpenMP teams of four. With an engine on every core
// that oversubscribes the machine, and the spinning teams made a page twenty times slower on a
// busy machine (0.7 s against 15 s). Our bands are the parallel work instead, so OpenMP teams are
// switched off — in each engine's own thread, since the setting belongs to the thread, and
// through the runtime Tesseract brought in, if it brought one.
void singleThreadedOpenMp() {
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
}

std::string tessdataDir() {
    if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) return env;
    return TESSARO_TESSDATA_DIR;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A (possibly turned) copy of the picture or of a piece of it, and the way back.
struct Turned {
    TGreyPicture picture;
    double cosA = 1, sinA = 0;
    double cx = 0, cy = 0;    // centre of the source
    double tcx = 0, tcy = 0;  // centre of the turned copy
    int offsetX = 0, offsetY = 0;  // where the source lies in the picture
};

// One region of a turned copy for one engine to read.
struct Job {
    const Turned* turned = nullptr;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    tesseract::PageSegMode mode = tesseract::PSM_AUTO;
};

// The picture turned by `degrees` (clockwise on screen) about its centre, on a white canvas
// large enough to hold it; bilinear.
Turned turn(const TGreyPicture& src, double degrees) {
    Turned t;
    const double a = degrees * M_PI / 180;
    t.cosA = std::cos(a);
    t.sinA = std::sin(a);
    t.cx = src.Width / 2.0;
    t.cy = src.Height / 2.0;
    if (degrees == 0) {
        t.picture = src;
        t.tcx = t.cx, t.tcy = t.cy;
        return t;
    }
    const int w = static_cast<int>(std::ceil(src.Width * std::abs(t.cosA) + src.Height * std::abs(t.sinA)));
    const int h = static_cast<int>(std::ceil(src.Width * std::abs(t.sinA) + src.Height * std::abs(t.cosA)));
    t.picture.Width = w;
    t.picture.Height = h;
    t.picture.Pixels.assign(static_cast<size_t>(w) * h, 255);
    t.tcx = w / 2.0;
    t.tcy = h / 2.0;
    for (int y = 0; y < h; ++y) {
        uint8_t* d = t.picture.Pixels.data() + static_cast<size_t>(y) * w;
        const double dy = y + 0.5 - t.tcy;
        for (int x = 0; x < w; ++x) {
            // Inverse turn: from the copy back into the source.
            const double dx = x + 0.5 - t.tcx;
            const double sx = t.cosA * dx + t.sinA * dy + t.cx - 0.5;
            const double sy = -t.sinA * dx + t.cosA * dy + t.cy - 0.5;
            const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
            if (ix < 0 || iy < 0 || ix + 1 >= src.Width || iy + 1 >= src.Height) continue;
            const double fx = sx - ix, fy = sy - iy;
            const uint8_t* r0 = src.Row(iy) + ix;
            const uint8_t* r1 = r0 + src.Width;
            const double v = (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
            d[x] = static_cast<uint8_t>(v + 0.5);
        }
    }
    return t;
}

// A box of the turned copy back in source pixels: the bounding box of its turned corners.
void untwist(const Turned& t, int& x1, int& y1, int& x2, int& y2) {
    double lx = 1e18, ly = 1e18, hx = -1e18, hy = -1e18;
    for (int c = 0; c < 4; ++c) {
        const double dx = (c & 1 ? x2 : x1) - t.tcx, dy = (c & 2 ? y2 : y1) - t.tcy;
        const double sx = t.cosA * dx + t.sinA * dy + t.cx, sy = -t.sinA * dx + t.cosA * dy + t.cy;
        lx = std::min(lx, sx), hx = std::max(hx, sx), ly = std::min(ly, sy), hy = std::max(hy, sy);
    }
    x1 = static_cast<int>(std::floor(lx)) + t.offsetX;
    y1 = static_cast<int>(std::floor(ly)) + t.offsetY;
    x2 = static_cast<int>(std::ceil(hx)) + t.offsetX;
    y2 = static_cast<int>(std::ceil(hy)) + t.offsetY;
}

bool meaningful(const std::string& u) {
    if (u.size() > 1) return (static_cast<unsigned char>(u[0]) & 0xF0) == 0xE0;  // CJK and the like
    return !u.empty() && std::isalnum(static_cast<unsigned char>(u[0]));
}

// Two readings of one thing: boxes that overlap by a third of their union, or one lying mostly
// inside the other (a word read alone and its whole line).
bool sameThing(const TFinding& a, const TFinding& b) {
    const double iw = std::min(a.X2, b.X2) - std::max(a.X1, b.X1), ih = std::min(a.Y2, b.Y2) - std::max(a.Y1, b.Y1);
    if (iw <= 0 || ih <= 0) return false;
    const double i = iw * ih, sa = double(a.X2 - a.X1) * (a.Y2 - a.Y1), sb = double(b.X2 - b.X1) * (b.Y2 - b.Y1);
    return i / (sa + sb - i) >= 0.35 || i / std::min(sa, sb) >= 0.6;
}

// Keeps one finding where bands or turns read the same thing twice: the union of the boxes (so
// that hiding one hides what either saw) with the better score and its text.
void mergeOnce(std::vector<TFinding>& list);

void mergeRepeats(std::vector<TFinding>& list) {
    for (size_t before = list.size() + 1; list.size() < before;) {
        before = list.size();
        mergeOnce(list);
    }
}

void mergeOnce(std::vector<TFinding>& list) {
    std::vector<TFinding> out;
    for (TFinding& f : list) {
        bool merged = false;
        for (TFinding& g : out) {
            if (g.Kind != f.Kind || !sameThing(f, g)) continue;
            if (f.Score > g.Score) {
                g.Score = f.Score;
                g.Text = f.Text;
            }
            g.X1 = std::min(g.X1, f.X1), g.Y1 = std::min(g.Y1, f.Y1);
            g.X2 = std::max(g.X2, f.X2), g.Y2 = std::max(g.Y2, f.Y2);
            merged = true;
            break;
        }
        if (!merged) out.push_back(std::move(f));
    }
    list.swap(out);
}

class TextFinder : public TFinder {
public:
    TextFinder(std::string dir, std::string languages) : dir_(std::move(dir)), languages_(std::move(languages)) {}
    TFindKinds Kinds() const override { return FindBit(TFindKind::Text) | FindBit(TFindKind::Number); }
    double Weight() const override { return 6; }

    std::vector<TFinding> Find(const TGreyPicture& full, TFindKinds wanted, const TFindProgress& progress) override {
        // Leptonica, under Tesseract, writes its complaints about odd regions to stderr.
        setMsgSeverity(L_SEVERITY_NONE);
        double scale = 1;
        const TGreyPicture picture = Reduced(full, kReadPixels, scale);
        std::vector<Turned> turned(std::size(kTurns));
        {
            std::vector<std::thread> pool;
            for (size_t i = 0; i < std::size(kTurns); ++i)
                pool.emplace_back([&, i] { turned[i] = turn(picture, kTurns[i]); });
            for (auto& t : pool) t.join();
        }
        std::vector<Job> jobs;
        const int threads = DetectThreads();
        for (const Turned& t : turned) {
            const int h = t.picture.Height;
            const int perTurn = std::max(1, threads / static_cast<int>(turned.size()));
            const int bands = std::clamp(h / kMinBand, 1, perTurn);
            for (int b = 0; b < bands; ++b) {
                Job j;
                j.turned = &t;
                j.x1 = t.picture.Width;
                j.y0 = std::max(0, h * b / bands - (b ? kBandOverlap / 2 : 0));
                j.y1 = std::min(h, h * (b + 1) / bands + (b + 1 < bands ? kBandOverlap / 2 : 0));
                jobs.push_back(j);
            }
        }
        // Lines on a busy photo escape Tesseract's page layout: each place that looks like a
        // line of letters is also read on its own, levelled by its own slant.
        std::deque<Turned> pieces;
        for (const TLineCandidate& c : LineCandidates(picture)) {
            const int pad = std::max(4, c.LineHeight / 3);
            const int x0 = std::max(0, c.X1 - pad), y0 = std::max(0, c.Y1 - pad);
            const int x1 = std::min(picture.Width, c.X2 + pad), y1 = std::min(picture.Height, c.Y2 + pad);
            TGreyPicture crop;
            crop.Width = x1 - x0;
            crop.Height = y1 - y0;
            crop.Pixels.resize(static_cast<size_t>(crop.Width) * crop.Height);
            for (int y = y0; y < y1; ++y)
                std::copy(picture.Row(y) + x0, picture.Row(y) + x1, crop.Pixels.data() + static_cast<size_t>(y - y0) * crop.Width);
            Turned& t = pieces.emplace_back(turn(crop, -c.Degrees));
            t.offsetX = x0;
            t.offsetY = y0;
            Job j;
            j.turned = &t;
            j.x1 = t.picture.Width;
            j.y1 = t.picture.Height;
            j.mode = tesseract::PSM_SINGLE_LINE;
            jobs.push_back(j);
        }

        std::vector<TFinding> found;
        std::mutex lock;
        std::atomic<size_t> next{0}, done{0};
        std::atomic<int> running{0};
        const int workers = std::min<int>(threads, static_cast<int>(jobs.size()));
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w) {
            ++running;
            pool.emplace_back([&] {
                singleThreadedOpenMp();
                tesseract::TessBaseAPI api;
                // Tesseract reports through its debug file; the window and the CLI stay quiet.
                api.SetVariable("debug_file", "/dev/null");
                if (api.Init(dir_.c_str(), languages_.c_str(), tesseract::OEM_LSTM_ONLY) == 0) {
                    api.SetVariable("debug_file", "/dev/null");
                    for (size_t k; (k = next++) < jobs.size(); ++done) {
                        std::vector<TFinding> part = read(api, jobs[k], wanted);
                        std::lock_guard<std::mutex> g(lock);
                        found.insert(found.end(), part.begin(), part.end());
                    }
                }
                api.End();
                --running;
            });
        }
        while (running > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (progress) progress(0.05 + 0.95 * static_cast<double>(done) / jobs.size());
        }
        for (auto& t : pool) t.join();
        for (TFinding& f : found) {
            f.X1 = std::max(0, static_cast<int>(f.X1 * scale));
            f.Y1 = std::max(0, static_cast<int>(f.Y1 * scale));
            f.X2 = std::min(full.Width, static_cast<int>(std::ceil(f.X2 * scale)));
            f.Y2 = std::min(full.Height, static_cast<int>(std::ceil(f.Y2 * scale)));
        }
        found.erase(std::remove_if(found.begin(), found.end(), [](const TFinding& f) { return f.X2 <= f.X1 || f.Y2 <= f.Y1; }),
                    found.end());
        mergeRepeats(found);
        return found;
    }

private:
    std::vector<TFinding> read(tesseract::TessBaseAPI& api, const Job& job, TFindKinds wanted) {
        std::vector<TFinding> out;
        const Turned& t = *job.turned;
        const TGreyPicture& p = t.picture;
        api.SetPageSegMode(job.mode);
        api.SetImage(p.Row(job.y0) + job.x0, job.x1 - job.x0, job.y1 - job.y0, 1, p.Width);
        api.SetSourceResolution(300);
        if (api.Recognize(nullptr) != 0) return out;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it || it->Empty(tesseract::RIL_SYMBOL)) return out;
        std::vector<TOcrLine> lines;
        it->Begin();
        do {
            if (it->Empty(tesseract::RIL_SYMBOL)) continue;
            if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) lines.emplace_back();
            TOcrLine& line = lines.back();
            if (line.Words.empty() || it->IsAtBeginningOf(tesseract::RIL_WORD)) {
                line.Words.emplace_back();
                line.Words.back().Confidence = it->Confidence(tesseract::RIL_WORD);
            }
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            TOcrSymbol s;
            if (text) s.Utf8 = text.get();
            int x1, y1, x2, y2;
            if (!it->BoundingBox(tesseract::RIL_SYMBOL, &x1, &y1, &x2, &y2)) continue;
            x1 += job.x0, x2 += job.x0;
            y1 += job.y0, y2 += job.y0;
            untwist(t, x1, y1, x2, y2);
            s.X1 = x1, s.Y1 = y1, s.X2 = x2, s.Y2 = y2;
            line.Words.back().Symbols.push_back(std::move(s));
        } while (it->Next(tesseract::RIL_SYMBOL));

        for (const TOcrLine& line : lines) {
            if (wanted & FindBit(TFindKind::Number)) {
                TOcrLine sure;
                for (const TOcrWord& w : line.Words)
                    if (w.Confidence >= kNumberConfidence) sure.Words.push_back(w);
                for (TFinding& f : NumbersInLine(sure)) {
                    f.Score = 0;
                    for (const TOcrWord& w : sure.Words) f.Score = std::max(f.Score, w.Confidence / 100);
                    out.push_back(std::move(f));
                }
            }
            if (wanted & FindBit(TFindKind::Text)) {
                double sum = 0;
                int words = 0, letters = 0;
                TFinding f;
                f.Kind = TFindKind::Text;
                f.X1 = f.Y1 = 1 << 30;
                f.X2 = f.Y2 = -(1 << 30);
                for (const TOcrWord& w : line.Words) {
                    int n = 0;
                    for (const TOcrSymbol& s : w.Symbols) n += meaningful(s.Utf8);
                    if (n == 0) continue;
                    letters += n;
                    sum += w.Confidence;
                    ++words;
                    for (const TOcrSymbol& s : w.Symbols) {
                        f.X1 = std::min(f.X1, s.X1), f.Y1 = std::min(f.Y1, s.Y1);
                        f.X2 = std::max(f.X2, s.X2), f.Y2 = std::max(f.Y2, s.Y2);
                    }
                }
                if (words == 0 || letters < 2 || sum / words < kTextConfidence) continue;
                f.Score = sum / words / 100;
                f.Text = LineText(line);
                out.push_back(std::move(f));
            }
        }
        return out;
    }

    std::string dir_, languages_;
};

}  // namespace

std::unique_ptr<TFinder> MakeTextFinder() {
    const std::string dir = tessdataDir();
    const bool eng = fileExists(dir + "/eng.traineddata"), chi = fileExists(dir + "/chi_sim.traineddata");
    if (!eng && !chi) return nullptr;
    return std::make_unique<TextFinder>(dir, chi && eng ? "chi_sim+eng" : chi ? "chi_sim" : "eng");
}
