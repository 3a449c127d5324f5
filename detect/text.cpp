// Text, numbers and licence plates with Tesseract 5 (LSTM, Simplified Chinese and English
// together): lines of words, then the numbers and plates in each line by pattern. Every place
// that looks like a line of letters (line_candidates.h, found on a small pyramid) is read alone,
// levelled by its own slant and scaled so that its letters are about kReadLetter px tall; the
// page as a whole is also read, on a copy whose letters are of about the same size, in bands of
// a fixed height. So the same scene gives the same proposals at 2 MP and at 12 MP.
// The reads are shared out over a few engines (one per worker, as many as the processors and the
// memory allow: an engine holds about 60 MB), and their findings are put together in the order
// of the reads, not of the workers, so that a picture gives the same proposals on every run and
// for any number of workers.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "detect/detect.h"
#include "detect/finders.h"
#include "detect/line_candidates.h"
#include "detect/number_patterns.h"
#include "detect/plate_patterns.h"

namespace {

// Each line candidate is read with its letters scaled to about this height (Tesseract's LSTM
// reads best between 20 and 40 px); small letters are enlarged at most this much.
constexpr double kReadLetter = 32;
constexpr double kMaxEnlarge = 3;
// The page is read on a copy of at most this size, and shrunk further so that its typical letter
// is at least this tall; bands of this height overlap so that a line lies wholly in one.
constexpr int64_t kPagePixels = 3'000'000;
constexpr double kPageLetter = 24;
constexpr int kBand = 900;
constexpr double kPageTurns[] = {0.0, -6.0, 6.0};
constexpr int kBandOverlap = 160;
// Line candidates read alone, largest first.
constexpr size_t kMaxCandidates = 200;
// A line of ordinary text is kept when its words' mean confidence reaches this; lower ones are
// mostly textures read as letters.
constexpr double kTextConfidence = 75;
// Numbers and plates come from words read with at least this confidence.
constexpr double kNumberConfidence = 50;
// Plates come from lines whose surest word reaches this.
constexpr double kPlateConfidence = 50;
// Engines together may hold at most this much (three of Chinese and English: the reading is
// the longest search, and the face search leaves it room by running fewer networks beside it,
// see finder_process.cpp), and at most a quarter of what the machine (or the process's memory
// cgroup) has free. An engine of Chinese and English holds about kEngineBytes (measured:
// 61 MB); they are all loaded at once, at the start, so their number is set before any is
// there to measure.
constexpr int64_t kEngineBudget = 190ll << 20;
constexpr int64_t kEngineBytes = 60ll << 20;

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
    double scale = 1;              // picture pixels per source pixel
    int offsetX = 0, offsetY = 0;  // where the source lies in the picture
};

// One region of a turned copy for one engine to read.
struct Job {
    const Turned* turned = nullptr;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    tesseract::PageSegMode mode = tesseract::PSM_AUTO;
    TLineCandidate candidate;  // for the reads of a line candidate: where its ink is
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
    x1 = static_cast<int>(std::floor(lx * t.scale)) + t.offsetX;
    y1 = static_cast<int>(std::floor(ly * t.scale)) + t.offsetY;
    x2 = static_cast<int>(std::ceil(hx * t.scale)) + t.offsetX;
    y2 = static_cast<int>(std::ceil(hy * t.scale)) + t.offsetY;
}

