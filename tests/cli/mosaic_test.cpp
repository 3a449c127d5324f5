// tessaro-cli mosaic end to end: the program is run on a BMP picture and its output compared
// with a mosaic computed here from first principles (cell size rule, grid at the selection's
// box, full-square means, writes limited to the selected pixels).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/view_base.h"
#include "io/ie_io.h"

namespace {

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Picture {
    int w = 0, h = 0;
    std::vector<Rgb> px;
    Rgb& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
};

using Sel = std::vector<std::vector<bool>>;

std::string TempDir() {
    static std::string dir = [] {
        std::string t = testing::TempDir() + "tessaro_mosaic_XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        return std::string(mkdtemp(buf.data()));
    }();
    return dir;
}

Picture Pattern(int w, int h) {
    Picture p;
    p.w = w;
    p.h = h;
    p.px.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = {(x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (x * y * 3 + 17) % 256};
    return p;
}

void Save(const Picture& p, const std::string& path) {
    TIEViewBase view;
    TIEBitmap* b = view.IEBitmap();
    ASSERT_TRUE(b->Allocate(p.w, p.h, ie24RGB));
    for (int y = 0; y < p.h; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < p.w; ++x) {
            const Rgb& c = p.px[static_cast<size_t>(y) * p.w + x];
            row[3 * x] = static_cast<uint8_t>(c.b);
            row[3 * x + 1] = static_cast<uint8_t>(c.g);
            row[3 * x + 2] = static_cast<uint8_t>(c.r);
        }
    }
    view.NotifyImageChanged();
    IOOf(view)->SaveToFile(path, 0);
    ASSERT_FALSE(IOOf(view)->Aborting);
}

Picture Load(const std::string& path) {
    TIEViewBase view;
    Picture p;
    if (!IOOf(view)->LoadFromFile(path, true)) return p;
    TIEBitmap* b = view.IEBitmap();
    if (b->PixelFormat() != ie24RGB) b->ConvertPixelFormat(ie24RGB);
    p.w = b->Width();
    p.h = b->Height();
    p.px.resize(static_cast<size_t>(p.w) * p.h);
    for (int y = 0; y < p.h; ++y) {
        const uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < p.w; ++x) p.at(x, y) = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    }
    return p;
}

struct CliRun {
    int status;
    std::string err;
};

// Runs tessaro-cli mosaic with its messages in the language of `locale` (LC_ALL).
CliRun Cli(const std::string& args, const std::string& locale = "C") {
    const std::string errFile = TempDir() + "/stderr.txt";
    const std::string cmd = "LC_ALL=" + locale + " " + std::string(TESSARO_BINARY_DIR) + "/cli/tessaro-cli mosaic " + args +
                            " >/dev/null 2>" + errFile;
    const int rc = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, err};
}

// ---- the expected result, computed independently ----

int CellSize(double factor, int w, int h) {
    const long double v = static_cast<long double>(factor) * ((w + h) / 2.0L);
    const long double fl = std::floor(v);
    return static_cast<int>(fl) + (v > fl ? 1 : 0);
}

// Selection of a polygon with integer vertices: an edge covers rows ya..yb-1 and meets row y at
// xa + (y - ya) * dx / dy rounded to nearest (halves towards xa); spans run from one crossing
// to just before the next (even-odd).
Sel PolygonSelection(const std::vector<std::pair<int, int>>& v, int w, int h, int& bx1, int& by1, int& bx2,
                     int& by2) {
    Sel s(h, std::vector<bool>(w, false));
    bx1 = by1 = 1 << 30;
    bx2 = by2 = -1;
    for (auto [x, y] : v) {
        bx1 = std::min(bx1, x);
        by1 = std::min(by1, y);
        bx2 = std::max(bx2, x - 1);
        by2 = std::max(by2, y - 1);
    }
    bx1 = std::max(bx1, 0);
    by1 = std::max(by1, 0);
    bx2 = std::min(bx2, w - 1);
    by2 = std::min(by2, h - 1);
    const size_t n = v.size();
    for (int y = 0; y < h; ++y) {
        std::vector<int> xs;
        for (size_t i = 0; i < n; ++i) {
            auto [x0, y0] = v[i];
            auto [x1, y1] = v[(i + 1) % n];
            if (y0 == y1) continue;
            if (y0 > y1) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            if (y < y0 || y >= y1) continue;
            const long num = static_cast<long>(y - y0) * (x1 - x0), den = y1 - y0;
            // Nearest integer to x0 + num / den, exact halves towards x0.
            long q = num / den, r = num % den;  // truncates towards zero
            if (2 * std::labs(r) > den) q += (num > 0 ? 1 : -1);
            xs.push_back(static_cast<int>(x0 + q));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2)
            for (int x = std::max(xs[k], 0); x < std::min(xs[k + 1], w); ++x) s[y][x] = true;
    }
    return s;
}

