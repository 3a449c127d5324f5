// Every JPEG, PNG, BMP, GIF and TIFF file of the shared sample corpus either loads with the size
// its header states or is refused cleanly (the sanitizers watch the readers while they work).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "io_test_util.h"

namespace {

using namespace iotest;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The picture size a file's header states, read independently of the codecs (0 x 0 when the
// header cannot be read).
std::pair<int, int> DeclaredSize(const std::string& path, const std::vector<uint8_t>& d, int type) {
    switch (type) {
    case ioPNG:
        if (d.size() >= 24) return {int(be32(&d[16])), int(be32(&d[20]))};
        break;
    case ioGIF:
        if (d.size() >= 10) return {d[6] | d[7] << 8, d[8] | d[9] << 8};
        break;
    case ioBMP:
        if (d.size() >= 26) {
            if (le32(&d[14]) == 12) return {d[18] | d[19] << 8, d[20] | d[21] << 8};
            return {int(le32(&d[18])), std::abs(int(le32(&d[22])))};
        }
        break;
    case ioJPEG:
        for (size_t i = 2; i + 9 < d.size();) {
            if (d[i] != 0xFF) break;
            const uint8_t m = d[i + 1];
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
                return {d[i + 7] << 8 | d[i + 8], d[i + 5] << 8 | d[i + 6]};
            i += 2 + (d[i + 2] << 8 | d[i + 3]);
        }
        break;
    case ioTIFF: {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        if (!t) break;
        uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFClose(t);
        return {int(w), int(h)};
    }
    default: break;
    }
    return {0, 0};
}

bool MalformedOnPurpose(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* w : {"bad", "broken", "invalid", "lenient", "trunc", "cut", "oob", "overflow"})
        if (name.find(w) != std::string::npos) return true;
    return false;
}

TEST(Corpus, MainFormatsLoadWithTheirSizeOrAreRefused) {
    const std::filesystem::path root = TESSARO_CORPUS_DIR;
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "no corpus at " << root;
    int files = 0, loaded = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string path = e.path().string();
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        int type = 0;
        if (ext == ".jpg" || ext == ".jpeg") type = ioJPEG;
        else if (ext == ".png") type = ioPNG;
        else if (ext == ".bmp") type = ioBMP;
        else if (ext == ".gif") type = ioGIF;
        else if (ext == ".tif" || ext == ".tiff") type = ioTIFF;
        if (!type) continue;
        ++files;
        const auto data = ReadBytes(path);
        TIEViewBase view;
        bool ok = false;
        ASSERT_NO_THROW(ok = IOOf(view)->LoadFromFile(path)) << path;
        const bool malformed = MalformedOnPurpose(e.path().filename().string()) ||
                               MalformedOnPurpose(e.path().parent_path().filename().string());
        if (!malformed) {
            EXPECT_TRUE(ok) << path;
        }
        if (!ok) {
            EXPECT_TRUE(IOOf(view)->Params().FileName.empty()) << path;
            continue;
        }
        ++loaded;
        const auto [w, h] = DeclaredSize(path, data, type);
        EXPECT_EQ(view.IEBitmap()->Width(), w) << path;
        EXPECT_EQ(view.IEBitmap()->Height(), h) << path;
        EXPECT_EQ(IOOf(view)->Params().OriginalWidth, w) << path;
        const TIEPixelFormat f = view.IEBitmap()->PixelFormat();
        EXPECT_TRUE(f == ie24RGB || f == ie1g) << path;
    }
    EXPECT_GT(files, 100);
    EXPECT_GT(loaded, files * 3 / 4);
}

}  // namespace
