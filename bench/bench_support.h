// Helpers shared by the benchmark programs: a large test picture, a memcpy baseline over the
// same bytes measured in the same run, and the ratio counters.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ie_bitmap.h"

namespace bench {

constexpr int kW = 6000, kH = 4000;

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A 6000 x 4000 ie24RGB picture in memory with a deterministic, non-flat content.
inline std::unique_ptr<TIEBitmap> MakePicture(int w = kW, int h = kH) {
    auto b = std::make_unique<TIEBitmap>();
    b->SetLocation(ieMemory);
    b->SetMinFileSize(INT64_MAX / 4);
    b->Allocate(w, h, ie24RGB);
    uint32_t s = 2463534242u;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int64_t i = 0; i < b->RowLen(); ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            row[i] = static_cast<uint8_t>(s);
        }
    }
    return b;
}

// A photo-like kW x kH ie24RGB picture: smooth light, a few shapes, fine texture and sensor
// noise (compresses like a photo, unlike MakePicture's noise).
inline void MakePhotoLikePicture(TIEBitmap& b) {
    b.Allocate(kW, kH, ie24RGB);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < kH; ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < kW; ++x) {
            const double fx = x / double(kW), fy = y / double(kH);
            int red = int(120 + 90 * fx + 20 * ((x / 37 + y / 53) % 3));
            int green = int(90 + 100 * fy + ((x * x + y * y) % 4096 < 2048 ? 15 : 0));
            int blue = int(60 + 80 * (1 - fx) * fy);
            const int dx = x - 3000, dy = y - 2000;
            if (dx * dx + dy * dy < 900 * 900) {
                red = 200 - dx / 20;
                green = 150;
                blue = 90 + dy / 30;
            }
            const int n = noise(rng);
            r[x * 3] = uint8_t(std::clamp(blue + n, 0, 255));
            r[x * 3 + 1] = uint8_t(std::clamp(green + n, 0, 255));
            r[x * 3 + 2] = uint8_t(std::clamp(red + n, 0, 255));
        }
    }
}

// This program's own file, for running itself as a child process in a fresh address space.
inline std::string SelfPath(const char* argv0) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
}

// Copies `bytes` between two warm buffers `copies` times; the time of the fastest of `runs`.
class MemcpyBaseline {
public:
    explicit MemcpyBaseline(size_t bytes) : src_(bytes), dst_(bytes) {
        std::memset(src_.data(), 1, bytes);
        std::memset(dst_.data(), 2, bytes);
    }
    double Seconds(int copies = 1, int runs = 5) {
        double best = 1e9;
        for (int r = 0; r < runs; ++r) {
            const double t0 = Now();
            for (int c = 0; c < copies; ++c) {
                std::memcpy(dst_.data(), src_.data(), src_.size());
                benchmark::ClobberMemory();
            }
            best = std::min(best, Now() - t0);
        }
        return best;
    }

    // One copy into memory obtained for it and returned afterwards: the whole life of a copy
    // that needs new storage, as a new snapshot does. Fastest of `runs`.
    double SecondsIntoNewMemory(int runs = 5) {
        double best = 1e9;
        for (int r = 0; r < runs; ++r) {
            const double t0 = Now();
            {
                std::unique_ptr<uint8_t[]> fresh(new uint8_t[src_.size()]);
                std::memcpy(fresh.get(), src_.data(), src_.size());
                benchmark::DoNotOptimize(fresh.get());
                benchmark::ClobberMemory();
            }
            best = std::min(best, Now() - t0);
        }
        return best;
    }

private:
    std::vector<uint8_t> src_, dst_;
};

// Resident set size of this process in bytes, from /proc/self/status (`key` VmRSS or VmHWM).
inline int64_t ProcStatusBytes(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.rfind(k, 0) == 0) return std::atoll(line.c_str() + k.size()) * 1024;
    return -1;
}

// Records the operation's mean time per iteration against the baseline time as "ratio".
inline void ReportRatio(benchmark::State& state, double opSeconds, int64_t iterations, double baselineSeconds) {
    const double mean = iterations ? opSeconds / static_cast<double>(iterations) : 0;
    state.counters["op_ms"] = mean * 1e3;
    state.counters["baseline_ms"] = baselineSeconds * 1e3;
    state.counters["ratio"] = baselineSeconds > 0 ? mean / baselineSeconds : 0;
}

}  // namespace bench
