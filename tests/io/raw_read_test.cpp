// Raw pixel maps read straight into the picture, also from a file larger than the steps in which
// the reader gives the mapped file's pages back, and with the last row cut short.
#include <gtest/gtest.h>

#include <cstring>

#include "io_test_util.h"

namespace {

using namespace iotest;

class RawRead : public ScratchDir {};

std::vector<uint8_t> Pnm(const std::string& head, int w, int h, int depth, size_t cut = 0) {
    std::vector<uint8_t> f(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < depth; ++c) f.push_back(uint8_t(x * 3 + y * 7 + c * 50));
    f.resize(f.size() - cut);
    return f;
}

TEST_F(RawRead, RowsOfEveryRawKindArriveInThePicture) {
    struct Case {
        const char* name;
        int w, h, depth;
        std::string head;
        size_t cut;  // bytes missing at the end
    } cases[] = {
        {"P6", 7, 5, 3, "P6\n7 5\n255\n", 0},
        {"P5", 9, 4, 1, "P5 9 4 255\n", 0},
        {"P6 with a comment", 3, 2, 3, "P6\n# made by hand\n3 2\n255\n", 0},
        {"P6 cut in the last row", 6, 4, 3, "P6\n6 4\n255\n", 5},
        {"large P6", 1500, 1200, 3, "P6\n1500 1200\n255\n", 0},  // 5.4 MB: pages given back on the way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = Pnm(c.head, c.w, c.h, c.depth, c.cut);
        WriteBytes(Path("a.ppm"), file);
        TIEViewBase v;
        ASSERT_TRUE(IOOf(v)->LoadFromFile(Path("a.ppm")));
        TIEBitmap& b = *v.IEBitmap();
        ASSERT_EQ(b.Width(), c.w);
        ASSERT_EQ(b.Height(), c.h);
        const size_t complete = (file.size() - c.head.size()) / c.depth;  // whole pixels in the file
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = b.ScanLine(y) + x * 3;
                const size_t i = size_t(y) * c.w + x;
                uint8_t r = 0, g = 0, bl = 0;
                if (i < complete) {
                    r = uint8_t(x * 3 + y * 7);
                    g = c.depth == 3 ? uint8_t(r + 50) : r;
                    bl = c.depth == 3 ? uint8_t(r + 100) : r;
                }
                ASSERT_EQ(p[2], r) << x << "," << y;
                ASSERT_EQ(p[1], g) << x << "," << y;
                ASSERT_EQ(p[0], bl) << x << "," << y;
            }
    }
}

// Raw PPM and PGM bytes against the picture at widths around the sixteen-byte steps that change
// red and blue, and with enough rows for several pieces on several threads: written to a file
// and to memory, read from a file and from memory.
TEST_F(RawRead, RawRowsAreTheFileBytesAtEveryWidthBothWays) {
    struct Case {
        int w, h, depth;
    } cases[] = {{1, 3, 3}, {2, 3, 3}, {4, 2, 3}, {5, 2, 3}, {6, 2, 3}, {7, 3, 3}, {11, 2, 3},
                 {1001, 5, 3}, {7, 40000, 3}, {1003, 700, 3}, {1003, 700, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << (c.depth == 1 ? " grey" : ""));
        const std::string head = std::string(c.depth == 3 ? "P6\n" : "P5\n") + std::to_string(c.w) + " " +
                                 std::to_string(c.h) + "\n255\n";
        std::vector<uint8_t> file(head.begin(), head.end());
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const TRGB p = PatternPixel(x, y);
                if (c.depth == 3) file.insert(file.end(), {p.r, p.g, p.b});
                else file.push_back(p.g);
            }
        WriteBytes(Path("in.ppm"), file);
        TIEViewBase fromFile, fromMemory;
        ASSERT_TRUE(IOOf(fromFile)->LoadFromFile(Path("in.ppm")));
        ASSERT_TRUE(IOOf(fromMemory)->LoadFromBuffer(file.data(), file.size(), ioPXM));
        for (TIEViewBase* v : {&fromFile, &fromMemory}) {
            const TIEBitmap& b = *v->IEBitmap();
            ASSERT_EQ(b.Width(), c.w);
            ASSERT_EQ(b.Height(), c.h);
            for (int y = 0; y < c.h; ++y) {
                const TRGB* row = reinterpret_cast<const TRGB*>(b.ScanLine(y));
                for (int x = 0; x < c.w; ++x) {
                    const TRGB p = PatternPixel(x, y);
                    ASSERT_EQ(row[x], c.depth == 3 ? p : CreateRGB(p.g, p.g, p.g)) << x << "," << y;
                }
            }
        }
        if (c.depth != 3) continue;  // grey pictures are written as PPM
        std::vector<uint8_t> mem;
        ASSERT_TRUE(IOOf(fromFile)->SaveToBuffer(mem, ioPXM));
        EXPECT_EQ(mem, file);
        IOOf(fromFile)->SaveToFile(Path("out.ppm"), ioPXM);
        EXPECT_EQ(ReadBytes(Path("out.ppm")), file);
    }
}

