#include "detect/finder_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/usable_cpus.h"
#include "core/user_text.h"
#include "detect/detect.h"
#include "detect/finder_protocol.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A helper that says nothing for this long (no progress, no finding) is taken to hang.
constexpr auto kNoAnswer = std::chrono::seconds(120);
// Threads of the face search at most while the reading runs beside it.
constexpr int kFacesBeside = 3;
// How often the caller is asked whether to stop.
constexpr int kPollMs = 15;

constexpr TFindKinds kFaces = FindBit(TFindKind::Face);
constexpr TFindKinds kReading = FindBit(TFindKind::Text) | FindBit(TFindKind::Number) | FindBit(TFindKind::Plate);
constexpr TFindKinds kCodes = FindBit(TFindKind::Code);

// Relative cost of each group's search, for sharing out the progress.
double weightOf(TFindKinds group) { return group == kReading ? 6 : group == kFaces ? 1 : 0.5; }

struct Helper {
    TFindKinds group = 0;  // the group of kinds its library finds
    TFindKinds kinds = 0;  // those of the group that are wanted
    pid_t pid = -1;
    int in = -1, out = -1;  // its standard input (a socket we send the picture on) and output
    bool colour = false;    // it gets the colours after the grey rows
    std::string chunk;      // the next bytes to send: greeting and header, then rows
    size_t chunkSent = 0;
    int row = 0;            // the next row to put into the chunk: grey rows, then colour rows
    std::string pending;    // a line read in part
    std::vector<TFinding> found;
    double progress = 0;
    bool done = false, outOfMemory = false, badAnswer = false, finished = false;
    Clock::time_point heard;
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool start(Helper& h, const std::string& program, int threads) {
    int toChild[2], fromChild[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]), ::close(toChild[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The helper starts with the default signal actions and an empty signal mask, whatever the
    // calling program set up for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    // Our environment, with the helper's share of the processors when it has one (never more than
    // a TESSARO_DETECT_THREADS of our own asks for).
    std::vector<std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "TESSARO_DETECT_THREADS=", 23) == 0 && threads > 0) {
            if (const int asked = std::atoi(*e + 23); asked > 0) threads = std::min(threads, asked);
            continue;
        }
        vars.emplace_back(*e);
    }
    if (threads > 0) vars.push_back("TESSARO_DETECT_THREADS=" + std::to_string(threads));
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&h.pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(toChild[1]);
    ::close(fromChild[1]);
    if (rc != 0) {
        h.pid = -1;
        ::close(toChild[0]);
        ::close(fromChild[0]);
        return false;
    }
    h.in = toChild[0];
    h.out = fromChild[0];
    ::fcntl(h.in, F_SETFL, ::fcntl(h.in, F_GETFL) | O_NONBLOCK);
    ::fcntl(h.out, F_SETFL, ::fcntl(h.out, F_GETFL) | O_NONBLOCK);
    h.heard = Clock::now();
    return true;
}

void lineFrom(Helper& h, const std::string& line) {
    if (line.rfind("progress ", 0) == 0) {
        char* end = nullptr;
        const double p = std::strtod(line.c_str() + 9, &end);
        if (end && *end == 0 && p >= 0 && p <= 1) h.progress = std::max(h.progress, p);
        else h.badAnswer = true;
    } else if (line.rfind("found ", 0) == 0) {
        TFinding f;
        if (finder_protocol::ParseFoundLine(line, f) && (FindBit(f.Kind) & h.kinds)) h.found.push_back(std::move(f));
        else h.badAnswer = true;
    } else if (line == "failed memory") {
        h.outOfMemory = true;
    } else if (line == "done") {
        h.done = true;
    } else {
        h.badAnswer = true;
    }
}

