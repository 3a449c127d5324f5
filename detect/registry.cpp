// The table of finders: the build defines TESSARO_HAVE_* for each library it found.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/ie_bitmap.h"
#include "core/usable_cpus.h"
#include "detect/detect.h"
#include "detect/finders.h"

std::vector<std::unique_ptr<TFinder>> MakeFinders() {
    std::vector<std::unique_ptr<TFinder>> list;
    auto add = [&](std::unique_ptr<TFinder> f) {
        if (f) list.push_back(std::move(f));
    };
#ifdef TESSARO_HAVE_FACES
    add(MakeFaceFinder());
#endif
#ifdef TESSARO_HAVE_TEXT
    add(MakeTextFinder());
#endif
#ifdef TESSARO_HAVE_CODES
    add(MakeCodeFinder());
#endif
    (void)add;
    return list;
}

int DetectThreads(int64_t perWorkerBytes, int64_t budgetBytes) {
    int threads = std::clamp(WorkerThreads(perWorkerBytes, budgetBytes), 1, 32);
    if (const char* env = std::getenv("TESSARO_DETECT_THREADS"); env && std::atoi(env) > 0)
        threads = std::min(threads, std::atoi(env));
    return threads;
}

std::vector<TFinding> FindAll(const TIEBitmap& bitmap, TFindKinds wanted, const TFindProgress& progress) {
    // Colour only for the finders that look at it (faces).
    return FindAll(GreyOf(bitmap, (wanted & FindBit(TFindKind::Face)) != 0), wanted, progress);
}

std::vector<TFinding> FindAll(const TGreyPicture& picture, TFindKinds wanted, const TFindProgress& progress) {
    std::vector<std::unique_ptr<TFinder>> finders = MakeFinders();
    return FindWith(finders, picture, wanted, progress);
}

std::vector<TFinding> FindWith(const std::vector<std::unique_ptr<TFinder>>& finders, const TGreyPicture& picture,
                               TFindKinds wanted, const TFindProgress& progress) {
    std::vector<TFinding> all;
    if (picture.Width <= 0 || picture.Height <= 0) return all;
    std::vector<TFinder*> used;
    double total = 0;
    for (auto& f : finders)
        if (f->Kinds() & wanted) {
            used.push_back(f.get());
            total += f->Weight();
        }
    if (used.empty()) return all;

    // Each finder on its own thread (each spreads its work further over the cores); the calling
    // thread only relays the progress.
    std::vector<std::atomic<double>> done(used.size());
    std::vector<std::vector<TFinding>> found(used.size());
    // What a finder throws (running out of memory, mostly) reaches the caller, after the others.
    std::vector<std::exception_ptr> failed(used.size());
    std::atomic<size_t> finished{0};
    std::vector<std::thread> pool;
    for (size_t i = 0; i < used.size(); ++i) {
        done[i] = 0;
        pool.emplace_back([&, i] {
            try {
                found[i] = used[i]->Find(picture, used[i]->Kinds() & wanted, [&, i](double p) { done[i] = p; });
            } catch (...) {
                failed[i] = std::current_exception();
            }
            done[i] = 1;
            ++finished;
        });
    }
    double last = -1;
    while (finished < used.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double sum = 0;
        for (size_t i = 0; i < used.size(); ++i) sum += used[i]->Weight() * std::clamp(done[i].load(), 0.0, 1.0);
        if (progress && sum / total > last + 0.005) progress(last = sum / total);
    }
    for (auto& t : pool) t.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
    if (progress) progress(1);
    for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
    std::stable_sort(all.begin(), all.end(), [](const TFinding& a, const TFinding& b) {
        return a.Y1 != b.Y1 ? a.Y1 < b.Y1 : a.X1 < b.X1;
    });
    return all;
}

TFindKinds AvailableFindKinds() {
    TFindKinds k = 0;
    for (auto& f : MakeFinders()) k |= f->Kinds();
    return k;
}
