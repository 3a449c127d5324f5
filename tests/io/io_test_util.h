// Shared helpers of the I/O tests: a scratch folder, pictures with known content, file bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/view_base.h"
#include "io/file_formats.h"
#include "io/ie_io.h"

namespace iotest {

// A fresh folder per test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tessaro-io-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        return out;
    }
    std::string dir_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bool StartsWith(const std::vector<uint8_t>& d, const std::string& s) {
    return d.size() >= s.size() && std::equal(s.begin(), s.end(), d.begin());
}

// A colourful ie24RGB picture whose every pixel is predictable.
inline TRGB PatternPixel(int x, int y) {
    return CreateRGB(static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x ^ y) * 3));
}

inline void FillPattern(TIEBitmap& b, int w, int h) {
    ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < w; ++x) row[x] = PatternPixel(x, y);
    }
}

// Smooth content that survives JPEG well: a gradient.
inline void FillGradient(TIEBitmap& b, int w, int h) {
    ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = CreateRGB(static_cast<uint8_t>(x * 255 / std::max(1, w - 1)), static_cast<uint8_t>(y * 255 / std::max(1, h - 1)), 128);
    }
}

// A 1-bit picture: a checkerboard of 3 x 3 cells.
inline bool BitAt(int x, int y) { return ((x / 3) + (y / 3)) % 2 == 0; }
inline void FillBits(TIEBitmap& b, int w, int h) {
    ASSERT_TRUE(b.Allocate(w, h, ie1g));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        std::fill(row, row + (w + 7) / 8, 0);
        for (int x = 0; x < w; ++x)
            if (BitAt(x, y)) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
}

inline TRGB PixelAt(TIEBitmap& b, int x, int y) { return reinterpret_cast<TRGB*>(b.ScanLine(y))[x]; }
inline bool Bit(TIEBitmap& b, int x, int y) { return (b.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }

// Bytes of a picture saved in a format through a headless view.
inline std::vector<uint8_t> Encode(TIEBitmap& picture, int fileType, TIOParams* params = nullptr) {
    TIEViewBase view;
    view.IEBitmap()->Assign(&picture);
    TIEIO* io = IOOf(view);
    if (params) io->Params() = *params;
    std::vector<uint8_t> out;
    EXPECT_TRUE(io->SaveToBuffer(out, fileType)) << "format " << fileType;
    return out;
}

// Runs `load` on a view of its own in a forked child. Whether it returned true (an exception
// counts as false), and the peak resident sizes in KiB: the child's at the fork and at the end,
// and the largest of the processes it started and waited for; `self` is -1 when the child gave
// no answer.
struct TChildPeak {
    bool ok = false;
    long before = 0, self = -1, children = 0;
};
inline TChildPeak PeakOfLoadInChild(const std::function<bool(TIEViewBase&)>& load) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        TIEViewBase view;
        bool ok = false;
        try {
            ok = load(view);
        } catch (...) {
        }
        rusage self{}, kids{};
        ::getrusage(RUSAGE_SELF, &self);
        ::getrusage(RUSAGE_CHILDREN, &kids);
        const long result[4] = {ok ? 1L : 0L, before.ru_maxrss, self.ru_maxrss, kids.ru_maxrss};
        if (::write(fds[1], result, sizeof result) != sizeof result) _exit(3);
        _exit(0);
    }
    ::close(fds[1]);
    long result[4] = {0, 0, -1, 0};
    const bool got = ::read(fds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got) return {};
    return {result[0] == 1, result[1], result[2], result[3]};
}

}  // namespace iotest