// Reads what the helper has written; false at the end of its output.
bool readFrom(Helper& h) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(h.out, buf, sizeof buf);
        if (n > 0) {
            h.heard = Clock::now();
            h.pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = h.pending.find('\n')) != std::string::npos;) {
                lineFrom(h, h.pending.substr(0, nl));
                h.pending.erase(0, nl + 1);
            }
            // A line longer than any answer is not an answer.
            if (h.pending.size() > (1u << 20)) h.badAnswer = true, h.pending.clear();
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Sends what the socket takes of the header and the rows, converted a few at a time, so that the
// picture is never copied whole for a helper.
void sendTo(Helper& h, const TPictureRows& rows) {
    const int total = h.colour ? 2 * rows.Height : rows.Height;
    for (;;) {
        if (h.chunkSent == h.chunk.size()) {
            if (h.row >= total) break;
            h.chunk.clear();
            h.chunkSent = 0;
            const bool rgb = h.row >= rows.Height;
            const size_t rowBytes = static_cast<size_t>(rows.Width) * (rgb ? 3 : 1);
            const int count = static_cast<int>(std::max<size_t>(1, (size_t{1} << 18) / rowBytes));
            const int end = std::min(h.row + count, rgb ? total : rows.Height);
            h.chunk.resize(rowBytes * static_cast<size_t>(end - h.row));
            auto* to = reinterpret_cast<uint8_t*>(h.chunk.data());
            for (; h.row < end; ++h.row, to += rowBytes) {
                if (rgb) rows.Rgb(h.row - rows.Height, to);
                else rows.Grey(h.row, to);
            }
        }
        const ssize_t n = ::send(h.in, h.chunk.data() + h.chunkSent, h.chunk.size() - h.chunkSent, MSG_NOSIGNAL);
        if (n > 0) {
            h.chunkSent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break;  // the helper stopped reading: its exit tells why
    }
    closeFd(h.in);
}

void stop(Helper& h) {
    if (h.pid > 0) {
        ::kill(h.pid, SIGKILL);
        int status = 0;
        while (::waitpid(h.pid, &status, 0) < 0 && errno == EINTR) {
        }
        h.pid = -1;
    }
    closeFd(h.in);
    closeFd(h.out);
}

bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string groupName(TFindKinds kinds, bool chinese) {
    if (kinds & kFaces) return chinese ? UserText("FindFailure", "人脸") : "faces";
    if (kinds & kCodes) return chinese ? UserText("FindFailure", "二维码与条码") : "codes";
    return chinese ? UserText("FindFailure", "文字、号码与车牌") : "text, numbers and plates";
}

}  // namespace

std::string FinderProgram() {
    if (const char* env = std::getenv("TESSARO_FINDER"); env && *env) return env;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = 0;
    return (std::filesystem::path(self).parent_path().parent_path() / "lib" / "tessaro" / "tessaro-finder").string();
}

TFindKinds FindableKinds() {
    if (!executable(FinderProgram())) return 0;
    TFindKinds k = 0;
#ifdef TESSARO_FINDER_FACES
    {
        const char* env = std::getenv("TESSARO_FACE_CASCADE");
        if (fileExists(env && *env ? env : TESSARO_FINDER_FACES)) k |= kFaces;
    }
#endif
#ifdef TESSARO_FINDER_TESSDATA
    {
        const char* env = std::getenv("TESSDATA_PREFIX");
        const std::string dir = env && *env ? env : TESSARO_FINDER_TESSDATA;
        if (fileExists(dir + "/eng.traineddata") || fileExists(dir + "/chi_sim.traineddata")) k |= kReading;
    }
#endif
#ifdef TESSARO_FINDER_CODES
    k |= kCodes;
#endif
    return k;
}

std::string FindFailureReason(const TFindFailure& f, bool chinese) {
    std::string why;
    switch (f.Cause) {
        case TFindFailure::NotStarted: why = chinese ? UserText("FindFailure", "无法启动识别程序") : "the finder program could not be started"; break;
        case TFindFailure::Crashed:
            if (chinese)
                why = UserTextArg(f.Signal == SIGABRT ? UserText("FindFailure", "程序库异常中止，信号 %1")
                                                      : UserText("FindFailure", "程序库崩溃，信号 %1"),
                                  {std::to_string(f.Signal)});
            else
                why = (f.Signal == SIGABRT ? "the library aborted, signal " : "the library crashed, signal ") +
                      std::to_string(f.Signal);
            break;
        case TFindFailure::OutOfMemory: why = chinese ? UserText("FindFailure", "内存不足") : "out of memory"; break;
        case TFindFailure::NoAnswer: why = chinese ? UserText("FindFailure", "程序库无响应") : "the library stopped answering"; break;
        case TFindFailure::BadAnswer: why = chinese ? UserText("FindFailure", "识别程序的回答不完整") : "the finder program gave no complete answer"; break;
    }
    return why;
}

std::string FindFailureText(const TFindFailure& f, bool chinese) {
    return chinese ? UserTextArg(UserText("FindFailure", "%1（%2）"), {groupName(f.Kinds, true), FindFailureReason(f, true)})
                   : groupName(f.Kinds, false) + " (" + FindFailureReason(f, false) + ")";
}

