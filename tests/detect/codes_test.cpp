// The code finder on pictures of make_codes.py's set, each one a case that one of its reads is
// there for (a copy at twice the size, the other binarizer, a shrunk copy, tiles of the full
// picture, the bull's-eyes, DataBar); the same proposals for any number of threads; progress;
// bad pictures. Skipped where the build has no code finder or the pictures cannot be made
// (python3, ImageMagick, zint, qrencode).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "core/view_base.h"
#include "detect/detect.h"
#include "io/ie_io.h"
#include "detect/finders.h"
#include "tests/detect/detect_threads.h"
#include "tests/detect/labels.h"

#ifdef TESSARO_HAVE_CODES
#include "detect/code_finder.h"

namespace {

// The code finder's proposals on `picture` with `workers` workers (0: one per processor).
std::vector<TFinding> findCodes(const TGreyPicture& picture, int workers, const TFindProgress& progress = {}) {
    const TDetectThreads threads(workers);
    return MakeCodeFinder()->Find(picture, FindBit(TFindKind::Code), progress);
}

// The pictures of the set the tests use, what they show, and the families of the codes in them
// that must be found (all of them are read by the finder; the others in the pictures are not).
struct Picture {
    std::string why;
    std::vector<std::string> families;
};
const std::map<std::string, Picture> kPictures = {
    {"small_upca_0.png", {"a UPC-A code of 1.5-pixel modules in a 200 x 150 picture: read at twice the size", {"upca"}}},
    {"small_datamatrix_2.jpg", {"a Data Matrix of 2.5-pixel modules, turned, JPEG: read at twice the size", {"datamatrix"}}},
    {"small_codabar_0.png", {"a Codabar code of 1.5-pixel modules: read at twice the size", {"codabar"}}},
    {"small_microqr_0.png", {"a Micro QR code: read with the global-histogram binarizer", {"microqr"}}},
    {"photo_upca_4.png", {"a flat UPC-A code of 5-pixel modules: read from a shrunk copy", {"upca"}}},
    {"photo_databar_4.png", {"a DataBar code of 5-pixel modules: read from a shrunk copy", {"databar"}}},
    {"big_small_1.jpg", {"a 12 MP photo with small codes: read from tiles of the full picture", {"upce", "itf", "code128"}}},
    {"photo_aztec_0.png", {"an Aztec code away from the middle: read around its bull's-eye", {"aztec"}}},
    {"small_databar_0.png", {"DataBar: read without zxing-cpp's failing comparison", {"databar"}}},
    {"several_05.jpg", {"codes of different families in one photo", {"upca", "upce"}}},
    {"nocode_1.jpg", {"a photo without a code", {}}},
    {"nocode_0.jpg", {"fur whose rows decode as a bar code, once: no code", {}}},
};

class CodePictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The backgrounds are the shared corpus's photos; without them the set is another one.
        corpus_ = access(TESSARO_CORPUS_DIR, R_OK) == 0;
        if (!corpus_) return;
        dir_ = new std::string("/tmp/tessaro_codes_test_" + std::to_string(getpid()));
        std::string names;
        for (const auto& [name, picture] : kPictures) names += (names.empty() ? "" : ",") + name;
        const std::string cmd = "python3 '" TESSARO_SOURCE_DIR "/tests/detect/make_codes.py' '" + *dir_ + "' --only " +
                                names + " >/dev/null 2>&1";
        made_ = std::system(cmd.c_str()) == 0;
        if (made_) labels_ = new std::vector<labels::Label>(labels::Read(*dir_));
    }
    static void TearDownTestSuite() {
        if (dir_) std::system(("rm -rf '" + *dir_ + "'").c_str());
        delete dir_;
        delete labels_;
        dir_ = nullptr, labels_ = nullptr;
    }
    void SetUp() override {
        if (!corpus_) GTEST_SKIP() << "the shared corpus is not here";
        if (!made_) GTEST_SKIP() << "the pictures cannot be made here (python3, ImageMagick, zint, qrencode)";
    }
    static TGreyPicture Load(const std::string& file) {
        TIEViewBase view;
        EXPECT_TRUE(IOOf(view)->LoadFromFile(*dir_ + "/" + file, true)) << file;
        return GreyOf(*view.IEBitmap());
    }
    static std::vector<labels::Label> LabelsOf(const std::string& file) {
        std::vector<labels::Label> out;
        for (const labels::Label& l : *labels_)
            if (l.file == file && l.kind == "code") out.push_back(l);
        return out;
    }
    // Share of the label that the hiding regions of the findings cover.
    static double Covered(const std::vector<TFinding>& found, const labels::Label& l, int w, int h) {
        int64_t in = 0, all = 0;
        std::vector<TFinding> regions;
        for (const TFinding& f : found) regions.push_back(WithMargin(f, w, h));
        for (int y = l.y1; y < l.y2; ++y)
            for (int x = l.x1; x < l.x2; ++x) {
                ++all;
                for (const TFinding& g : regions)
                    if (x >= g.X1 && x < g.X2 && y >= g.Y1 && y < g.Y2) {
                        ++in;
                        break;
                    }
            }
        return all ? static_cast<double>(in) / all : 0;
    }
    static inline std::string* dir_ = nullptr;
    static inline std::vector<labels::Label>* labels_ = nullptr;
    static inline bool made_ = false;
    static inline bool corpus_ = false;
};

