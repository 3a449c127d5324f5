// The search in helper processes: the same proposals as in this process, and a library that
// aborts, crashes, hangs, runs out of memory or answers nonsense ends only its own kinds' search.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/view_base.h"
#include "detect/detect.h"
#include "detect/finder_process.h"
#include "io/ie_io.h"

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif

namespace {

constexpr TFindKinds kFace = FindBit(TFindKind::Face), kNumber = FindBit(TFindKind::Number),
                     kCode = FindBit(TFindKind::Code);

// The test's environment for the helper, put back afterwards.
class Env {
public:
    Env(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) had_ = true, old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

const std::string kFailing = std::string(TESSARO_BINARY_DIR) + "/tests/tessaro-finder-failing";

// A picture with a phone number and a QR code on it (the chat screenshot of docs/DEVELOPING.md).
bool loadChat(TIEViewBase& view) {
    return IOOf(view)->LoadFromFile(std::string(TESSARO_SOURCE_DIR) + "/docs/auto_detect_chat.jpg", true);
}

bool same(const std::vector<TFinding>& a, const std::vector<TFinding>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Kind != b[i].Kind || a[i].X1 != b[i].X1 || a[i].Y1 != b[i].Y1 || a[i].X2 != b[i].X2 ||
            a[i].Y2 != b[i].Y2 || a[i].Text != b[i].Text || a[i].Linear != b[i].Linear)
            return false;
    return true;
}

TEST(FinderProcess, GivesWhatTheFindersGiveInThisProcess) {
    const TFindKinds kinds = FindableKinds() & (kNumber | kCode | FindBit(TFindKind::Text));
    if (!(kinds & kNumber) || !(kinds & kCode)) GTEST_SKIP() << "this build has no text or code finder";
    TIEViewBase view;
    ASSERT_TRUE(loadChat(view));
    std::vector<double> progress;
    const TFindOutcome apart = FindApart(*view.IEBitmap(), kinds, [&](double p) { progress.push_back(p); });
    EXPECT_TRUE(apart.Failures.empty());
    EXPECT_FALSE(apart.Cancelled);
    const std::vector<TFinding> here = FindAll(*view.IEBitmap(), kinds, {});
    EXPECT_FALSE(here.empty());
    EXPECT_TRUE(same(apart.Found, here));
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
    EXPECT_EQ(progress.back(), 1.0);
}

// Each way a library can fail ends only the faces' search; the numbers and the code still come.
TEST(FinderProcess, AFailingLibraryEndsOnlyItsOwnKinds) {
    if ((FindableKinds() & (kNumber | kCode)) != (kNumber | kCode)) GTEST_SKIP() << "this build has no text or code finder";
    ASSERT_EQ(::access(kFailing.c_str(), X_OK), 0) << kFailing;
    struct Case {
        const char* mode;
        TFindFailure::TCause cause;
        int signal;
    };
    std::vector<Case> cases = {
        {"abort", TFindFailure::Crashed, SIGABRT},
        {"garbage", TFindFailure::BadAnswer, 0},
    };
#ifdef SANITIZED
    // The sanitizer catches the fault itself, reports it and exits: no complete answer either.
    cases.push_back({"segv", TFindFailure::BadAnswer, 0});
#else
    cases.push_back({"segv", TFindFailure::Crashed, SIGSEGV});
    // Sanitized helpers go without a memory limit (the sanitizer reserves terabytes of addresses).
    cases.push_back({"oom", TFindFailure::OutOfMemory, 0});
#endif
    TIEViewBase view;
    ASSERT_TRUE(loadChat(view));
    Env program("TESSARO_FINDER", kFailing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Env mode("TESSARO_TEST_FINDER_FAILURE", c.mode);
        const TFindOutcome o = FindApart(*view.IEBitmap(), kFace | kNumber | kCode, {});
        ASSERT_EQ(o.Failures.size(), 1u);
        EXPECT_EQ(o.Failures[0].Kinds, kFace);
        EXPECT_EQ(o.Failures[0].Cause, c.cause);
        EXPECT_EQ(o.Failures[0].Signal, c.signal);
        int numbers = 0, codes = 0;
        for (const TFinding& f : o.Found) numbers += f.Kind == TFindKind::Number, codes += f.Kind == TFindKind::Code;
        EXPECT_GE(numbers, 3);
        EXPECT_EQ(codes, 1);
    }
    EXPECT_EQ(FindFailureText({kFace, TFindFailure::Crashed, SIGABRT}, true), "人脸（程序库异常中止，信号 6）");
    EXPECT_EQ(FindFailureText({kFace, TFindFailure::Crashed, SIGABRT}, false), "faces (the library aborted, signal 6)");
}

// A helper that hangs is stopped as soon as the caller asks, and leaves no process behind.
TEST(FinderProcess, ACancelStopsAHangingSearchAtOnce) {
    ASSERT_EQ(::access(kFailing.c_str(), X_OK), 0) << kFailing;
    TIEViewBase view;
    ASSERT_TRUE(loadChat(view));
    Env program("TESSARO_FINDER", kFailing);
    Env mode("TESSARO_TEST_FINDER_FAILURE", "hang");
    if (!(FindableKinds() & kFace)) GTEST_SKIP() << "this build has no face finder";
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::time_point asked{};
    const TFindOutcome o = FindApart(*view.IEBitmap(), kFace, {}, [&] {
        if (Clock::now() - start < std::chrono::milliseconds(300)) return false;
        if (asked == Clock::time_point{}) asked = Clock::now();
        return true;
    });
    const auto stopped = Clock::now();
    EXPECT_TRUE(o.Cancelled);
    EXPECT_TRUE(o.Found.empty());
    // Generous against a loaded machine; the stop itself is a kill and a wait.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(stopped - asked).count(), 1000);
    // No child is left, not even as a zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