TFindOutcome FindApart(const TIEBitmap& bitmap, TFindKinds wanted, const TFindProgress& progress,
                       const std::function<bool()>& cancelled) {
    TFindOutcome outcome;
    wanted &= FindableKinds();
    if (!wanted || !bitmap.IsAllocated() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return outcome;
    const std::string program = FinderProgram();

    std::vector<Helper> helpers;
    for (TFindKinds group : {kFaces, kReading, kCodes}) {
        if (!(group & wanted)) continue;
        Helper h;
        h.group = group;
        h.kinds = group & wanted;
        uint8_t head[finder_protocol::kHeaderSize] = {};
        finder_protocol::PutU32(head, static_cast<uint32_t>(bitmap.Width()));
        finder_protocol::PutU32(head + 4, static_cast<uint32_t>(bitmap.Height()));
        head[8] = h.kinds;
        // Colours only for the finder that looks at them (faces).
        h.colour = group == kFaces;
        head[9] = h.colour ? 1 : 0;
        h.chunk = std::string(finder_protocol::kGreeting) + std::string(reinterpret_cast<char*>(head), sizeof head);
        helpers.push_back(std::move(h));
    }
    double total = 0;
    // The reading takes longest, on as many engines as its memory allows (three); the face
    // search beside it runs on half the processors (at most kFacesBeside), so that the two do
    // not slow each other down and the faces' networks (11 MB each) leave the engines room.
    const int cpus = WorkerThreads();
    const bool reading = (wanted & kReading) != 0;
    for (Helper& h : helpers) {
        total += weightOf(h.group);
        const int threads = reading && h.group == kFaces ? std::clamp(cpus / 2, 1, kFacesBeside) : 0;
        if (!start(h, program, threads)) {
            outcome.Failures.push_back({h.kinds, TFindFailure::NotStarted, 0});
            h.finished = true;
        }
    }
    // The helpers load their libraries while the picture is made ready for them (pixel formats
    // other than 24- and 32-bit colour and 8-bit grey are converted once; the rest is read as
    // it is sent).
    std::unique_ptr<const TPictureRows> made;
    try {
        made = std::make_unique<const TPictureRows>(bitmap);
    } catch (...) {
        for (Helper& h : helpers) stop(h);
        throw;
    }
    const TPictureRows& rows = *made;

    double shown = -1;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Helper*> owners;
        for (Helper& h : helpers) {
            if (h.finished) continue;
            if (h.out >= 0) fds.push_back({h.out, POLLIN, 0}), owners.push_back(&h);
            if (h.in >= 0) fds.push_back({h.in, POLLOUT, 0}), owners.push_back(&h);
        }
        if (fds.empty()) break;
        const int n = ::poll(fds.data(), fds.size(), kPollMs);
        if (n < 0 && errno != EINTR) break;
        for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Helper& h = *owners[i];
            if (fds[i].fd == h.in) sendTo(h, rows);
            else if (!readFrom(h)) closeFd(h.out);
        }
        const auto now = Clock::now();
        for (Helper& h : helpers) {
            if (h.finished) continue;
            if (h.out < 0) {
                // Its output ended: it has finished or died; its exit says which.
                closeFd(h.in);
                int status = 0;
                pid_t r;
                while ((r = ::waitpid(h.pid, &status, 0)) < 0 && errno == EINTR) {
                }
                h.pid = -1;
                h.finished = true;
                if (h.outOfMemory) {
                    outcome.Failures.push_back({h.kinds, TFindFailure::OutOfMemory, 0});
                } else if (r > 0 && WIFSIGNALED(status)) {
                    // Killed outright (not by us) is how the kernel ends a process that ran out of memory.
                    const int sig = WTERMSIG(status);
                    outcome.Failures.push_back(
                        {h.kinds, sig == SIGKILL ? TFindFailure::OutOfMemory : TFindFailure::Crashed, sig});
                } else if (!h.done || h.badAnswer || r <= 0 || WEXITSTATUS(status) != 0) {
                    outcome.Failures.push_back({h.kinds, TFindFailure::BadAnswer, 0});
                } else {
                    outcome.Found.insert(outcome.Found.end(), h.found.begin(), h.found.end());
                }
                h.progress = 1;
            } else if (now - h.heard > kNoAnswer) {
                stop(h);
                h.finished = true;
                outcome.Failures.push_back({h.kinds, TFindFailure::NoAnswer, 0});
            }
        }
        if (cancelled && cancelled()) {
            for (Helper& h : helpers) stop(h);
            return TFindOutcome{{}, {}, true};
        }
        if (progress && total > 0) {
            double sum = 0;
            for (Helper& h : helpers) sum += weightOf(h.group) * h.progress;
            if (sum / total > shown + 0.005) progress(shown = sum / total);
        }
    }
    for (Helper& h : helpers) stop(h);
    if (progress) progress(1);
    std::stable_sort(outcome.Found.begin(), outcome.Found.end(), [](const TFinding& a, const TFinding& b) {
        return a.Y1 != b.Y1 ? a.Y1 < b.Y1 : a.X1 < b.X1;
    });
    return outcome;
}