void Mosaic(Picture& p, const Sel& sel, int bs, int x1, int y1, int x2, int y2) {
    const int R = std::min(x2, p.w) - 1, B = std::min(y2, p.h) - 1;
    const int C = (R - x1 + 1 + bs - 1) / bs, N = (B - y1 + 1 + bs - 1) / bs;
    std::vector<long> sr(C * N), sg(C * N), sb(C * N), cnt(C * N);
    for (int y = y1; y <= std::min(y1 + bs * N - 1, p.h - 1); ++y)
        for (int x = x1; x <= std::min(x1 + bs * C - 1, p.w - 1); ++x) {
            const int c = ((y - y1) / bs) * C + (x - x1) / bs;
            sr[c] += p.at(x, y).r;
            sg[c] += p.at(x, y).g;
            sb[c] += p.at(x, y).b;
            ++cnt[c];
        }
    for (int y = y1; y <= B; ++y)
        for (int x = x1; x <= R; ++x) {
            if (!sel[y][x]) continue;
            const int c = ((y - y1) / bs) * C + (x - x1) / bs;
            p.at(x, y) = {static_cast<int>(sr[c] / cnt[c]), static_cast<int>(sg[c] / cnt[c]),
                          static_cast<int>(sb[c] / cnt[c])};
        }
}

void MosaicPolygon(Picture& p, double factor, const std::vector<std::pair<int, int>>& v) {
    int x1, y1, x2, y2;
    const Sel s = PolygonSelection(v, p.w, p.h, x1, y1, x2, y2);
    Mosaic(p, s, CellSize(factor, p.w, p.h), x1, y1, x2 + 1, y2 + 1);
}

// The ellipse tool's vertices, from its definition.
std::vector<std::pair<int, int>> EllipseTool(int cx, int cy, int rx, int ry, int w, int h) {
    const double pi = 3.14159265358979323846;
    const int n = std::max(50, static_cast<int>(std::trunc(2 * pi * std::min(rx, ry))));
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < n; ++i) {
        const double t = i * 2 * pi / n;
        const int x = static_cast<int>(std::nearbyint(cx + rx * std::cos(t)));
        const int y = static_cast<int>(std::nearbyint(cy + ry * std::sin(t)));
        v.push_back({std::clamp(x, 0, w), std::clamp(y, 0, h)});
    }
    return v;
}

int CountDiff(const Picture& a, const Picture& b) {
    if (a.w != b.w || a.h != b.h) return -1;
    int n = 0;
    for (size_t i = 0; i < a.px.size(); ++i) n += a.px[i] == b.px[i] ? 0 : 1;
    return n;
}

class MosaicCli : public testing::Test {
protected:
    void SetUp() override {
        in = TempDir() + "/in.bmp";
        out = TempDir() + "/out.bmp";
        src = Pattern(64, 48);
        Save(src, in);
        std::remove(out.c_str());
    }
    std::string in, out;
    Picture src;
};

TEST_F(MosaicCli, RectanglesInOrderWithTheFactor) {
    const CliRun r = Cli(in + " " + out + " --rect 13,7,45,30 --factor 0.1 --rect 40,20,70,60");
    ASSERT_EQ(r.status, 0) << r.err;
    Picture want = src;
    MosaicPolygon(want, 0.1, {{13, 7}, {45, 7}, {45, 30}, {13, 30}});
    MosaicPolygon(want, 0.1, {{40, 20}, {64, 20}, {64, 48}, {40, 48}});  // clamped to the picture
    const Picture got = Load(out);
    EXPECT_EQ(CountDiff(got, want), 0);
    EXPECT_GT(CountDiff(got, src), 500);
    // The first cell starts at the rectangle's corner: (13..18, 7..12) is one flat cell.
    for (int y = 7; y < 13; ++y)
        for (int x = 13; x < 19; ++x) EXPECT_EQ(got.px[y * 64 + x], got.px[7 * 64 + 13]);
    EXPECT_NE(got.px[7 * 64 + 19], got.px[7 * 64 + 13]);
}