// Each code is covered by the proposals; no proposal is far from a code, none hides much more
// than its code (a bar code's box follows its bars, which zxing-cpp reports as a line).
TEST_F(CodePictures, EveryCodeIsCoveredByATightBox) {
    for (const auto& [file, want] : kPictures) {
        SCOPED_TRACE(file + ": " + want.why);
        const TGreyPicture picture = Load(file);
        const std::vector<TFinding> found = findCodes(picture, 0);
        const std::vector<labels::Label> codes = LabelsOf(file);
        for (const labels::Label& l : codes) {
            SCOPED_TRACE(l.text);
            const std::string family = l.text.substr(0, l.text.find(':'));
            if (std::find(want.families.begin(), want.families.end(), family) == want.families.end()) continue;
            EXPECT_GE(Covered(found, l, picture.Width, picture.Height), 0.99);
        }
        for (const TFinding& f : found) {
            EXPECT_EQ(f.Kind, TFindKind::Code);
            const labels::Label* near = nullptr;
            for (const labels::Label& l : codes)
                if (labels::Overlap(f, l) > 0) near = &l;
            ASSERT_NE(near, nullptr) << "a proposal where no code is: " << f.X1 << "," << f.Y1 << "," << f.X2 << "," << f.Y2;
            const double area = double(f.X2 - f.X1) * (f.Y2 - f.Y1), label = double(near->x2 - near->x1) * (near->y2 - near->y1);
            EXPECT_LE(area, 2.6 * label) << f.Text;
        }
    }
}

// Every bar-code family that zxing-cpp 1.4 merges with a failing assertion when read twice
// (DataBar always): the finder reads them, turned, side by side and twice in one picture,
// without stopping the program.
TEST(CodeFinder, DataBarsAndBarCodesReadTwiceDoNotStopTheProgram) {
    const std::string dir = "/tmp/tessaro_databar_test_" + std::to_string(getpid());
    struct Case {
        const char* name;
        const char* render;  // shell commands making dir/<name>.png
    };
    const std::vector<Case> cases = {
        {"databar", "zint -b 29 --scale 2 --notext -o D/a.png -d 0123456789012 && convert D/a.png -bordercolor white -border 40 D/databar.png"},
        {"databar_expanded",
         "zint -b 31 --scale 2 --notext -o D/a.png -d '[01]98898765432106[3202]012345' && "
         "convert D/a.png -bordercolor white -border 40 D/databar_expanded.png"},
        {"databar_turned", "zint -b 29 --scale 2 --notext -o D/a.png -d 0123456789012 && "
                           "convert D/a.png -bordercolor white -border 40 -background white -rotate 45 D/databar_turned.png"},
        {"two_databars", "zint -b 29 --scale 2 --notext -o D/a.png -d 0123456789012 && "
                         "convert D/a.png -bordercolor white -border 40 D/a.png -append D/two_databars.png"},
        {"two_ean13", "zint -b 13 --scale 2 --notext -o D/a.png -d 690123456789 && "
                      "convert D/a.png -bordercolor white -border 40 D/a.png +append D/two_ean13.png"},
        {"ean13_turned", "zint -b 13 --scale 2 --notext -o D/a.png -d 690123456789 && "
                         "convert D/a.png -bordercolor white -border 40 -background white -rotate 20 D/ean13_turned.png"},
    };
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    int rendered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = c.render;
        for (size_t p; (p = cmd.find("D/")) != std::string::npos;) cmd.replace(p, 2, dir + "/");
        if (std::system((cmd + " 2>/dev/null").c_str()) != 0) continue;
        ++rendered;
        TIEViewBase view;
        ASSERT_TRUE(IOOf(view)->LoadFromFile(dir + "/" + c.name + ".png", true));
        const TGreyPicture picture = GreyOf(*view.IEBitmap());
        const std::vector<TFinding> found = findCodes(picture, 0);
        const size_t want = std::string(c.name).rfind("two_", 0) == 0 ? 2 : 1;
        EXPECT_EQ(found.size(), want);
        for (const TFinding& f : found) EXPECT_TRUE(f.Linear);
        // A code as rendered (in a 40-pixel white border): its hiding region covers all of it.
        if (want == 1 && std::string(c.name).find("turned") == std::string::npos && !found.empty()) {
            const TFinding g = WithMargin(found[0], picture.Width, picture.Height);
            EXPECT_LE(g.X1, 40);
            EXPECT_LE(g.Y1, 40);
            EXPECT_GE(g.X2, picture.Width - 40);
            EXPECT_GE(g.Y2, picture.Height - 40);
        }
    }
    std::system(("rm -rf " + dir).c_str());
    if (rendered == 0) GTEST_SKIP() << "zint and ImageMagick are needed";
}