// The piece x0 … x1-1, y0 … y1-1 of the picture with `s` picture pixels per pixel: the mean of
// the pixels covered when shrinking, bilinear when enlarging.
TGreyPicture scaledCrop(const TGreyPicture& p, int x0, int y0, int x1, int y1, double s) {
    TGreyPicture r;
    r.Width = std::max(1, static_cast<int>(std::lround((x1 - x0) / s)));
    r.Height = std::max(1, static_cast<int>(std::lround((y1 - y0) / s)));
    r.Pixels.resize(static_cast<size_t>(r.Width) * r.Height);
    for (int y = 0; y < r.Height; ++y) {
        uint8_t* d = r.Pixels.data() + static_cast<size_t>(y) * r.Width;
        if (s > 1) {
            const int ya = y0 + static_cast<int>(y * s), yb = std::max(ya + 1, std::min(y1, y0 + static_cast<int>((y + 1) * s)));
            for (int x = 0; x < r.Width; ++x) {
                const int xa = x0 + static_cast<int>(x * s), xb = std::max(xa + 1, std::min(x1, x0 + static_cast<int>((x + 1) * s)));
                uint32_t sum = 0;
                for (int yy = ya; yy < yb; ++yy) {
                    const uint8_t* row = p.Row(std::min(yy, p.Height - 1));
                    for (int xx = xa; xx < xb; ++xx) sum += row[std::min(xx, p.Width - 1)];
                }
                const uint32_t n = static_cast<uint32_t>((yb - ya) * (xb - xa));
                d[x] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        } else {
            const double sy = std::clamp(y0 + (y + 0.5) * s - 0.5, 0.0, p.Height - 1.0);
            const int iy = std::min(static_cast<int>(sy), p.Height - 2 < 0 ? 0 : p.Height - 2);
            const double fy = p.Height > 1 ? sy - iy : 0;
            const uint8_t* r0 = p.Row(iy);
            const uint8_t* r1 = p.Row(std::min(iy + 1, p.Height - 1));
            for (int x = 0; x < r.Width; ++x) {
                const double sx = std::clamp(x0 + (x + 0.5) * s - 0.5, 0.0, p.Width - 1.0);
                const int ix = std::min(static_cast<int>(sx), p.Width - 2 < 0 ? 0 : p.Width - 2);
                const int jx = std::min(ix + 1, p.Width - 1);
                const double fx = p.Width > 1 ? sx - ix : 0;
                const double v = (r0[ix] * (1 - fx) + r0[jx] * fx) * (1 - fy) + (r1[ix] * (1 - fx) + r1[jx] * fx) * fy;
                d[x] = static_cast<uint8_t>(v + 0.5);
            }
        }
    }
    return r;
}

// The workers of one search, held back until their jobs are there; joined however the search
// ends (an exception while the jobs are made included).
struct ReadPool {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable changed;
    bool open = false, go = false;

    // Whether to read: false when the search ended before its jobs were made.
    bool waitForJobs() {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return open; });
        return go;
    }
    void release(bool read) {
        {
            std::lock_guard<std::mutex> l(lock);
            open = true;
            go = read;
        }
        changed.notify_all();
    }
    void start() { release(true); }
    void join() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
    ~ReadPool() {
        release(false);
        join();
    }
};

bool meaningful(const std::string& u) {
    if (u.size() > 1) return (static_cast<unsigned char>(u[0]) & 0xF0) == 0xE0;  // CJK and the like
    return !u.empty() && std::isalnum(static_cast<unsigned char>(u[0]));
}

