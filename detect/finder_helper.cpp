#include "detect/finder_helper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "detect/detect.h"
#include "detect/finder_protocol.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESSARO_FINDER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARO_FINDER_SANITIZED 1
#endif
#endif

namespace {

bool readAll(void* to, size_t n) {
    auto* p = static_cast<uint8_t*>(to);
    while (n > 0) {
        const ssize_t r = ::read(0, p, std::min<size_t>(n, 1 << 20));
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A library that runs away with memory gets an allocation failure here, which the helper reports,
// before the machine runs short: half the memory, and never less than 4 GiB of address space
// (thread stacks and allocator arenas reserve much more than they use). Address sanitizers
// reserve terabytes of address space, so sanitized builds go without.
void limitMemory() {
#ifndef TESSARO_FINDER_SANITIZED
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    uint64_t limit = uint64_t{4} << 30;
    if (pages > 0 && size > 0) limit = std::max(limit, static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / 2);
    if (const char* env = std::getenv("TESSARO_FINDER_MEMORY_MB"); env && *env) {
        const long long mb = std::atoll(env);
        if (mb > 0) limit = static_cast<uint64_t>(mb) << 20;
    }
    rlimit r{limit, limit};
    ::setrlimit(RLIMIT_AS, &r);
#endif
}

}  // namespace

int RunFinderHelper(const std::vector<std::unique_ptr<TFinder>>& finders) {
    // Ends with the program that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    limitMemory();
    char greeting[sizeof finder_protocol::kGreeting - 1];
    uint8_t head[finder_protocol::kHeaderSize];
    if (!readAll(greeting, sizeof greeting) || std::memcmp(greeting, finder_protocol::kGreeting, sizeof greeting) != 0 ||
        !readAll(head, sizeof head)) {
        std::fputs("tessaro-finder: no picture on standard input (this program is started by tessaro)\n", stderr);
        return 2;
    }
    const uint32_t w = finder_protocol::GetU32(head), h = finder_protocol::GetU32(head + 4);
    const TFindKinds wanted = head[8] & AllFindKinds;
    const bool colour = head[9] == 1;
    const int64_t pixels = int64_t{w} * h;
    if (w == 0 || h == 0 || w > (1u << 30) || h > (1u << 30) || pixels > finder_protocol::kMaxPixels || head[9] > 1) {
        std::fputs("tessaro-finder: bad picture header\n", stderr);
        return 2;
    }
    try {
        TGreyPicture picture;
        picture.Width = static_cast<int>(w);
        picture.Height = static_cast<int>(h);
        picture.Pixels.resize(static_cast<size_t>(pixels));
        if (colour) picture.Rgb.resize(static_cast<size_t>(pixels) * 3);
        if (!readAll(picture.Pixels.data(), picture.Pixels.size()) ||
            (colour && !readAll(picture.Rgb.data(), picture.Rgb.size()))) {
            std::fputs("tessaro-finder: the picture ended early\n", stderr);
            return 2;
        }
        ::close(0);
        int shown = -1;
        const std::vector<TFinding> found = FindWith(finders, picture, wanted, [&](double p) {
            const int step = static_cast<int>(p * 200);
            if (step <= shown) return;
            shown = step;
            char line[32];
            std::snprintf(line, sizeof line, "progress %.3f", std::clamp(p, 0.0, 1.0));
            say(line);
        });
        for (const TFinding& f : found) say(finder_protocol::FoundLine(f));
        say("done");
        return 0;
    } catch (const std::bad_alloc&) {
        say("failed memory");
        return 3;
    }
}