TEST_F(MosaicCli, EllipseAndLassoWithTheDefaultFactor) {
    // Default factor 0.01 on 64 x 48: ceil(0.56) = 1 would change nothing; use a bigger picture.
    src = Pattern(400, 300);
    Save(src, in);
    const CliRun r = Cli(in + " " + out + " --ellipse 200,150,90,40 --lasso 10,10:120,20:60,140:130,140:20,30");
    ASSERT_EQ(r.status, 0) << r.err;
    Picture want = src;
    ASSERT_EQ(CellSize(0.01, 400, 300), 4);
    MosaicPolygon(want, 0.01, EllipseTool(200, 150, 90, 40, 400, 300));
    MosaicPolygon(want, 0.01, {{10, 10}, {120, 20}, {60, 140}, {130, 140}, {20, 30}});
    const Picture got = Load(out);
    EXPECT_EQ(CountDiff(got, want), 0);
    EXPECT_GT(CountDiff(got, src), 5000);
    EXPECT_EQ(got.px[150 * 400 + 295], src.px[150 * 400 + 295]);  // just outside the ellipse
}

TEST_F(MosaicCli, ShapeThatSelectsNothingIsSkippedWithAWarning) {
    const CliRun r = Cli(in + " " + out + " --factor 0.1 --rect 5,5,5,20 --lasso 1,1:30,30 --rect 0,0,12,12");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--rect 5,5,5,20"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--lasso 1,1:30,30"), std::string::npos) << r.err;
    Picture want = src;
    MosaicPolygon(want, 0.1, {{0, 0}, {12, 0}, {12, 12}, {0, 12}});
    EXPECT_EQ(CountDiff(Load(out), want), 0);
}

TEST_F(MosaicCli, ExitCodesAsForConvert) {
    EXPECT_EQ(Cli(TempDir() + "/missing.bmp " + out + " --rect 0,0,5,5").status, 1);
    EXPECT_EQ(Cli(in + " " + out).status, 2);  // no shape
    for (const char* bad : {"--rect 1,2,3", "--rect a,b,c,d", "--ellipse 5,5,-3,4", "--lasso 1,2:3", "--factor x",
                            "--frame -1", "--bogus 1", "--rect"})
        EXPECT_EQ(Cli(in + " " + out + " --rect 0,0,5,5 " + bad).status, 2) << bad;
    EXPECT_EQ(Cli(in + " /nonexistent-dir/x/out.bmp --rect 0,0,5,5").status, 3);
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0);  // nothing was written by the failed runs
    EXPECT_EQ(Cli("--help").status, 0);
}

TEST_F(MosaicCli, NonPositiveFactorIsRefusedAndNothingIsWritten) {
    for (const char* f : {"0", "-1", "-0"}) {
        const CliRun r = Cli(in + " " + out + " --factor " + f + " --rect 0,0,40,40");
        EXPECT_EQ(r.status, 2) << f;
        EXPECT_NE(r.err.find("--factor"), std::string::npos) << r.err;
        struct stat st;
        EXPECT_NE(stat(out.c_str(), &st), 0) << f;
    }
}

TEST_F(MosaicCli, CellsAreNeverOnePixelAndSmallCellsAreNamed) {
    // (picture, factor) -> the cell the region is made with, and whether the warning names it.
    struct Case {
        int w, h;
        const char* factor;
        int cell;
        bool warned;
    } cases[] = {
        {99, 99, "0.01", 2, true},      // ceil(0.99) = 1 would copy every pixel onto itself
        {100, 100, "0.01", 2, true},    // the first size with 2-pixel cells
        {64, 48, "0.0001", 2, true},    // a tiny factor
        {300, 200, "0.01", 3, true},
        {400, 300, "0.01", 4, false},  // from 4 pixels on nothing is said
        {64, 48, "0.1", 6, false},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.factor;
        const Picture pic = Pattern(c.w, c.h);
        Save(pic, in);
        const CliRun r = Cli(in + " " + out + " --factor " + c.factor + " --rect 3,3,40,30");
        ASSERT_EQ(r.status, 0) << label << r.err;
        ASSERT_EQ(std::max(2, CellSize(std::atof(c.factor), c.w, c.h)), c.cell) << label;
        Sel all(c.h, std::vector<bool>(c.w, true));
        Picture byCell = pic;
        Mosaic(byCell, all, c.cell, 3, 3, 40, 30);
        const Picture got = Load(out);
        EXPECT_EQ(CountDiff(got, byCell), 0) << label;
        EXPECT_GT(CountDiff(got, pic), 37 * 27 / 2) << label;
        const std::string named = "(" + std::to_string(c.cell) + " pixels)";
        EXPECT_EQ(r.err.find(named) != std::string::npos, c.warned) << label << ": " << r.err;
        EXPECT_EQ(r.err.find("Warning") != std::string::npos, c.warned) << label << ": " << r.err;
    }
    // A brush whose cell (width x factor, rounded) would be 1 pixel: 2, and said so in Chinese too.
    Save(Pattern(99, 99), in);
    const CliRun zh = Cli(in + " " + out + " --brush 20@20,20:70,60", "zh_CN.UTF-8");
    ASSERT_EQ(zh.status, 0) << zh.err;
    EXPECT_NE(zh.err.find("警告：格子较小（2 像素），内容可能仍可辨认"), std::string::npos) << zh.err;
    EXPECT_GT(CountDiff(Load(out), Pattern(99, 99)), 500);
}

