// tessaro-cli detect and mosaic --auto on a chat screenshot made at test time: the lines printed
// cover every labelled number and code, and --auto hides exactly the boxes detect prints.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/view_base.h"
#include "io/ie_io.h"
#include "tests/cli/run_cli.h"
#include "tests/detect/labels.h"

namespace {

struct Box {
    std::string kind;
    int x1, y1, x2, y2;
};

class DetectCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tessaro-detect-cli-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        made_ = labels::Make(dir_, TESSARO_SOURCE_DIR);
        if (made_) all_ = labels::Read(dir_);
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        exe_ = std::string(TESSARO_BINARY_DIR) + "/cli/tessaro-cli";
        ASSERT_TRUE(std::filesystem::exists(exe_));
    }
    void NeedPictures() {
        if (!made_) GTEST_SKIP() << "the labelled pictures cannot be made here (python3, ImageMagick, qrencode)";
    }

    CliResult Exec(const std::vector<std::string>& args) { return RunCli(exe_, args, dir_); }

    // Parses detect's lines; every line must have the documented form.
    static std::vector<Box> Parse(const std::string& out) {
        std::vector<Box> boxes;
        std::stringstream s(out);
        std::string l;
        while (std::getline(s, l)) {
            char kind[16] = {}, score[8] = {};
            Box b;
            int end = 0;
            const bool ok = std::sscanf(l.c_str(), "%15[a-z]\t%d,%d,%d,%d\t%7[0-9.]%n", kind, &b.x1, &b.y1, &b.x2, &b.y2,
                                        score, &end) == 6 &&
                            end == static_cast<int>(l.size()) && std::strlen(score) == 4 && score[1] == '.';
            b.kind = kind;
            EXPECT_TRUE(ok && (b.kind == "face" || b.kind == "text" || b.kind == "number" || b.kind == "code"))
                << l;
            EXPECT_TRUE(b.x1 < b.x2 && b.y1 < b.y2) << l;
            if (ok) boxes.push_back(b);
        }
        return boxes;
    }

    static inline std::string dir_;
    static inline bool made_ = false;
    static inline std::vector<labels::Label> all_;
    std::string exe_;
};

