// Readers give the file's pages back as they decode: opening a large file raises the peak of the
// process by the picture and small working buffers, not by the picture and the file (or twice
// the file, where a copy of it is kept for a later save).
#include <unistd.h>

#include <random>

#include "io_test_util.h"
#include "plain_libpng.h"

namespace {

using namespace iotest;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // its shadow memory adds an eighth of what is touched
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

class ReaderPages : public ScratchDir {
protected:
    // Loads `path` in a child process; whether it loaded, and how far the child's peak resident
    // size rose above what it had at the fork (KiB).
    static std::pair<bool, long> LoadInChild(const std::string& path, bool keepJpegSource) {
        const TChildPeak p = PeakOfLoadInChild([&](TIEViewBase& view) {
            IOOf(view)->KeepJpegSource = keepJpegSource;
            // The copy is there exactly when it was asked for.
            return IOOf(view)->LoadFromFile(path, true) &&
                   (IOOf(view)->Params().JpegSource != nullptr) == (keepJpegSource && path.ends_with(".jpg"));
        });
        if (p.self < 0) return {false, -1};
        return {p.ok, p.self - p.before};
    }
};

TEST_F(ReaderPages, ALoadRaisesThePeakByThePictureNotByTheFileToo) {
    constexpr int kW = 2400, kH = 2000;
    constexpr long kPictureKiB = long(kW) * kH * 3 / 1024;  // 14 MB
    TIEViewBase src;
    TIEBitmap& b = *src.IEBitmap();
    ASSERT_TRUE(b.Allocate(kW, kH, ie24RGB));
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < kW * 3; ++x) r[x] = uint8_t(rng());  // noise: files as large as the picture
    }
    TIEIO* io = IOOf(src);
    io->Params().PngCompression = 0;
    io->SaveToFile(Path("bands.png"), ioPNG);  // a chunk per band of rows
    std::vector<uint8_t> small;
    ASSERT_GT(PlainLibpngWrite(b, 0, small), 0u);  // chunks of 8 KB: the chunk check reads all of them
    WriteBytes(Path("small-chunks.png"), small);
    io->SaveToFile(Path("p.ppm"), ioPXM);
    io->Params().JpegQuality = 100;
    io->SaveToFile(Path("p.jpg"), ioJPEG);
    const long jpegKiB = long(ReadBytes(Path("p.jpg")).size() / 1024);
    ASSERT_GT(jpegKiB, kPictureKiB / 4);

    struct Case {
        const char* name;
        bool keepCopy;
        long fileKiB;  // what the load may hold beside the picture (the copy of a JPEG file)
    } cases[] = {
        {"bands.png", false, 0},
        {"small-chunks.png", false, 0},
        {"p.ppm", false, 0},
        {"p.jpg", false, 0},
        {"p.jpg", true, jpegKiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << (c.keepCopy ? " keeping its copy" : ""));
        const auto [loaded, riseKiB] = LoadInChild(Path(c.name), c.keepCopy);
        ASSERT_TRUE(loaded);
        // Working buffers and the pages being read at one moment: a few megabytes, far less
        // than the file (one more copy of it would be 10 MB or more).
        const long shadowKiB = kAddressSanitizer ? (kPictureKiB + c.fileKiB) / 8 + 1024 : 0;
        EXPECT_LT(riseKiB, kPictureKiB + c.fileKiB + 5 * 1024 + shadowKiB);
        EXPECT_GT(riseKiB, kPictureKiB + c.fileKiB - 1024);
    }
}

}  // namespace