TEST_F(MosaicCli, ShapesWhollyOutsideThePictureAreSkippedWithAWarning) {
    // The tools clamp a drag to the picture's edge; from the command line that would hide an edge
    // strip nobody asked for.
    for (const char* shape : {"--rect 64,0,90,20", "--rect 100,100,200,200", "--rect -30,-30,0,0", "--ellipse 200,20,10,10",
                              "--lasso 70,5:90,5:90,40"}) {
        const CliRun r = Cli(in + " " + out + " --factor 0.1 " + shape);
        EXPECT_EQ(r.status, 0) << shape;
        EXPECT_NE(r.err.find("selects no pixel"), std::string::npos) << shape << ": " << r.err;
        EXPECT_EQ(CountDiff(Load(out), src), 0) << shape;
    }
}

std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// In a pipe, as with screenshot and clipboard tools: "-" reads standard input and writes standard
// output, in the format --format names or else the input's.
TEST_F(MosaicCli, StandardInputAndOutputInAPipe) {
    const std::string cli = std::string(TESSARO_BINARY_DIR) + "/cli/tessaro-cli mosaic ";
    const std::string piped = TempDir() + "/piped.out";
    Picture want = src;
    MosaicPolygon(want, 0.1, {{13, 7}, {45, 7}, {45, 30}, {13, 30}});
    const struct {
        std::string command;
        std::string result;    // the file to read back
        std::string signature; // its first bytes
    } cases[] = {
        {"cat " + in + " | " + cli + "- " + out + " --factor 0.1 --rect 13,7,45,30", out, "BM"},
        {cli + in + " - --factor 0.1 --rect 13,7,45,30 | cat > " + piped, piped, "BM"},
        {"cat " + in + " | " + cli + "- - --format png --factor 0.1 --rect 13,7,45,30 | cat > " + piped, piped,
         "\x89PNG"},
        {cli + in + " - --format .jpg --factor 0.1 --rect 13,7,45,30 | cat > " + piped, piped, "\xFF\xD8\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::remove(out.c_str());
        std::remove(piped.c_str());
        const int rc = std::system(("bash -c 'set -o pipefail; " + c.command + "'").c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
        const std::string bytes = Bytes(c.result);
        ASSERT_EQ(bytes.compare(0, c.signature.size(), c.signature), 0);
        const Picture got = Load(c.result);
        ASSERT_EQ(got.w, 64);
        // JPEG is lossy: only the lossless formats must match the mosaic pixel for pixel.
        if (c.signature != "\xFF\xD8\xFF") {
            EXPECT_EQ(CountDiff(got, want), 0);
        }
    }
    // Nothing on standard input, an unknown format: the usual exit codes, nothing written.
    std::remove(out.c_str());
    EXPECT_EQ(std::system(("true | " + cli + "- " + out + " --rect 0,0,5,5 2>/dev/null").c_str()) >> 8, 1);
    EXPECT_EQ(Cli("- " + out + " --format xyz --rect 0,0,5,5 </dev/null").status, 2);
    EXPECT_EQ(Cli(in + " - --format xyz --rect 0,0,5,5").status, 2);
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0);
}

TEST_F(MosaicCli, IrreversibleWithASeedGivesTheSameBytesForEveryShape) {
    // A second input that differs from the first only in the square 17..22 x 15..20, which lies
    // inside what every shape below hides.
    Picture other = src;
    for (int y = 15; y < 21; ++y)
        for (int x = 17; x < 23; ++x) other.at(x, y) = {255 - src.at(x, y).r, 0, (x * y) % 256};
    const std::string in2 = TempDir() + "/in2.bmp";
    Save(other, in2);
    struct Case {
        std::string shape;
        int x1, y1, x2, y2;  // nothing outside this box may change
    };
    const Case cases[] = {{"--rect 10,8,30,28", 10, 8, 30, 28},
                          {"--ellipse 20,18,9,9", 10, 8, 31, 29},
                          {"--lasso 10,8:29,10:20,27", 10, 8, 30, 28},
                          {"--brush 12@14,14:24,14:24,20:14,20", 0, 0, 40, 36}};
    for (const Case& c : cases) {
        auto run = [&](const std::string& input, const std::string& extra) {
            std::remove(out.c_str());
            const CliRun r = Cli(input + " " + out + " --factor 0.1 --irreversible " + extra + " " + c.shape);
            EXPECT_EQ(r.status, 0) << c.shape << r.err;
            return Bytes(out);
        };
        const std::string a = run(in, "--seed 42");
        EXPECT_TRUE(run(in, "--seed 42") == a) << c.shape;
        EXPECT_TRUE(run(in2, "--seed 42") == a) << c.shape << ": the hidden pixels showed through";
        EXPECT_FALSE(run(in, "--seed 43") == a) << c.shape;
        EXPECT_FALSE(run(in, "") == run(in, "")) << c.shape << ": runs without a seed must differ";
        Picture result = Load(out);
        int changedOutside = 0;
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x)
                if ((x < c.x1 || x >= c.x2 || y < c.y1 || y >= c.y2) && !(result.at(x, y) == src.at(x, y)))
                    ++changedOutside;
        EXPECT_EQ(changedOutside, 0) << c.shape;
        EXPECT_GT(CountDiff(result, src), 0) << c.shape;
    }
    for (const char* bad : {"--irreversible --seed -1", "--irreversible --seed x", "--irreversible --seed",
                            "--seed 5", "--irreversible --seed 18446744073709551616"})
        EXPECT_EQ(Cli(in + " " + out + " --rect 0,0,5,5 " + std::string(bad)).status, 2) << bad;
    EXPECT_EQ(Cli(in + " " + out + " --rect 0,0,5,5 --irreversible --seed 18446744073709551615").status, 0);
}

