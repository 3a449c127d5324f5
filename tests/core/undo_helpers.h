// Shared helpers of the undo/redo and processing-frame tests.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/ie_bitmap.h"
#include "core/ie_mask.h"
#include "core/temp_file.h"

namespace undo_test {

// Fills every byte of every row (padding included) and, if present, the alpha channel.
inline void FillRandom(TIEBitmap& b, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(byte(rng));
    }
    if (b.HasAlphaChannel()) FillRandom(*b.AlphaChannel(), rng);
}

// In-memory copy of a picture (the model's picture copies).
inline std::unique_ptr<TIEBitmap> Copy(const TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    c->SetLocation(ieMemory);
    c->SetMinFileSize(INT64_MAX / 4);
    c->Assign(&b);
    return c;
}

// Byte-for-byte equality of size, format, rows, palette of ie8p and alpha channel.
inline ::testing::AssertionResult SamePicture(const TIEBitmap& a, const TIEBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure() << "size " << a.Width() << "x" << a.Height() << " vs " << b.Width()
                                             << "x" << b.Height();
    if (a.PixelFormat() != b.PixelFormat())
        return ::testing::AssertionFailure() << "format " << IEPixelFormatName(a.PixelFormat()) << " vs "
                                             << IEPixelFormatName(b.PixelFormat());
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.RowLen())) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    if (a.PixelFormat() == ie8p && a.Palette != b.Palette) return ::testing::AssertionFailure() << "palette";
    if (a.HasAlphaChannel() != b.HasAlphaChannel()) return ::testing::AssertionFailure() << "alpha presence";
    if (a.HasAlphaChannel()) {
        auto r = SamePicture(*a.AlphaChannelOrNull(), *b.AlphaChannelOrNull());
        if (!r) return ::testing::AssertionFailure() << "alpha: " << r.message();
    }
    return ::testing::AssertionSuccess();
}

// Open descriptors of this process whose (deleted) file lay in `folder`.
inline int OpenFilesIn(const std::string& folder) {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = 0;
        if (std::strncmp(target, folder.c_str(), folder.size()) == 0) ++n;
    }
    ::closedir(d);
    return n;
}

inline int EntriesIn(const std::string& folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

// A fresh temporary folder for one test, set as the image core's; restored and removed after.
class TempFolderScope {
public:
    TempFolderScope() : saved_(IEGlobalSettings().TempFolder) {
        char tmpl[] = "/tmp/tessaro-undo-XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        folder_ = p ? std::string(p) + "/" : std::string("/tmp/");
        IEGlobalSettings().TempFolder = folder_;
    }
    ~TempFolderScope() {
        IEGlobalSettings().TempFolder = saved_;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& Folder() const { return folder_; }

private:
    std::string saved_, folder_;
};

// Selects the rectangle [x1, x2) x [y1, y2) in a view's mask.
inline void SelectRect(TIEMask& mask, int x1, int y1, int x2, int y2) {
    mask.Clear();
    for (int y = y1; y < y2; ++y) mask.FillSpan(1, x1, y, x2 - 1);
    mask.RecomputeBounds();
}

}  // namespace undo_test
