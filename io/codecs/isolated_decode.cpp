// Runs a decoder in a child process and takes its pixels through a pipe. Used for the libraries
// that abort or fault on broken input (GDCM asserts on truncated files; jxrlib and libwmf have
// a long record of faults on malformed data; libheif allocates what broken boxes declare): a crash or hang of the child is a refused file,
// never the end of the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "io/codecs/more_codecs.h"

namespace morecodecs {

namespace {

// Caps what the child may map beyond what it has at the fork (the program's code and libraries,
// shared with the parent) at a fixed budget: 2 GiB, or the largest picture the program accepts
// (4 bytes a pixel), whichever is less. A file declaring huge buffers fails there instead of
// pressing on the machine's memory. Not under AddressSanitizer, whose shadow memory needs far
// more address space than that.
void limitMemory() {
#if defined(__SANITIZE_ADDRESS__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return;
#endif
#endif
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t budget = std::min<rlim_t>(rlim_t(2) << 30, static_cast<rlim_t>(IEMaxImagePixels()) * 4);
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + budget;
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
}

struct Header {
    int32_t ok, w, h, alpha, imageCount, dpiX, dpiY, bits, samples;
};

bool writeAll(int fd, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t k = ::write(fd, b, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Reads exactly n bytes unless the deadline passes or the writer goes away.
bool readAll(int fd, void* p, size_t n, std::chrono::steady_clock::time_point deadline) {
    uint8_t* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue;
        const ssize_t k = ::read(fd, b, n);
        if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (k <= 0) return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

bool DecodeIsolated(const std::function<bool(Decoded&)>& decode, Decoded& out, int timeoutSeconds) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The libraries' chatter about broken files is of no use to anybody.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        limitMemory();
        Decoded d;
        bool ok = false;
        try {
            ok = decode(d);
        } catch (...) {
            ok = false;
        }
        const size_t px = static_cast<size_t>(d.w) * static_cast<size_t>(d.h);
        ok = ok && d.w > 0 && d.h > 0 && d.bgr.size() == px * 3 && (!d.alpha || d.a.size() == px);
        Header h{ok ? 1 : 0, d.w, d.h, d.alpha ? 1 : 0, d.imageCount, d.dpiX, d.dpiY, d.bits, d.samples};
        bool sent = writeAll(fds[1], &h, sizeof h);
        if (ok && sent) sent = writeAll(fds[1], d.bgr.data(), d.bgr.size());
        if (ok && sent && d.alpha) sent = writeAll(fds[1], d.a.data(), d.a.size());
        ::close(fds[1]);
        ::_exit(sent ? 0 : 1);  // no destructors, no exit handlers of the parent's program
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    Header h{};
    bool ok = readAll(fds[0], &h, sizeof h, deadline) && h.ok == 1 && SizeOk(h.w, h.h);
    if (ok) {
        const size_t px = static_cast<size_t>(h.w) * static_cast<size_t>(h.h);
        try {
            out.bgr.resize(px * 3);
            out.a.resize(h.alpha ? px : 0);
        } catch (...) {
            ok = false;
        }
        ok = ok && readAll(fds[0], out.bgr.data(), out.bgr.size(), deadline) &&
             (!h.alpha || readAll(fds[0], out.a.data(), out.a.size(), deadline));
    }
    ::close(fds[0]);
    // The child has finished writing (or failed); make sure it is gone before returning.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        if (!ok) ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!ok) return false;
    out.w = h.w;
    out.h = h.h;
    out.alpha = h.alpha != 0;
    out.imageCount = h.imageCount;
    out.dpiX = h.dpiX;
    out.dpiY = h.dpiY;
    out.bits = h.bits;
    out.samples = h.samples;
    return true;
}

bool StoreDecoded(TIEReadContext& ctx, const Decoded& d, TIEBitmap& bmp) {
    if (!Alloc(bmp, d.w, d.h, ie24RGB)) return false;
    TIEBitmap* alpha = d.alpha ? Alpha(bmp) : nullptr;
    for (int y = 0; y < d.h; ++y) {
        std::memcpy(bmp.ScanLine(y), d.bgr.data() + static_cast<size_t>(y) * d.w * 3, static_cast<size_t>(d.w) * 3);
        if (alpha) std::memcpy(alpha->ScanLine(y), d.a.data() + static_cast<size_t>(y) * d.w, static_cast<size_t>(d.w));
    }
    if (alpha && AlphaOpaque(alpha)) bmp.RemoveAlphaChannel();
    Finish(ctx, bmp, d.imageCount, d.dpiX, d.dpiY, d.bits, d.samples);
    return true;
}

}  // namespace morecodecs