struct Box {
    int x1, y1, x2, y2;
};

TEST_F(MosaicCli, IrreversibleAreasOfOneCommandDependOnlyOnPixelsNoneOfThemHides) {
    // Each case's second input differs from the first only inside `changed`, which lies inside
    // the union of the shapes; the later shapes lie in the ring the earlier ones were filled from.
    struct Case {
        std::string shapes;
        std::vector<Box> changed;
    };
    const Case cases[] = {
        {"--rect 10,8,30,18 --rect 10,18,30,28", {{10, 8, 30, 28}}},
        {"--rect 6,6,22,20 --rect 18,14,34,30 --rect 34,10,50,26", {{6, 6, 22, 20}, {18, 14, 34, 30}, {34, 10, 50, 26}}},
        {"--brush 8@8,20:40,20 --brush 8@24,4:24,36", {{8, 18, 40, 23}, {22, 4, 27, 36}}},
        {"--brush 8@8,20:24,20 --brush 8@24,20:44,20", {{8, 18, 44, 23}}},
        {"--rect 8,8,22,30 --ellipse 32,19,8,9", {{8, 8, 22, 30}, {28, 15, 37, 24}}},
        {"--rect 10,8,30,20 --brush 8@12,24:28,24", {{10, 8, 30, 20}, {12, 22, 28, 27}}},
    };
    for (const Case& c : cases) {
        Picture other = src;
        for (const Box& b : c.changed)
            for (int y = b.y1; y < b.y2; ++y)
                for (int x = b.x1; x < b.x2; ++x) other.at(x, y) = {255 - src.at(x, y).r, (x * 7) % 256, 255};
        const std::string in2 = TempDir() + "/in2.bmp";
        Save(other, in2);
        auto run = [&](const std::string& input) {
            std::remove(out.c_str());
            const CliRun r = Cli(input + " " + out + " --factor 0.1 --irreversible --seed 7 " + c.shapes);
            EXPECT_EQ(r.status, 0) << c.shapes << r.err;
            return Bytes(out);
        };
        const std::string a = run(in);
        EXPECT_GT(CountDiff(Load(out), src), 0) << c.shapes;
        EXPECT_TRUE(run(in2) == a) << c.shapes << ": the pixels a later shape hides showed in an earlier one";
    }
    // Areas far apart do not touch each other: the first keeps the cells it has alone.
    std::remove(out.c_str());
    ASSERT_EQ(Cli(in + " " + out + " --factor 0.1 --irreversible --seed 7 --rect 2,2,12,12").status, 0);
    Picture alone = Load(out);
    ASSERT_EQ(Cli(in + " " + out + " --factor 0.1 --irreversible --seed 7 --rect 2,2,12,12 --rect 44,30,60,44").status, 0);
    Picture both = Load(out);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_TRUE(both.at(x, y) == alone.at(x, y)) << x << "," << y;
}

