// Raw pixel maps read straight into the picture, also from a file larger than the steps in which
// the reader gives the mapped file's pages back, and with the last row cut short.
#include <gtest/gtest.h>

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

}  // namespace
