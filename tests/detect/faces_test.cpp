// The face finder: the geometry of its search (tiles, pyramid, merging), and the search itself
// on a small picture with a small face, a turned one, a profile and one in dim light.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/selection_tools.h"
#include "core/view_base.h"
#include "core/usable_cpus.h"
#include "detect/detect.h"
#include "detect/face_search.h"
#include "io/ie_io.h"
#include "tests/detect/detect_threads.h"
#include "tests/detect/labels.h"

namespace {

TEST(FaceSearchTiles, CoverEveryPixelWithTheOverlapAndEndAtTheEdge) {
    for (int length : {1, 100, 256, 257, 300, 463, 464, 465, 1000, 4000}) {
        SCOPED_TRACE(length);
        const std::vector<int> s = FaceSearch::TileStarts(length, 256, 48);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.front(), 0);
        if (length > 256) {
            EXPECT_EQ(s.back() + 256, length);
            for (size_t i = 1; i < s.size(); ++i) {
                EXPECT_GT(s[i], s[i - 1]);
                EXPECT_GE(s[i - 1] + 256 - s[i], 48);  // the overlap
            }
        } else {
            EXPECT_EQ(s.size(), 1u);
        }
    }
}

TEST(FaceSearchPlan, StaysWithinItsTilesAndLooksFor20PxFacesOnPicturesUpTo2MP) {
    struct Case {
        int w, h;
        double minFace;  // the smallest face looked for at most
        bool allTurned;  // every level turned as well
    } cases[] = {{1, 1, 20, true},         {3, 2000, 20, true},      {640, 480, 20, true},
                 {1600, 1100, 20, true},   {1920, 1080, 20, false},  {4000, 3000, 35, false},
                 {20000, 15000, 180, false}, {30000, 2, 60, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const FaceSearch::TPlan p = FaceSearch::Plan(c.w, c.h);
        ASSERT_FALSE(p.Levels.empty());
        EXPECT_LE(p.Tiles, FaceSearch::kMaxTiles);
        int tiles = 0;
        for (const FaceSearch::TLevel& l : p.Levels) {
            tiles += FaceSearch::TileCount(l.Width, l.Height, 0);
            if (l.Turned)
                for (double t : FaceSearch::kTurns)
                    if (t != 0) tiles += FaceSearch::TileCount(l.Width, l.Height, t);
        }
        EXPECT_EQ(tiles, p.Tiles);
        // The last level fits in one tile, so the largest faces are seen whole.
        EXPECT_LE(std::max(p.Levels.back().Width, p.Levels.back().Height), 256);
        EXPECT_GE(p.MinFace, FaceSearch::kMinFace);
        EXPECT_LE(p.MinFace, c.minFace);
        if (c.allTurned) {
            for (const FaceSearch::TLevel& l : p.Levels) EXPECT_TRUE(l.Turned);
        }
        // The coarsest level, the cheapest, is always turned as well.
        EXPECT_TRUE(p.Levels.back().Turned);
    }
}

TEST(FaceSearchMerge, OneBoxPerFaceWhateverTheOrderTheTilesGaveThem) {
    // Two faces, each seen several times (overlapping tiles, levels and turns), one part of a
    // face seen inside it, and a weak box that stays out.
    std::vector<FaceSearch::TBox> seen = {
        {100, 100, 140, 140, 0.9f}, {102, 98, 142, 139, 0.8f}, {98, 101, 139, 142, 0.95f, 25},
        {110, 110, 125, 125, 0.6f}, {300, 50, 360, 110, 0.7f}, {305, 52, 362, 112, 0.7f},
        {600, 600, 640, 640, 0.3f},
    };
    const std::vector<FaceSearch::TBox> first = FaceSearch::Merge(seen, 0.5f);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FLOAT_EQ(first[0].Score, 0.95f);
    EXPECT_FLOAT_EQ(first[0].Turn, 25);
    EXPECT_NEAR(first[0].X1, 100, 2);
    EXPECT_NEAR(first[0].X2, 140, 2);
    std::mt19937 shuffle(7);
    for (int i = 0; i < 10; ++i) {
        std::shuffle(seen.begin(), seen.end(), shuffle);
        const std::vector<FaceSearch::TBox> again = FaceSearch::Merge(seen, 0.5f);
        ASSERT_EQ(again.size(), first.size());
        for (size_t j = 0; j < first.size(); ++j) {
            EXPECT_EQ(again[j].X1, first[j].X1);
            EXPECT_EQ(again[j].Y2, first[j].Y2);
        }
    }
}

// The faces of fixtures/faces_small_turned.jpg (tests/detect/make_faces.py --fixture): 22 px,
// turned 30°, a profile, dim light.
const labels::Label kFaces[] = {
    {"", "face", "small", 56, 73, 78, 96},
    {"", "face", "turned 30", 180, 210, 240, 272},
    {"", "face", "profile", 325, 84, 375, 129},
    {"", "face", "dim", 351, 217, 395, 269},
};

class FaceFinding : public testing::Test {
protected:
    void SetUp() override {
        if (!(AvailableFindKinds() & FindBit(TFindKind::Face))) GTEST_SKIP() << "this build has no face finder";
        ASSERT_TRUE(IOOf(view_)->LoadFromFile(std::string(TESSARO_SOURCE_DIR) + "/tests/detect/fixtures/faces_small_turned.jpg", true));
    }
    std::vector<TFinding> Find() { return FindAll(*view_.IEBitmap(), FindBit(TFindKind::Face), {}); }
    TIEViewBase view_;
};

// Every face is at least 90 % under the ellipse that hides a proposal, and nothing else is
// proposed. Needs the model (scripts/deps); the cascade alone finds only the dim frontal face.
TEST_F(FaceFinding, SmallTurnedProfileAndDimFacesAreHidden) {
    if (const char* m = std::getenv("TESSARO_FACE_MODEL"); m) GTEST_SKIP() << "the model is overridden";
    const std::string model =
        std::string(TESSARO_SOURCE_DIR) + "/.deps/models/blazeface/face_detection_back_256x256_barracuda.onnx";
    if (access(model.c_str(), R_OK) != 0) GTEST_SKIP() << "no face model (scripts/deps fetches it)";
    const std::vector<TFinding> found = Find();
    const int w = view_.IEBitmap()->Width(), h = view_.IEBitmap()->Height();
    view_.SelectionTools()->SelectPolygons(HidingPolygons(found, w, h));
    for (const labels::Label& l : kFaces) {
        SCOPED_TRACE(l.text);
        bool hidden = false;
        for (const TFinding& f : found) {
            view_.SelectionTools()->SelectPolygons({HidingPolygon(f, w, h)});
            hidden = hidden || labels::Covered(*view_.SelectionMask(), l) >= 0.9;
        }
        EXPECT_TRUE(hidden);
    }
    for (const TFinding& f : found) {
        bool onAFace = false;
        for (const labels::Label& l : kFaces) onAFace = onAFace || labels::Overlap(f, l) > 0;
        EXPECT_TRUE(onAFace) << f.X1 << "," << f.Y1 << "," << f.X2 << "," << f.Y2;
    }
}

// The same boxes and scores on every run and with one processor or all of them, on the
// picture as it is and enlarged so that the search spans many tiles and turned copies.
TEST_F(FaceFinding, SameFindingsOnEveryRunAndForAnyNumberOfThreads) {
    if (UsableCpus() < 2) GTEST_SKIP() << "one processor only";
    const TGreyPicture picture = GreyOf(*view_.IEBitmap(), true);
    for (int enlarge : {1, 3}) {
        SCOPED_TRACE(enlarge);
        TGreyPicture p;  // each pixel repeated enlarge × enlarge times
        p.Width = picture.Width * enlarge, p.Height = picture.Height * enlarge;
        p.Pixels.resize(static_cast<size_t>(p.Width) * p.Height);
        p.Rgb.resize(p.Pixels.size() * 3);
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x) {
                const size_t from = static_cast<size_t>(y / enlarge) * picture.Width + x / enlarge;
                const size_t to = static_cast<size_t>(y) * p.Width + x;
                p.Pixels[to] = picture.Pixels[from];
                for (int k = 0; k < 3; ++k) p.Rgb[to * 3 + k] = picture.Rgb[from * 3 + k];
            }
        const TFindKinds faces = FindBit(TFindKind::Face);
        const std::vector<TFinding> many = FindAll(p, faces, {}), again = FindAll(p, faces, {});
        const std::vector<TFinding> single = [&] {
            const TDetectThreads one(1);
            return FindAll(p, faces, {});
        }();
        EXPECT_GE(many.size(), 3u);
        for (const std::vector<TFinding>* other : {&again, &single}) {
            ASSERT_EQ(other->size(), many.size());
            for (size_t i = 0; i < many.size(); ++i) {
                EXPECT_EQ((*other)[i].X1, many[i].X1);
                EXPECT_EQ((*other)[i].Y1, many[i].Y1);
                EXPECT_EQ((*other)[i].X2, many[i].X2);
                EXPECT_EQ((*other)[i].Y2, many[i].Y2);
                EXPECT_EQ((*other)[i].Score, many[i].Score);
            }
        }
    }
}