TEST_F(MosaicCli, LassoWithVerticesOutsideThePictureIsClippedNotMoved) {
    // Moving (-20,-10) onto the corner would give the triangle (0,0), (40,10), (10,40) and leave
    // the drawn shape's strip along the top and left edges bare.
    const CliRun r = Cli(in + " " + out + " --factor 0.1 --lasso -20,-10:40,10:10,60:-30,50");
    ASSERT_EQ(r.status, 0) << r.err;
    Picture want = src;
    MosaicPolygon(want, 0.1, {{-20, -10}, {40, 10}, {10, 60}, {-30, 50}});
    const Picture got = Load(out);
    EXPECT_EQ(CountDiff(got, want), 0);
    Picture moved = src;
    MosaicPolygon(moved, 0.1, {{0, 0}, {40, 10}, {10, 48}, {0, 48}});
    EXPECT_GT(CountDiff(got, moved), 0);
}

TEST_F(MosaicCli, BrushOnABlackAndWhitePictureKeepsItsBlack) {
    // All black, and all black but one white pixel; the brush alone and with a rectangle.
    for (const bool oneWhite : {false, true})
        for (const std::string shapes : {"--brush 10@10,10:30,20", "--brush 10@10,10:30,20 --rect 40,30,60,44"}) {
            const std::string pbm = TempDir() + "/black.pbm";
            {
                std::ofstream f(pbm, std::ios::binary);
                f << "P4\n64 48\n";
                for (int y = 0; y < 48; ++y)
                    for (int b = 0; b < 8; ++b) f.put(static_cast<char>(oneWhite && y == 40 && b == 0 ? 0x7F : 0xFF));
            }
            std::remove(out.c_str());
            const CliRun r = Cli(pbm + " " + out + " --factor 0.1 " + shapes);
            ASSERT_EQ(r.status, 0) << r.err;
            Picture got = Load(out);
            ASSERT_EQ(got.w, 64);
            int white = 0;
            for (const Rgb& c : got.px) white += c.r != 0 || c.g != 0 || c.b != 0;
            EXPECT_EQ(white, oneWhite ? 1 : 0) << shapes;
            if (oneWhite) EXPECT_EQ(got.at(0, 40).r, 255) << shapes;
        }
}

TEST_F(MosaicCli, TransparencyInsideTheHiddenAreaDoesNotShowInTheFile) {
    // The same picture opaque, and with transparent pixels only inside the rectangle: the files
    // must be the same bytes, with no alpha channel (an opaque picture is saved without one).
    auto savePng = [&](const std::string& path, bool holes) {
        TIEViewBase view;
        TIEBitmap* b = view.IEBitmap();
        ASSERT_TRUE(b->Allocate(src.w, src.h, ie24RGB));
        TIEBitmap* a = b->AlphaChannel();
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x) {
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = static_cast<uint8_t>(src.at(x, y).b);
                p[1] = static_cast<uint8_t>(src.at(x, y).g);
                p[2] = static_cast<uint8_t>(src.at(x, y).r);
                // Holes along the stroke's line (12,12)-(30,24), well inside its coverage.
                const bool hole = x >= 14 && x < 28 && std::abs(3 * y - (36 + 2 * (x - 12))) <= 6 && (x + y) % 3;
                a->ScanLine(y)[x] = holes && hole ? 0 : 255;
            }
        view.NotifyImageChanged();
        IOOf(view)->SaveToFile(path, 0);
        ASSERT_FALSE(IOOf(view)->Aborting);
    };
    const std::string opaque = TempDir() + "/opaque.png", holes = TempDir() + "/holes.png";
    savePng(opaque, false);
    savePng(holes, true);
    for (const char* ext : {"png", "gif", "tif"}) {
        for (const char* shape : {"--rect 10,8,30,28", "--brush 14@12,12:30,24"}) {
            const std::string o1 = TempDir() + "/o1." + ext, o2 = TempDir() + "/o2." + ext;
            const std::string args = std::string(" --factor 0.1 --irreversible --seed 3 ") + shape;
            ASSERT_EQ(Cli(opaque + " " + o1 + args).status, 0);
            ASSERT_EQ(Cli(holes + " " + o2 + args).status, 0);
            EXPECT_TRUE(Bytes(o1) == Bytes(o2)) << ext << " " << shape;
            TIEViewBase back;
            ASSERT_TRUE(IOOf(back)->LoadFromFile(o2, true));
            EXPECT_FALSE(back.IEBitmap()->HasAlphaChannel()) << ext << " " << shape;
        }
    }
}

}  // namespace

namespace {

// Decoded pixels of a file, through the program's reader.
std::vector<uint8_t> Decoded(const std::string& path, int& w, int& h) {
    TIEViewBase view;
    if (!TIEIO::Of(view)->LoadFromFile(path)) return {};
    TIEBitmap* b = view.IEBitmap();
    w = b->Width();
    h = b->Height();
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y) px.insert(px.end(), b->ScanLine(y), b->ScanLine(y) + 3 * w);
    return px;
}