TEST_F(DetectCli, PrintsBoxesThatHoldEveryNumberAndCodeAndAutoHidesExactlyThem) {
    NeedPictures();
    const std::string in = dir_ + "/chat.png", out = dir_ + "/chat_hidden.png";
    const CliResult d = Exec({"detect", in, "--find", "numbers,codes"});
    if (d.err.find("不能识别") != std::string::npos || d.err.find("cannot find") != std::string::npos)
        GTEST_SKIP() << "this build has no text or code finder";
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");  // the libraries' own messages stay out of the output
    const std::vector<Box> boxes = Parse(d.out);
    int labelled = 0;
    for (const labels::Label& l : all_) {
        if (l.file != "chat.png" || (l.kind != "number" && l.kind != "code")) continue;
        ++labelled;
        bool inside = false;
        for (const Box& b : boxes)
            inside = inside || (b.kind == l.kind && b.x1 <= l.x1 && b.y1 <= l.y1 && b.x2 >= l.x2 && b.y2 >= l.y2);
        EXPECT_TRUE(inside) << l.kind << " " << l.text;
    }
    EXPECT_EQ(labelled, 6);

    const CliResult m = Exec({"mosaic", in, out, "--auto", "numbers,codes", "--factor", "0.01"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.err, "");
    TIEViewBase a, b;
    ASSERT_TRUE(IOOf(a)->LoadFromFile(in, true));
    ASSERT_TRUE(IOOf(b)->LoadFromFile(out, true));
    TIEBitmap *pa = a.IEBitmap(), *pb = b.IEBitmap();
    ASSERT_EQ(pa->Width(), pb->Width());
    ASSERT_EQ(pa->Height(), pb->Height());
    if (pa->PixelFormat() != ie24RGB) pa->ConvertPixelFormat(ie24RGB);
    if (pb->PixelFormat() != ie24RGB) pb->ConvertPixelFormat(ie24RGB);
    std::vector<int> changed(boxes.size(), 0);
    int64_t changedOutside = 0;
    for (int y = 0; y < pa->Height(); ++y) {
        const uint8_t *ra = pa->ScanLine(y), *rb = pb->ScanLine(y);
        for (int x = 0; x < pa->Width(); ++x) {
            const bool differs = std::memcmp(ra + 3 * x, rb + 3 * x, 3) != 0;
            bool inBox = false;
            for (size_t i = 0; i < boxes.size(); ++i)
                if (x >= boxes[i].x1 && x < boxes[i].x2 && y >= boxes[i].y1 && y < boxes[i].y2) {
                    inBox = true;
                    changed[i] += differs;
                }
            changedOutside += differs && !inBox;
        }
    }
    EXPECT_EQ(changedOutside, 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const int area = (boxes[i].x2 - boxes[i].x1) * (boxes[i].y2 - boxes[i].y1);
        EXPECT_GE(changed[i], area / 10) << "box " << i << " was not hidden";
    }
    // Numbers and codes get the irreversible mosaic without --irreversible: its cells come from
    // fresh random numbers, so a second run differs where the ordinary mosaic would repeat itself.
    const std::string again = dir_ + "/hidden-again.png";
    ASSERT_EQ(Exec({"mosaic", in, again, "--auto", "numbers,codes", "--factor", "0.01"}).status, 0);
    TIEViewBase c;
    ASSERT_TRUE(IOOf(c)->LoadFromFile(again, true));
    if (c.IEBitmap()->PixelFormat() != ie24RGB) c.IEBitmap()->ConvertPixelFormat(ie24RGB);
    int64_t differ = 0;
    for (int y = 0; y < pb->Height(); ++y) differ += std::memcmp(pb->ScanLine(y), c.IEBitmap()->ScanLine(y), 3 * pb->Width()) != 0;
    EXPECT_GT(differ, 0);
}

TEST_F(DetectCli, IrreversibleAutoThenARectangleBesideAFindingDependsOnlyOnPixelsNeitherHides) {
    // The rectangle right under the first finding lies in the ring its cells were filled from:
    // changing what the rectangle hides must not change the file.
    NeedPictures();
    const std::string in = dir_ + "/chat.png";
    const CliResult d = Exec({"detect", in, "--find", "numbers"});
    if (d.err.find("不能识别") != std::string::npos || d.err.find("cannot find") != std::string::npos)
        GTEST_SKIP() << "this build has no text finder";
    ASSERT_EQ(d.status, 0) << d.err;
    const std::vector<Box> boxes = Parse(d.out);
    ASSERT_FALSE(boxes.empty());
    const Box& f = boxes.front();
    const int rx1 = f.x1, ry1 = f.y2, rx2 = f.x2, ry2 = f.y2 + 10;
    const std::string rect = std::to_string(rx1) + "," + std::to_string(ry1) + "," + std::to_string(rx2) + "," +
                             std::to_string(ry2);
    const std::string changed = dir_ + "/chat_changed.png";
    {
        TIEViewBase v;
        ASSERT_TRUE(IOOf(v)->LoadFromFile(in, true));
        TIEBitmap* b = v.IEBitmap();
        if (b->PixelFormat() != ie24RGB) b->ConvertPixelFormat(ie24RGB);
        ASSERT_LE(ry2, b->Height());
        for (int y = ry1; y < ry2; ++y)
            for (int x = rx1; x < rx2; ++x) {
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = static_cast<uint8_t>(x * 13);
                p[1] = static_cast<uint8_t>(255 - p[1]);
                p[2] = static_cast<uint8_t>(y * 7);
            }
        IOOf(v)->SaveToFile(changed, 0);
    }
    const CliResult d2 = Exec({"detect", changed, "--find", "numbers"});
    if (d2.out != d.out) GTEST_SKIP() << "the change under the finding changed what is found";
    const std::string out1 = dir_ + "/auto1.png", out2 = dir_ + "/auto2.png";
    for (const auto& [input, output] : {std::pair{in, out1}, std::pair{changed, out2}}) {
        const CliResult m = Exec({"mosaic", input, output, "--auto", "numbers", "--factor", "0.01", "--irreversible",
                                  "--seed", "5", "--rect", rect});
        ASSERT_EQ(m.status, 0) << m.err;
    }
    std::ifstream f1(out1, std::ios::binary), f2(out2, std::ios::binary);
    const std::string b1((std::istreambuf_iterator<char>(f1)), std::istreambuf_iterator<char>());
    const std::string b2((std::istreambuf_iterator<char>(f2)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(b1.empty());
    EXPECT_TRUE(b1 == b2) << "the pixels under the rectangle showed in the finding's cells";
}

TEST_F(DetectCli, RefusesUnknownKindsAndReportsFilesItCannotOpen) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"detect", "/nonexistent/x.png"}, 1},
        {{"detect", "a.png", "--find", "cars"}, 2},
        {{"detect", "a.png", "--find"}, 2},
        {{"detect"}, 2},
        {{"detect", "a.png", "b.png"}, 2},
        {{"mosaic", "a.png", "b.png", "--auto", "faces,cars"}, 2},
        {{"mosaic", "/nonexistent/x.png", "b.png", "--auto", "faces"}, 1},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(Exec(c.args).status, c.status) << joined;
    }
    const CliResult help = Exec({"detect", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--find"), std::string::npos);
}


// A library that aborts during the search: detect prints what the other kinds found and says which
// kinds failed; mosaic --auto writes nothing rather than a picture with those kinds unhidden.
TEST_F(DetectCli, AFailedSearchIsReportedAndMosaicAutoWritesNothing) {
    NeedPictures();
    const std::string failing = std::string(TESSARO_BINARY_DIR) + "/tests/tessaro-finder-failing";
    if (::access(failing.c_str(), X_OK) != 0) GTEST_SKIP() << "no failing helper in this build";
    const CliLocale env = {{"TESSARO_FINDER", failing}, {"TESSARO_TEST_FINDER_FAILURE", "abort"}};
    const CliResult found = RunCli(exe_, {"detect", dir_ + "/chat.png", "--find", "faces,numbers"}, dir_, env);
    if (found.err.find("cannot find") != std::string::npos) GTEST_SKIP() << "this build lacks a finder";
    EXPECT_EQ(found.status, 4);
    EXPECT_NE(found.err.find("Search failed: faces (the library aborted, signal 6)"), std::string::npos) << found.err;
    int numbers = 0;
    for (const Box& b : Parse(found.out)) numbers += b.kind == "number";
    EXPECT_GE(numbers, 3);

    const std::string out = dir_ + "/not-written.png";
    const CliResult hidden = RunCli(exe_, {"mosaic", dir_ + "/chat.png", out, "--auto", "faces,numbers"}, dir_, env);
    EXPECT_EQ(hidden.status, 4);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_NE(hidden.err.find("Nothing was written"), std::string::npos) << hidden.err;
}

}  // namespace