// Without the model the finder still offers faces, with the cascade.
TEST_F(FaceFinding, WithoutTheModelTheCascadeStillFindsFaces) {
    const char* old = std::getenv("TESSARO_FACE_MODEL");
    const std::string kept = old ? old : "";
    setenv("TESSARO_FACE_MODEL", "/nonexistent/face_model.onnx", 1);
    EXPECT_TRUE(AvailableFindKinds() & FindBit(TFindKind::Face));
    const std::vector<TFinding> found = Find();
    if (old) setenv("TESSARO_FACE_MODEL", kept.c_str(), 1);
    else unsetenv("TESSARO_FACE_MODEL");
    bool dim = false;
    for (const TFinding& f : found) dim = dim || labels::IoU(f, kFaces[3]) >= 0.3;
    EXPECT_TRUE(dim);
}

// Pictures too small or too thin for a face, and flat ones, give nothing and do not crash.
TEST(FaceFinderInput, TinyThinAndFlatPicturesGiveNothing) {
    if (!(AvailableFindKinds() & FindBit(TFindKind::Face))) GTEST_SKIP() << "this build has no face finder";
    struct Case {
        int w, h;
        uint8_t grey;
        bool colour;
    } cases[] = {{1, 1, 0, false}, {2, 3000, 128, true}, {3000, 2, 255, false}, {300, 200, 40, true}};
    for (const Case& c : cases) {
        TGreyPicture p;
        p.Width = c.w, p.Height = c.h;
        p.Pixels.assign(static_cast<size_t>(c.w) * c.h, c.grey);
        if (c.colour) p.Rgb.assign(p.Pixels.size() * 3, c.grey);
        EXPECT_TRUE(FindAll(p, FindBit(TFindKind::Face), {}).empty()) << c.w << "x" << c.h;
    }
}

}  // namespace