TEST(MosaicCliJpeg, KeepJpegBlocksLeavesEverythingOutsideTheTouchedMcusAsItWas) {
    const std::string in = TempDir() + "/keep_in.jpg", kept = TempDir() + "/keep_out.jpg",
                      plain = TempDir() + "/plain_out.jpg", bmp = TempDir() + "/keep_out.bmp";
    {
        TIEViewBase view;
        TIEBitmap* b = view.IEBitmap();
        ASSERT_TRUE(b->Allocate(96, 64, ie24RGB));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = static_cast<uint8_t>(x * 9 ^ y * 3), p[1] = static_cast<uint8_t>(y * 4), p[2] = static_cast<uint8_t>(x * 2 + y);
            }
        TIEIO::Of(view)->SaveToFile(in);  // 4:2:0, MCUs of 16 x 16
    }
    CliRun r = Cli(in + " " + kept + " --keep-jpeg-blocks --rect 20,20,40,36 --factor 0.05");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = Cli(in + " " + plain + " --rect 20,20,40,36 --factor 0.05");
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    const std::vector<uint8_t> a = Decoded(in, w, h), k = Decoded(kept, w, h), p = Decoded(plain, w, h);
    ASSERT_EQ(a.size(), 96u * 64 * 3);
    ASSERT_EQ(k.size(), a.size());
    ASSERT_EQ(p.size(), a.size());
    int keptOutside = 0, plainOutside = 0, inside = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const size_t i = (static_cast<size_t>(y) * 96 + x) * 3;
            // Touched MCUs: columns 16..47, rows 16..47; one more pixel where smooth chroma
            // upsampling blends across the MCU border.
            const bool near = x >= 15 && x < 49 && y >= 15 && y < 49;
            const bool same = std::equal(a.begin() + i, a.begin() + i + 3, k.begin() + i);
            if (!near && !same) ++keptOutside;
            if (!near && !std::equal(a.begin() + i, a.begin() + i + 3, p.begin() + i)) ++plainOutside;
            if (x >= 20 && x < 40 && y >= 20 && y < 36 && !same) ++inside;
        }
    EXPECT_EQ(keptOutside, 0);
    EXPECT_GT(plainOutside, 1000) << "a normal save re-encodes everything";
    EXPECT_GT(inside, 100) << "the mosaic is not in the file";

    // Not a JPEG output: the normal save, and a note saying why.
    r = Cli(in + " " + bmp + " --keep-jpeg-blocks --rect 20,20,40,36");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Note: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the output is not a JPEG file."), std::string::npos) << r.err;
    r = Cli(in + " " + bmp + " --keep-jpeg-blocks --rect 20,20,40,36", "zh_CN.UTF-8");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("提示"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("输出不是 JPEG 文件。"), std::string::npos) << r.err;

    // A file whose luma quantisation table is written in 16 bits with a value of 8192 (it
    // decodes normally; libjpeg's 8-bit encoder has no divisor for it): the normal save, and the
    // note names the table.
    std::vector<uint8_t> j;
    {
        std::ifstream f(in, std::ios::binary);
        j.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    bool rewritten = false;
    for (size_t i = 2; i + 4 < j.size() && j[i] == 0xFF && j[i + 1] != 0xDA; i += 2 + (size_t(j[i + 2]) << 8 | j[i + 3])) {
        if (j[i + 1] != 0xDB || j[i + 2] != 0 || j[i + 3] != 67 || j[i + 4] != 0) continue;
        std::vector<uint8_t> seg = {0xFF, 0xDB, 0, 131, 0x10};
        for (int k = 0; k < 64; ++k) {
            const int v = k == 63 ? 8192 : j[i + 5 + static_cast<size_t>(k)];
            seg.push_back(static_cast<uint8_t>(v >> 8));
            seg.push_back(static_cast<uint8_t>(v));
        }
        j.erase(j.begin() + static_cast<ptrdiff_t>(i), j.begin() + static_cast<ptrdiff_t>(i + 69));
        j.insert(j.begin() + static_cast<ptrdiff_t>(i), seg.begin(), seg.end());
        rewritten = true;
        break;
    }
    ASSERT_TRUE(rewritten);
    const std::string wide = TempDir() + "/keep_wide_table.jpg";
    std::ofstream(wide, std::ios::binary).write(reinterpret_cast<const char*>(j.data()), static_cast<std::streamsize>(j.size()));
    r = Cli(wide + " " + kept + " --keep-jpeg-blocks --rect 20,20,40,36");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Note: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quantisation tables"), std::string::npos) << r.err;
    EXPECT_EQ(Decoded(kept, w, h).size(), a.size());
}

