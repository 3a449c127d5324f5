// tessaro-cli mosaic --brush: one stroke through the given points at 100 %, with the window's cell
// size rule (picture width x factor, halves to even). The program's output is compared with the
// brush driven here directly on the same picture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/view_base.h"
#include "io/ie_io.h"

namespace {

std::string Dir() {
    static std::string dir = [] {
        std::string t = testing::TempDir() + "tessaro_brush_XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        return std::string(mkdtemp(buf.data()));
    }();
    return dir;
}

TIEIO* IO(TIEViewBase& v) { return IOOf(v); }

void Fill(TIEViewBase& v, int w, int h) {
    TIEBitmap* b = v.IEBitmap();
    b->Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b->ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x * 5 + y);
            p[1] = static_cast<uint8_t>(y * 7);
            p[2] = static_cast<uint8_t>((x * y) % 251);
        }
    v.NotifyImageChanged();
}

std::vector<uint8_t> Pixels(TIEViewBase& v) {
    TIEBitmap* b = v.IEBitmap();
    if (b->PixelFormat() != ie24RGB) b->ConvertPixelFormat(ie24RGB);
    std::vector<uint8_t> out;
    for (int y = 0; y < b->Height(); ++y) out.insert(out.end(), b->ScanLine(y), b->ScanLine(y) + 3 * b->Width());
    return out;
}

std::vector<uint8_t> LoadPixels(const std::string& path) {
    TIEViewBase v;
    if (!IO(v)->LoadFromFile(path, true)) return {};
    return Pixels(v);
}

int Cli(const std::string& args, std::string* err = nullptr) {
    const std::string errFile = Dir() + "/stderr.txt";
    const std::string cmd = std::string(TESSARO_BINARY_DIR) + "/cli/tessaro-cli mosaic " + args + " >/dev/null 2>" + errFile;
    const int rc = std::system(cmd.c_str());
    if (err) {
        std::ifstream in(errFile);
        err->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The expected picture: the brush set up as the window does and driven through the view.
std::vector<uint8_t> Expected(int w, int h, int size, int cell, const std::vector<std::pair<int, int>>& pts) {
    TIEViewBase v;
    Fill(v, w, h);
    v.SetClientSize(w, h);
    TIERetouchToolInteraction* t = v.RetouchTool();
    t->PixelSize = cell;
    t->SetBrushSize(size);
    v.SetMouseInteractGeneral(MI(miRetouchTool));
    v.MouseDown(mbLeft, ssLeft, pts.front().first, pts.front().second);
    for (size_t i = 1; i < pts.size(); ++i) v.MouseMove(ssLeft, pts[i].first, pts[i].second);
    v.MouseUp(mbLeft, 0, pts.back().first, pts.back().second);
    return Pixels(v);
}

class BrushCli : public ::testing::Test {
protected:
    void SetUp() override {
        in = Dir() + "/in.bmp";
        out = Dir() + "/out.bmp";
        TIEViewBase v;
        Fill(v, 250, 90);
        IO(v)->SaveToFile(in, 0);
        ASSERT_FALSE(IO(v)->Aborting);
        TIEViewBase again;
        Fill(again, 250, 90);
        original = Pixels(again);
        std::remove(out.c_str());
    }
    std::string in, out;
    std::vector<uint8_t> original;
};

TEST_F(BrushCli, StrokeThroughThePointsMatchesTheWindowsBrush) {
    std::string err;
    // 250 x 0.04 = 10 cells.
    ASSERT_EQ(Cli(in + " " + out + " --factor 0.04 --brush 30@20,20:60,40:200,70:240,10", &err), 0) << err;
    const auto got = LoadPixels(out);
    EXPECT_EQ(got, Expected(250, 90, 30, 10, {{20, 20}, {60, 40}, {200, 70}, {240, 10}}));
    EXPECT_NE(got, original);
}

TEST_F(BrushCli, CellSizeRoundsHalvesToEven) {
    // 250 x 0.01 = 2.5 -> 2; 250 x 0.014 = 3.5 -> 4.
    for (auto [factor, cell] : {std::pair<const char*, int>{"0.01", 2}, {"0.014", 4}}) {
        std::string err;
        ASSERT_EQ(Cli(in + " " + out + " --factor " + factor + " --brush 40@50,45:180,45", &err), 0) << err;
        const auto got = LoadPixels(out);
        EXPECT_EQ(got, Expected(250, 90, 40, cell, {{50, 45}, {180, 45}})) << factor;
        EXPECT_NE(got, Expected(250, 90, 40, cell + 1, {{50, 45}, {180, 45}})) << factor;
    }
}

TEST_F(BrushCli, SinglePointIsAClickAndStrokesAddUp) {
    std::string err;
    ASSERT_EQ(Cli(in + " " + out + " --factor 0.04 --brush 20@100,40 --brush 20@150,60:170,60", &err), 0) << err;
    TIEViewBase v;
    Fill(v, 250, 90);
    v.SetClientSize(250, 90);
    TIERetouchToolInteraction* t = v.RetouchTool();
    t->PixelSize = 10;
    t->SetBrushSize(20);
    v.SetMouseInteractGeneral(MI(miRetouchTool));
    v.MouseDown(mbLeft, ssLeft, 100, 40);
    v.MouseUp(mbLeft, 0, 100, 40);
    v.MouseDown(mbLeft, ssLeft, 150, 60);
    v.MouseMove(ssLeft, 170, 60);
    v.MouseUp(mbLeft, 0, 170, 60);
    EXPECT_EQ(LoadPixels(out), Pixels(v));
}

TEST_F(BrushCli, MalformedBrushArgumentsAreRefused) {
    for (const char* bad : {"30", "30@", "@1,2", "x@1,2", "30@1", "30@1,2:", "30@1,2;3,4", "0@1,2", "10000@1,2",
                            "30@1,2:3", "30@99999999999,1"}) {
        std::string err;
        EXPECT_EQ(Cli(in + " " + out + " --brush " + std::string("'") + bad + "'", &err), 2) << bad;
    }
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0);
}

}  // namespace