uint8_t Sample(int x, int y, int c) { return uint8_t(x * 5 + y * 3 + c * 70); }

// An uncompressed 24-bit TGA, rows from the top or from the bottom.
std::vector<uint8_t> Tga(int w, int h, bool topDown) {
    std::vector<uint8_t> f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                              24, uint8_t(topDown ? 0x20 : 0)};
    for (int r = 0; r < h; ++r) {
        const int y = topDown ? r : h - 1 - r;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) f.push_back(Sample(x, y, 2 - c));  // blue, green, red
    }
    return f;
}

// An uncompressed 8-bit RGB PSD (channel planes one after the other), with an alpha plane.
std::vector<uint8_t> Psd(int w, int h, bool alpha) {
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, uint8_t(channels)};
    auto be32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) f.push_back(uint8_t(v >> (8 * i)));
    };
    be32(uint32_t(h));
    be32(uint32_t(w));
    f.insert(f.end(), {0, 8, 0, 3});  // depth 8, RGB
    be32(0);                          // colour mode data
    be32(0);                          // image resources
    be32(0);                          // layers
    f.insert(f.end(), {0, 0});        // raw
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) f.push_back(c == 3 ? uint8_t(x + y) : Sample(x, y, c));
    return f;
}

TEST_F(RawRead, RawTgaAndPsdRowsArriveInThePicture) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int w, h;
        bool alpha;
    } cases[] = {
        {"a.tga", Tga(13, 7, true), 13, 7, false},
        {"b.tga", Tga(13, 7, false), 13, 7, false},
        {"c.tga", Tga(1100, 1000, false), 1100, 1000, false},  // 3.3 MB
        {"d.psd", Psd(9, 6, false), 9, 6, false},
        {"e.psd", Psd(9, 6, true), 9, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path(c.name), c.file);
        TIEViewBase v;
        ASSERT_TRUE(IOOf(v)->LoadFromFile(Path(c.name)));
        TIEBitmap& b = *v.IEBitmap();
        ASSERT_EQ(b.Width(), c.w);
        ASSERT_EQ(b.Height(), c.h);
        ASSERT_EQ(b.HasAlphaChannel(), c.alpha);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = b.ScanLine(y) + x * 3;
                ASSERT_EQ(p[2], Sample(x, y, 0)) << x << "," << y;
                ASSERT_EQ(p[1], Sample(x, y, 1)) << x << "," << y;
                ASSERT_EQ(p[0], Sample(x, y, 2)) << x << "," << y;
                if (c.alpha) {
                    ASSERT_EQ(b.AlphaChannel()->ScanLine(y)[x], uint8_t(x + y));
                }
            }
    }
}

TEST_F(RawRead, ALargeBmpReadFromItsFileIsThePictureWritten) {
    TIEViewBase src;
    FillPattern(*src.IEBitmap(), 1201, 1000);  // 3.6 MB of rows, bottom-up in the file
    IOOf(src)->SaveToFile(Path("a.bmp"), ioBMP);
    TIEViewBase v;
    ASSERT_TRUE(IOOf(v)->LoadFromFile(Path("a.bmp")));
    for (int y = 0; y < 1000; ++y)
        ASSERT_EQ(std::memcmp(v.IEBitmap()->ScanLine(y), src.IEBitmap()->ScanLine(y), 1201 * 3), 0) << y;
}

}  // namespace
