// Writers that compress on several threads: the files must decode to the very pixels written,
// be one well-formed zlib stream (PNG), compress as well as one stream does, and not depend on
// the number of threads.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "io/codecs/main_codecs.h"
#include "io/parallel_work.h"
#include "io_test_util.h"
#include "tests/io/plain_libpng.h"

namespace {

// Restores the thread and band settings a test changed.
struct Knobs {
    int threads = IEWorkerThreads();
    size_t band = IEPngBandBytes();
    ~Knobs() {
        IEWorkerThreads() = threads;
        IEPngBandBytes() = band;
    }
};

// Smooth light, edges and noise: compresses like a photo, unlike a pattern.
void FillPhoto(TIEBitmap& b, int w, int h, bool alpha, unsigned seed = 7) {
    ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-5, 5);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const int n = noise(rng);
            const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 8;
            r[3 * x] = uint8_t(std::clamp(40 + x * 150 / w + n, 0, 255));
            r[3 * x + 1] = uint8_t(std::clamp((disc ? 200 : 60) + y * 40 / h + n, 0, 255));
            r[3 * x + 2] = uint8_t(std::clamp(90 + ((x / 17 + y / 23) % 3) * 30 + n, 0, 255));
        }
    }
    if (alpha) {
        TIEBitmap* a = b.AlphaChannel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) a->ScanLine(y)[x] = uint8_t((x * 3 + y) % 256);
    }
}

bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.RowLen())) != 0) return false;
    if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
    if (a.HasAlphaChannel()) {
        TIEBitmap* x = a.AlphaChannel();
        TIEBitmap* z = b.AlphaChannel();
        for (int y = 0; y < a.Height(); ++y)
            if (std::memcmp(x->ScanLine(y), z->ScanLine(y), size_t(a.Width())) != 0) return false;
    }
    return true;
}

// The IDAT chunks of a PNG file, joined.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& f, int* chunks = nullptr) {
    std::vector<uint8_t> out;
    size_t pos = 8;
    if (chunks) *chunks = 0;
    while (pos + 12 <= f.size()) {
        const uint32_t len = uint32_t(f[pos]) << 24 | uint32_t(f[pos + 1]) << 16 | uint32_t(f[pos + 2]) << 8 | f[pos + 3];
        if (std::memcmp(&f[pos + 4], "IDAT", 4) == 0) {
            out.insert(out.end(), f.begin() + long(pos + 8), f.begin() + long(pos + 8 + len));
            if (chunks) ++*chunks;
        }
        EXPECT_EQ(crc32(0, &f[pos + 4], len + 4),
                  uint32_t(f[pos + 8 + len]) << 24 | uint32_t(f[pos + 9 + len]) << 16 | uint32_t(f[pos + 10 + len]) << 8 |
                      f[pos + 11 + len]);
        pos += 12 + len;
    }
    return out;
}

// Inflates a zlib stream completely, checksum included; empty when it is not one valid stream.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& z) {
    z_stream s{};
    inflateInit(&s);
    std::vector<uint8_t> out(1 << 16);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = uInt(z.size());
    size_t have = 0;
    int r = Z_OK;
    while (r == Z_OK) {
        if (have == out.size()) out.resize(out.size() * 2);
        s.next_out = out.data() + have;
        s.avail_out = uInt(out.size() - have);
        r = inflate(&s, Z_NO_FLUSH);
        have = out.size() - s.avail_out;
    }
    const bool ok = r == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    if (!ok) return {};
    out.resize(have);
    return out;
}

// The same picture through plain libpng at its default settings: the size to match.
size_t LibpngSize(TIEBitmap& b, int level) {
    std::vector<uint8_t> out;
    return PlainLibpngWrite(b, level, out);
}

