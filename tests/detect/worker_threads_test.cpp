// Every pool of worker threads is sized by the processors the process may run on (its affinity
// mask), not by the machine's count, and capped by memory where each worker holds an engine; the
// finders' helpers get the same counts, lowered by TESSARO_DETECT_THREADS.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/usable_cpus.h"
#include "core/view_base.h"
#include "detect/detect.h"
#include "detect/finder_process.h"
#include "detect/finders.h"
#include "io/ie_io.h"
#include "io/parallel_work.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// The first `count` processors of this process's mask, or empty when it has fewer.
std::vector<int> firstCpus(int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE && static_cast<int>(cpus.size()) < count; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    if (static_cast<int>(cpus.size()) < count) cpus.clear();
    return cpus;
}

// Runs `body` in a child process pinned to `cpus` (as taskset does); its gtest failures are
// reported through the exit status, one bit per check.
template <typename Body>
void inPinnedChild(const std::vector<int>& cpus, Body body) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus) CPU_SET(c, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

TEST(WorkerThreads, EveryPoolFollowsTheAffinityMask) {
    const int here = UsableCpus();  // the mask and a CPU quota of this process's control group
    for (int pinned : {1, 2, 3}) {
        SCOPED_TRACE(pinned);
        const std::vector<int> cpus = firstCpus(pinned);
        if (cpus.empty()) continue;
        const int expected = std::min(pinned, here);
        inPinnedChild(cpus, [&] {
            ::unsetenv("TESSARO_DETECT_THREADS");
            int failed = 0;
            if (UsableCpus() != expected) failed |= 1;
            if (WorkerThreads() != expected) failed |= 2;
            if (IEEffectiveWorkers(1000) != expected || IEEffectiveWorkers(1) != 1) failed |= 4;
            if (DetectThreads() != expected) failed |= 8;
            // The finders' setting only lowers the count.
            ::setenv("TESSARO_DETECT_THREADS", "1", 1);
            if (DetectThreads() != 1) failed |= 16;
            ::setenv("TESSARO_DETECT_THREADS", "64", 1);
            if (DetectThreads() != expected) failed |= 32;
            ::setenv("TESSARO_DETECT_THREADS", "nonsense", 1);
            if (DetectThreads() != expected) failed |= 64;
            return failed;
        });
    }
}

// Pools whose workers each hold a large engine get no more workers than fit in their budget, and
// in a quarter of the memory left; always at least one.
TEST(WorkerThreads, MemoryCapsWorkersThatHoldEngines) {
    const int cpus = UsableCpus();
    const int64_t quarter = MemoryAvailable() / 4;
    ASSERT_GT(MemoryAvailable(), 0);
    struct Case {
        int64_t perWorker, budget;
        int atMost;
    };
    const Case cases[] = {
        {60 * kMiB, 190 * kMiB, 3},  // three OCR engines of Chinese and English
        {60 * kMiB, 119 * kMiB, 1},
        {60 * kMiB, 60 * kMiB, 1},
        {60 * kMiB, 1, 1},                  // not even one fits: still one
        {int64_t{1} << 50, INT64_MAX, 1},  // a petabyte each: the memory left allows one
        {1, INT64_MAX, cpus},              // small workers: the processors decide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.perWorker) + " / " + std::to_string(c.budget));
        const int got = WorkerThreads(c.perWorker, c.budget);
        const int64_t fit = std::max<int64_t>(1, std::min(c.budget, quarter) / c.perWorker);
        EXPECT_EQ(got, std::min<int64_t>({cpus, c.atMost, fit}));
        EXPECT_GE(got, 1);
        EXPECT_EQ(DetectThreads(c.perWorker, c.budget), std::min(got, 32));
    }
    EXPECT_EQ(WorkerThreads(0), cpus);
    EXPECT_EQ(WorkerThreads(-5), cpus);
}

// The threads a process has now (its own and the libraries' pools).
int liveThreads() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// OpenCV's own pool (the faces' scaling and turning) keeps its threads for the life of the
// process: after a search there are at most as many as the finders were allowed, less the thread
// that called it, however many processors the mask or the machine has.
TEST(WorkerThreads, OpenCvsPoolStaysWithinTheCount) {
    bool faces = false;
    for (const auto& f : MakeFinders()) faces = faces || (f->Kinds() & FindBit(TFindKind::Face));
    if (!faces) GTEST_SKIP() << "this build has no face finder";
    std::vector<int> cpus = firstCpus(4);
    if (cpus.empty()) cpus = firstCpus(2);
    if (cpus.empty()) GTEST_SKIP() << "one processor only";
    const int pinned = std::min(static_cast<int>(cpus.size()), UsableCpus());
    for (int allowed : {1, pinned}) {
        SCOPED_TRACE(allowed);
        inPinnedChild(cpus, [&] {
            ::setenv("TESSARO_DETECT_THREADS", std::to_string(allowed).c_str(), 1);
            TIEViewBase view;
            if (!IOOf(view)->LoadFromFile(std::string(TESSARO_SOURCE_DIR) + "/tests/detect/fixtures/faces_small_turned.jpg",
                                          true))
                return 1;
            const int before = liveThreads();
            if (FindAll(*view.IEBitmap(), FindBit(TFindKind::Face), {}).empty()) return 2;
            const int after = liveThreads();
            return after - before <= allowed - 1 ? 0 : 4;
        });
    }
}

// The helpers see the counts the program gives them: their own mask, and beside the reading the
// face search's share, never more than a TESSARO_DETECT_THREADS of the program asks for.
TEST(WorkerThreads, HelpersGetTheProgramsCounts) {
    const std::string failing = std::string(TESSARO_BINARY_DIR) + "/tests/tessaro-finder-failing";
    if (::access(failing.c_str(), X_OK) != 0) GTEST_SKIP() << "no helper program " << failing;
    // Four processors where there are four: the face search's share beside the reading is then two.
    std::vector<int> cpus = firstCpus(4);
    if (cpus.empty()) cpus = firstCpus(2);
    if (cpus.empty()) GTEST_SKIP() << "one processor only";
    const int expected = std::min(static_cast<int>(cpus.size()), UsableCpus());
    struct Case {
        const char* detectThreads;  // the program's TESSARO_DETECT_THREADS, or none
        bool beside;                // the face search beside the reading
        std::string text;           // the helper's DetectThreads() and WorkerThreads()
    };
    const std::string w = std::to_string(expected);
    const std::string share = std::to_string(std::max(1, expected / 2));
    const Case cases[] = {
        {nullptr, false, w + " " + w},
        {"1", false, "1 " + w},
        {nullptr, true, share + " " + w},
        {"1", true, "1 " + w},
        {"9", true, share + " " + w},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.detectThreads ? c.detectThreads : "-") + (c.beside ? " beside" : ""));
        if (c.beside && !(FindableKinds() & FindBit(TFindKind::Number))) continue;  // no reading in this build
        inPinnedChild(cpus, [&] {
            ::setenv("TESSARO_FINDER", failing.c_str(), 1);
            ::setenv("TESSARO_TEST_FINDER_FAILURE", "threads", 1);
            if (c.detectThreads) ::setenv("TESSARO_DETECT_THREADS", c.detectThreads, 1);
            else ::unsetenv("TESSARO_DETECT_THREADS");
            TIEBitmap picture;
            if (!picture.Allocate(32, 32, ie24RGB)) return 1;
            const TFindKinds wanted = FindBit(TFindKind::Face) | (c.beside ? FindBit(TFindKind::Number) : 0);
            const TFindOutcome o = FindApart(picture, wanted, {});
            int failed = o.Failures.empty() ? 0 : 2;
            int faces = 0;
            for (const TFinding& f : o.Found)
                if (f.Kind == TFindKind::Face) {
                    ++faces;
                    if (f.Text != c.text) failed |= 4;
                }
            if (faces != 1) failed |= 8;
            return failed;
        });
    }
}

}  // namespace
