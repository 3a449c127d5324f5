// tessaro-finder-failing: the helper program with the build's finders, except that faces are
// "found" by a finder that fails as $TESSARO_TEST_FINDER_FAILURE says: abort, segv, hang, oom
// (allocates until memory runs out) or garbage (answers nonsense); or, with "threads", finds one
// face whose text is the helper's thread counts: "<DetectThreads()> <WorkerThreads()>". The tests
// of the search in helper processes point $TESSARO_FINDER at it.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/usable_cpus.h"
#include "detect/finder_helper.h"
#include "detect/finders.h"

namespace {

class FailingFinder : public TFinder {
public:
    TFindKinds Kinds() const override { return FindBit(TFindKind::Face); }
    std::vector<TFinding> Find(const TGreyPicture&, TFindKinds, const TFindProgress& progress) override {
        if (progress) progress(0.5);
        const char* env = std::getenv("TESSARO_TEST_FINDER_FAILURE");
        const std::string mode = env ? env : "";
        if (mode == "abort") std::abort();
        if (mode == "segv") std::raise(SIGSEGV);
        if (mode == "hang")
            for (;;) ::pause();
        if (mode == "oom") {
            // A quarter of a gigabyte more than this process has now, so that the test does not
            // take the machine's memory.
            long pages = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
            rlimit r{limit, limit};
            ::setrlimit(RLIMIT_AS, &r);
            std::vector<std::unique_ptr<char[]>> held;
            for (;;) {
                held.emplace_back(new char[64 << 20]);
                std::memset(held.back().get(), 1, 64 << 20);
            }
        }
        if (mode == "threads") {
            TFinding f;
            f.Kind = TFindKind::Face;
            f.X2 = f.Y2 = 1;
            f.Score = 1;
            f.Text = std::to_string(DetectThreads()) + " " + std::to_string(WorkerThreads());
            return {f};
        }
        if (mode == "garbage") {
            std::puts("found nonsense");
            std::fflush(stdout);
            std::_Exit(0);
        }
        return {};
    }
};

}  // namespace

int main() {
    std::vector<std::unique_ptr<TFinder>> finders;
    finders.push_back(std::make_unique<FailingFinder>());
    for (auto& f : MakeFinders())
        if (!(f->Kinds() & FindBit(TFindKind::Face))) finders.push_back(std::move(f));
    return RunFinderHelper(finders);
}