TEST(ParallelPng, BandsFormOneStreamThatDecodesToThePixels) {
    Knobs keep;
    struct Case {
        int w, h;
        bool alpha;
        int level;
        size_t band;  // filtered bytes per band (0: chosen by size)
        int threads;
    } cases[] = {
        {97, 61, false, 6, 1000, 4},     // bands of a few rows; dictionary spans several rows
        {97, 61, true, 6, 300, 3},       // a band shorter than one row: one row each
        {301, 200, false, 9, 40000, 8},  // bands longer than the 32 KB dictionary
        {301, 200, true, 1, 5000, 2},
        {64, 64, false, 0, 2000, 4},     // stored, not compressed
        {1, 1, false, 6, 0, 4},
        {5, 300, true, 6, 16, 6},        // narrow: the dictionary reaches back many rows
        {2000, 3, false, 6, 0, 8},       // fewer rows than threads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " alpha " << c.alpha << " level " << c.level
                                          << " band " << c.band << " threads " << c.threads);
        IEWorkerThreads() = c.threads;
        IEPngBandBytes() = c.band;
        TIEViewBase src;
        FillPhoto(*src.IEBitmap(), c.w, c.h, c.alpha);
        TIEIO* io = IOOf(src);
        io->Params().PngCompression = c.level;
        std::vector<uint8_t> file;
        ASSERT_TRUE(io->SaveToBuffer(file, ioPNG));
        int chunks = 0;
        const std::vector<uint8_t> z = ImageData(file, &chunks);
        const std::vector<uint8_t> raw = Inflate(z);
        EXPECT_EQ(raw.size(), size_t(c.h) * (size_t(c.w) * (c.alpha ? 4 : 3) + 1)) << "not one whole zlib stream";
        if (c.band > 0 && c.band < size_t(c.w) * c.h) {
            EXPECT_GT(chunks, 1);
        }
        for (size_t y = 0; y < raw.size(); y += size_t(c.w) * (c.alpha ? 4 : 3) + 1) EXPECT_LE(raw[y], 4) << "filter type";

        TIEViewBase back;
        ASSERT_TRUE(IOOf(back)->LoadFromBuffer(file.data(), file.size(), ioPNG));
        EXPECT_TRUE(SamePixels(*src.IEBitmap(), *back.IEBitmap()));
    }
}

TEST(ParallelPng, TheFileDoesNotDependOnTheNumberOfThreadsAndCompressesLikeOneStream) {
    Knobs keep;
    TIEViewBase src;
    FillPhoto(*src.IEBitmap(), 640, 480, false);
    TIEIO* io = IOOf(src);
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        io->Params().PngCompression = level;
        IEPngBandBytes() = 64 << 10;
        std::vector<uint8_t> one, many;
        IEWorkerThreads() = 1;
        ASSERT_TRUE(io->SaveToBuffer(one, ioPNG));
        IEWorkerThreads() = 7;
        ASSERT_TRUE(io->SaveToBuffer(many, ioPNG));
        EXPECT_EQ(one, many);
        const size_t single = LibpngSize(*src.IEBitmap(), level);
        ASSERT_GT(single, 0u);
        EXPECT_LT(double(many.size()), 1.01 * double(single)) << many.size() << " against " << single;
    }
}

TEST(ParallelPng, ProgressRisesWhileTheBandsAreWritten) {
    Knobs keep;
    IEWorkerThreads() = 4;
    IEPngBandBytes() = 4096;
    TIEViewBase src;
    FillPhoto(*src.IEBitmap(), 200, 200, false);
    TIEIO* io = IOOf(src);
    std::vector<int> seen;
    io->OnProgress = [&](TObject*, int per) { seen.push_back(per); };
    std::vector<uint8_t> file;
    ASSERT_TRUE(io->SaveToBuffer(file, ioPNG));
    ASSERT_GE(seen.size(), 10u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LT(seen.front(), 50);
    EXPECT_EQ(seen.back(), 100);
}

TEST(ParallelTiff, StripsCompressedAtOnceMakeTheSameFileAsOneThread) {
    Knobs keep;
    struct Case {
        TIOTIFFCompression comp;
        bool alpha, oneBit;
        int w, h;
    } cases[] = {
        {ioTIFF_LZW, false, false, 700, 300},
        {ioTIFF_LZW, true, false, 333, 257},
        {ioTIFF_ZIP, false, false, 700, 300},
        {ioTIFF_ZIP, true, false, 64, 2000},
        {ioTIFF_LZW, false, true, 1500, 900},  // 1 bit, LZW asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "compression " << c.comp << " alpha " << c.alpha << " 1-bit " << c.oneBit);
        TIEViewBase src;
        FillPhoto(*src.IEBitmap(), c.w, c.h, c.alpha);
        if (c.oneBit) src.IEBitmap()->ConvertPixelFormat(ie1g);
        TIEIO* io = IOOf(src);
        io->Params().TiffCompression = c.comp;
        std::vector<uint8_t> one, many;
        IEWorkerThreads() = 1;
        ASSERT_TRUE(io->SaveToBuffer(one, ioTIFF));
        IEWorkerThreads() = 6;
        ASSERT_TRUE(io->SaveToBuffer(many, ioTIFF));
        EXPECT_EQ(one, many);
        TIEViewBase back;
        ASSERT_TRUE(IOOf(back)->LoadFromBuffer(many.data(), many.size(), ioTIFF));
        if (!c.alpha) {
            EXPECT_TRUE(SamePixels(*src.IEBitmap(), *back.IEBitmap()));
        } else {  // the reader's colour under partial transparency goes through premultiplication
            ASSERT_TRUE(back.IEBitmap()->HasAlphaChannel());
            for (int y = 0; y < c.h; ++y)
                ASSERT_EQ(std::memcmp(src.IEBitmap()->AlphaChannel()->ScanLine(y),
                                      back.IEBitmap()->AlphaChannel()->ScanLine(y), size_t(c.w)),
                          0);
        }
    }
}

}  // namespace