// One worker or many, once or twice: the same proposals in the same order.
TEST_F(CodePictures, TheSameProposalsForAnyNumberOfThreads) {
    for (const char* file : {"several_05.jpg", "big_small_1.jpg"}) {
        SCOPED_TRACE(file);
        const TGreyPicture picture = Load(file);
        std::vector<std::vector<TFinding>> runs;
        for (int threads : {1, 6, 6, 3}) runs.push_back(findCodes(picture, threads));
        ASSERT_FALSE(runs[0].empty());
        for (size_t r = 1; r < runs.size(); ++r) {
            ASSERT_EQ(runs[r].size(), runs[0].size());
            for (size_t i = 0; i < runs[0].size(); ++i) {
                const TFinding &a = runs[0][i], &b = runs[r][i];
                EXPECT_EQ(std::vector<int>({a.X1, a.Y1, a.X2, a.Y2}), std::vector<int>({b.X1, b.Y1, b.X2, b.Y2}));
                EXPECT_EQ(a.Text, b.Text);
                EXPECT_EQ(a.Linear, b.Linear);
            }
        }
    }
}

// Progress from 0 to 1, never going back, on the calling thread.
TEST_F(CodePictures, ProgressGoesFromZeroToOneOnTheCallingThread) {
    const TGreyPicture picture = Load("big_small_1.jpg");
    std::vector<double> seen;
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    findCodes(picture, 4, [&](double p) {
        seen.push_back(p);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
    });
    ASSERT_GE(seen.size(), 3u);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
}

// Pictures with nothing to read, or whose pixels do not match their size: no proposal, no crash.
TEST(CodeFinder, BadOrEmptyPicturesGiveNothing) {
    std::vector<TGreyPicture> pictures(5);
    pictures[1].Width = pictures[1].Height = 1, pictures[1].Pixels = {0};
    pictures[2].Width = 100, pictures[2].Height = 100, pictures[2].Pixels.resize(50);  // too few pixels
    pictures[3].Width = 3000, pictures[3].Height = 2, pictures[3].Pixels.assign(6000, 255);
    pictures[4].Width = -5, pictures[4].Height = 7;
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(findCodes(pictures[i], 2).empty());
    }
}

// A one-bit picture of dots on which zxing-cpp's Aztec detector throws std::out_of_range: the
// search goes on and finds nothing.
TEST(CodeFinder, APictureTheLibraryThrowsOnGivesNothing) {
    const std::string file = TESSARO_CORPUS_DIR "/image-rs/bmp/images/Info_1_Bit.bmp";
    if (access(file.c_str(), R_OK) != 0) GTEST_SKIP() << "the shared corpus is not here";
    TIEViewBase view;
    ASSERT_TRUE(IOOf(view)->LoadFromFile(file, true));
    EXPECT_TRUE(findCodes(GreyOf(*view.IEBitmap()), 2).empty());
}

}  // namespace
#endif