// Two readings of one thing: boxes that overlap by a third of their union, or one lying mostly
// inside the other (a word read alone and its whole line).
std::string digitsOf(const std::string& s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

bool sameThing(const TFinding& a, const TFinding& b) {
    const double iw = std::min(a.X2, b.X2) - std::max(a.X1, b.X1), ih = std::min(a.Y2, b.Y2) - std::max(a.Y1, b.Y1);
    if (iw <= 0 || ih <= 0) return false;
    // A number read whole once and in part another time (a turned read that lost its start).
    if (a.Kind == TFindKind::Number) {
        const std::string da = digitsOf(a.Text), db = digitsOf(b.Text);
        if (da.size() >= 4 && db.size() >= 4 && (da.find(db) != std::string::npos || db.find(da) != std::string::npos))
            return true;
    }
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
    TFindKinds Kinds() const override {
        return FindBit(TFindKind::Text) | FindBit(TFindKind::Number) | FindBit(TFindKind::Plate);
    }
    double Weight() const override { return 6; }

    std::vector<TFinding> Find(const TGreyPicture& full, TFindKinds wanted, const TFindProgress& progress) override {
        std::vector<TFinding> found;
        if (full.Width < 8 || full.Height < 8 || full.Pixels.size() < static_cast<size_t>(full.Width) * full.Height)
            return found;
        // Leptonica, under Tesseract, writes its complaints about odd regions to stderr.
        setMsgSeverity(L_SEVERITY_NONE);
        // The reads' workers start now and load their engines (a fifth of a second each) while
        // the candidates are found and the copies to read are made; they start reading when the
        // jobs are all there.
        std::vector<Job> jobs;
        std::vector<std::vector<TFinding>> results;
        std::atomic<size_t> next{0}, done{0};
        std::atomic<int> running{0};
        ReadPool pool;
        const std::string& languages = languages_;
        // One engine per worker: a worker per processor, no more engines than the budget holds.
        const int workers = DetectThreads(kEngineBytes, kEngineBudget);
        for (int w = 0; w < workers; ++w) {
            ++running;
            pool.threads.emplace_back([&]() {
                singleThreadedOpenMp();
                auto engine = std::make_unique<tesseract::TessBaseAPI>();
                const bool ready = initEngine(*engine, languages);
                if (pool.waitForJobs() && ready) {
                    for (size_t k; (k = next++) < jobs.size(); ++done) results[k] = read(*engine, jobs[k], wanted);
                }
                engine->End();
                --running;
            });
        }

        const std::vector<TLineCandidate> candidates = LineCandidates(full, kMaxCandidates);
        // The page, on a copy whose typical letter (the median of the candidates') is about
        // kPageLetter px tall but no larger than kPagePixels, in bands of a fixed height.
        std::vector<int> heights;
        for (const TLineCandidate& c : candidates) heights.push_back(c.LineHeight);
        std::sort(heights.begin(), heights.end());
        const double letter = heights.empty() ? 0 : heights[heights.size() / 2];
        const double pixels = double(full.Width) * full.Height;
        const double pageScale = std::max({1.0, std::sqrt(pixels / kPagePixels), letter / kPageLetter});
        std::deque<Turned> turned;
        {
            double s = 1;
            const TGreyPicture page = Reduced(full, static_cast<int64_t>(pixels / (pageScale * pageScale)), s);
            for (double degrees : kPageTurns) {
                // The turned reads find lines of text that the level one misses; the numbers
                // and plates in them are read as well on their own candidates (measured: the
                // same 17 of 17 numbers and 7 of 8 plates without them, in a third less time).
                if (degrees != 0 && !(wanted & FindBit(TFindKind::Text))) continue;
                // Also turned a little each way: Tesseract reads lines within a few degrees of
                // level, and lines photographed at up to about 10° are read as well.
                Turned& t = turned.emplace_back(turn(page, degrees));
                t.scale = s;
                const int h = t.picture.Height;
                const int bands = std::max(1, (h + kBand / 2) / kBand);
                for (int b = 0; b < bands; ++b) {
                    Job j;
                    j.turned = &t;
                    j.x1 = t.picture.Width;
                    j.y0 = std::max(0, h * b / bands - (b ? kBandOverlap / 2 : 0));
                    j.y1 = std::min(h, h * (b + 1) / bands + (b + 1 < bands ? kBandOverlap / 2 : 0));
                    jobs.push_back(j);
                }
            }
        }
        // Lines on a busy photo escape Tesseract's page layout: each place that looks like a
        // line of letters is also read on its own, levelled by its own slant, its letters
        // scaled to kReadLetter px.
        for (const TLineCandidate& c : candidates) {
            const int pad = std::max(4, c.LineHeight / 3);
            const int x0 = std::max(0, c.X1 - pad), y0 = std::max(0, c.Y1 - pad);
            const int x1 = std::min(full.Width, c.X2 + pad), y1 = std::min(full.Height, c.Y2 + pad);
            const double s = std::max(1 / kMaxEnlarge, std::max(1, c.LineHeight) / kReadLetter);
            if ((x1 - x0) / s < 8 || (y1 - y0) / s < 8) continue;
            Turned& t = turned.emplace_back(turn(scaledCrop(full, x0, y0, x1, y1, s), -c.Degrees));
            t.scale = s;
            t.offsetX = x0;
            t.offsetY = y0;
            Job j;
            j.turned = &t;
            j.x1 = t.picture.Width;
            j.y1 = t.picture.Height;
            j.mode = tesseract::PSM_SINGLE_LINE;
            j.candidate = c;
            jobs.push_back(j);
        }

        results.resize(jobs.size());
        pool.start();
        while (running > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (progress) progress(0.05 + 0.95 * static_cast<double>(done) / std::max<size_t>(1, jobs.size()));
        }
        pool.join();
        // In the order of the reads, whichever worker did them.
        for (std::vector<TFinding>& r : results)
            for (TFinding& f : r) {
                // The LSTM's character boxes hug the ink of a level line and cut the corners of
                // a slanted one: numbers and plates get a fifth of their height more around.
                if (f.Kind != TFindKind::Text) {
                    const int g = (f.Y2 - f.Y1 + 4) / 5;
                    f.X1 -= g, f.Y1 -= g, f.X2 += g, f.Y2 += g;
                }
                f.X1 = std::max(0, f.X1), f.Y1 = std::max(0, f.Y1);
                f.X2 = std::min(full.Width, f.X2), f.Y2 = std::min(full.Height, f.Y2);
                if (f.X2 > f.X1 && f.Y2 > f.Y1) found.push_back(std::move(f));
            }
        mergeRepeats(found);
        return found;
    }

private:
    bool initEngine(tesseract::TessBaseAPI& api, const std::string& languages) {
        // Tesseract reports through its debug file; the window and the CLI stay quiet.
        api.SetVariable("debug_file", "/dev/null");
        if (api.Init(dir_.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return false;
        api.SetVariable("debug_file", "/dev/null");
        return true;
    }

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
            TOcrLine sure;
            double best = 0;
            for (const TOcrWord& w : line.Words)
                if (w.Confidence >= kNumberConfidence) {
                    sure.Words.push_back(w);
                    best = std::max(best, w.Confidence / 100);
                }
            if (wanted & FindBit(TFindKind::Number))
                for (TFinding& f : NumbersInLine(sure)) {
                    f.Score = best;
                    out.push_back(std::move(f));
                }
            // A plate's characters are no words: Tesseract's confidence in a part of one ("B-MW")
            // may be nil while it reads it right. The pattern and the surest word decide.
            if (wanted & FindBit(TFindKind::Plate)) {
                double surest = 0;
                for (const TOcrWord& w : line.Words) surest = std::max(surest, w.Confidence / 100);
                if (surest * 100 >= kPlateConfidence)
                    for (TFinding& f : PlatesInLine(line)) {
                        f.Score = surest;
                        // OCR's boxes of a line's first and last characters are often short;
                        // the plate is the candidate's ink when it makes most of it.
                        const TLineCandidate& c = job.candidate;
                        if (job.mode == tesseract::PSM_SINGLE_LINE &&
                            std::min(f.X2, c.X2) - std::max(f.X1, c.X1) >= 0.6 * (c.X2 - c.X1)) {
                            f.X1 = std::min(f.X1, c.X1), f.Y1 = std::min(f.Y1, c.Y1);
                            f.X2 = std::max(f.X2, c.X2), f.Y2 = std::max(f.Y2, c.Y2);
                        }
                        out.push_back(std::move(f));
                    }
            }
            if (wanted & FindBit(TFindKind::Text)) {
                double sum = 0;
                int words = 0, letters = 0, han = 0;
                TFinding f;
                f.Kind = TFindKind::Text;
                f.X1 = f.Y1 = 1 << 30;
                f.X2 = f.Y2 = -(1 << 30);
                for (const TOcrWord& w : line.Words) {
                    int n = 0;
                    for (const TOcrSymbol& s : w.Symbols) {
                        n += meaningful(s.Utf8);
                        han += s.Utf8.size() > 1 && meaningful(s.Utf8);
                    }
                    if (n == 0) continue;
                    letters += n;
                    sum += w.Confidence;
                    ++words;
                    for (const TOcrSymbol& s : w.Symbols) {
                        f.X1 = std::min(f.X1, s.X1), f.Y1 = std::min(f.Y1, s.Y1);
                        f.X2 = std::max(f.X2, s.X2), f.Y2 = std::max(f.Y2, s.Y2);
                    }
                }
                // Two Latin letters are as often a texture read as letters ("Ss", "rr") as a word.
                if (words == 0 || letters < (han ? 2 : 3) || sum / words < kTextConfidence) continue;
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