// The block-keeping save into a file decodes only what the regions reach; into standard output
// it decodes the whole picture. Both write the same bytes and say the same, for regions anywhere,
// several far apart, irreversible ones, turned pictures and files whose blocks are not kept.
TEST(MosaicCliJpeg, KeepJpegBlocksIntoAFileWritesWhatTheWholeDecodeWrites) {
    std::vector<uint8_t> plain;
    {
        TIEViewBase view;
        TIEBitmap* b = view.IEBitmap();
        ASSERT_TRUE(b->Allocate(413, 301, ie24RGB));
        for (int y = 0; y < 301; ++y)
            for (int x = 0; x < 413; ++x) {
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = static_cast<uint8_t>((x * 7) ^ (y * 5)), p[1] = static_cast<uint8_t>(x + 2 * y), p[2] = static_cast<uint8_t>((x / 9 + y / 11) * 40);
            }
        TIEIO::Of(view)->Params().JpegQuality = 90;
        ASSERT_TRUE(TIEIO::Of(view)->SaveToBuffer(plain, ioJPEG));
    }
    // The same with an EXIF orientation of 6 (shown turned a quarter to the right).
    std::vector<uint8_t> turned = plain;
    const std::vector<uint8_t> exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                       0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    turned.insert(turned.begin() + 2, exif.begin(), exif.end());
    // And one whose blocks are never kept (a 16-bit quantisation table).
    std::vector<uint8_t> wide = plain;
    for (size_t i = 2; i + 4 < wide.size() && wide[i] == 0xFF && wide[i + 1] != 0xDA; i += 2 + (size_t(wide[i + 2]) << 8 | wide[i + 3])) {
        if (wide[i + 1] != 0xDB || wide[i + 2] != 0 || wide[i + 3] != 67) continue;
        std::vector<uint8_t> seg = {0xFF, 0xDB, 0, 131, static_cast<uint8_t>(0x10 | (wide[i + 4] & 15))};
        for (int k = 0; k < 64; ++k) {
            const int v = k == 63 ? 8192 : wide[i + 5 + static_cast<size_t>(k)];
            seg.push_back(static_cast<uint8_t>(v >> 8));
            seg.push_back(static_cast<uint8_t>(v));
        }
        wide.erase(wide.begin() + static_cast<ptrdiff_t>(i), wide.begin() + static_cast<ptrdiff_t>(i + 69));
        wide.insert(wide.begin() + static_cast<ptrdiff_t>(i), seg.begin(), seg.end());
        break;
    }
    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
    } files[] = {{"plain", plain}, {"turned", turned}, {"wide", wide}};
    const char* const regions[] = {
        "--rect 100,80,160,120",
        "--rect 0,0,30,20 --factor 0.03",
        "--rect 380,270,413,301",
        "--rect 20,250,60,290 --ellipse 360,40,30,25",  // far apart: the part covers both
        "--lasso 200,10:260,60:210,140 --rect 230,50,300,90 --irreversible --seed 11",
        "--rect 0,0,413,301",  // all of it
        "--rect 600,600,700,700 --rect 10,10,12,12 --factor 0.002",
    };
    const std::string cli = std::string(TESSARO_BINARY_DIR) + "/cli/tessaro-cli mosaic ";
    auto read = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    int kept = 0;
    for (const auto& file : files) {
        const std::string in = TempDir() + "/part_" + file.name + ".jpg";
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        for (const char* region : regions) {
            SCOPED_TRACE(std::string(file.name) + " " + region);
            const std::string toFile = TempDir() + "/part_file.jpg", toPipe = TempDir() + "/part_pipe.jpg";
            const std::string errFile = TempDir() + "/part_file.txt", errPipe = TempDir() + "/part_pipe.txt";
            std::remove(toFile.c_str());
            const int a = std::system((cli + in + " " + toFile + " --keep-jpeg-blocks " + region + " 2>" + errFile).c_str());
            const int b = std::system((cli + in + " - --keep-jpeg-blocks " + region + " >" + toPipe + " 2>" + errPipe).c_str());
            EXPECT_EQ(a, 0);
            EXPECT_EQ(b, 0);
            const std::string got = read(toFile);
            EXPECT_FALSE(got.empty());
            EXPECT_TRUE(got == read(toPipe)) << "the file differs from the one of the whole decode";
            EXPECT_EQ(read(errFile), read(errPipe));
            kept += read(errFile).find("Note: ") == std::string::npos;
        }
    }
    EXPECT_EQ(kept, 14) << "the blocks of the plain and the turned file were not kept";
}

}  // namespace
