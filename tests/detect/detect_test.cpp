// The search as a whole: kinds on the command line, the regions proposed around findings, and
// the finders on labelled pictures (made at test time by make_fixtures.py; skipped where a
// library, a data file or a tool to make them is missing).
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/selection_tools.h"
#include "core/view_base.h"
#include "detect/detect.h"
#include "io/ie_io.h"
#include "tests/detect/labels.h"

namespace {

TEST(FindKinds, ParsesListsOfNamesAndRefusesUnknownOnes) {
    struct Case {
        const char* list;
        bool ok;
        TFindKinds kinds;
    };
    const TFindKinds F = FindBit(TFindKind::Face), T = FindBit(TFindKind::Text), N = FindBit(TFindKind::Number),
                     C = FindBit(TFindKind::Code), P = FindBit(TFindKind::Plate);
    const std::vector<Case> cases = {
        {"faces", true, F},          {"faces,numbers,codes", true, TFindKinds(F | N | C)},
        {"text,faces", true, TFindKinds(T | F)}, {"face,number,code,text,plate", true, AllFindKinds},
        {"", false, 0},              {"faces,", false, 0},
        {"plates", true, P},         {"faces,,codes", false, 0},
        {"cars", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        TFindKinds k = 0;
        EXPECT_EQ(ParseFindKinds(c.list, k), c.ok);
        if (c.ok) {
            EXPECT_EQ(k, c.kinds);
        }
    }
}

// The proposed region covers the whole finding with room to spare, and stays on the picture.
TEST(HidingRegions, CoverTheFindingWithAMarginWithinThePicture) {
    const int w = 300, h = 200;
    struct Case {
        TFindKind kind;
        int x1, y1, x2, y2;
    };
    const std::vector<Case> cases = {
        {TFindKind::Face, 100, 60, 160, 130}, {TFindKind::Face, 0, 0, 50, 60},     {TFindKind::Face, 260, 150, 300, 200},
        {TFindKind::Number, 20, 30, 180, 50}, {TFindKind::Text, 0, 180, 300, 200}, {TFindKind::Code, 200, 20, 280, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        TFinding f;
        f.Kind = c.kind;
        f.X1 = c.x1, f.Y1 = c.y1, f.X2 = c.x2, f.Y2 = c.y2;
        const TFinding g = WithMargin(f, w, h);
        EXPECT_GE(g.X1, 0);
        EXPECT_GE(g.Y1, 0);
        EXPECT_LE(g.X2, w);
        EXPECT_LE(g.Y2, h);
        EXPECT_TRUE(g.X1 < f.X1 || g.X1 == 0);
        EXPECT_TRUE(g.X2 > f.X2 || g.X2 == w);
        TIEViewBase view;
        ASSERT_TRUE(view.IEBitmap()->Allocate(w, h, ie24RGB));
        view.NotifyImageChanged();
        ASSERT_TRUE(view.SelectionTools()->SelectPolygons(HidingPolygons({f}, w, h)));
        labels::Label l;
        l.x1 = f.X1, l.y1 = f.Y1, l.x2 = f.X2, l.y2 = f.Y2;
        EXPECT_EQ(labels::Covered(*view.SelectionMask(), l), 1.0);
    }
}

// Several proposals make one selection; shapes drawn with Shift add to it and with Ctrl cut from
// it, as with any selection.
TEST(HidingRegions, SeveralProposalsAreOneSelection) {
    TIEViewBase view;
    ASSERT_TRUE(view.IEBitmap()->Allocate(200, 100, ie24RGB));
    view.NotifyImageChanged();
    TFinding a, b;
    a.Kind = TFindKind::Number, a.X1 = 10, a.Y1 = 10, a.X2 = 60, a.Y2 = 20;
    b.Kind = TFindKind::Face, b.X1 = 120, b.Y1 = 30, b.X2 = 160, b.Y2 = 80;
    ASSERT_TRUE(view.SelectionTools()->SelectPolygons(HidingPolygons({a, b}, 200, 100)));
    EXPECT_EQ(view.SelectionTools()->Store().PolygonCount(), 2);
    const TIEMask& m = *view.SelectionMask();
    EXPECT_NE(m.GetPixel(30, 15), 0);
    EXPECT_NE(m.GetPixel(140, 55), 0);
    EXPECT_EQ(m.GetPixel(90, 50), 0);
    EXPECT_FALSE(view.SelectionTools()->SelectPolygons({}));
    EXPECT_FALSE(view.Selected);
}

// ---- the finders on labelled pictures ----

class LabelledPictures : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string t = testing::TempDir() + "tessaro_detect_XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) return;
        dir_ = buf.data();
        made_ = labels::Make(dir_, TESSARO_SOURCE_DIR);
        if (made_) all_ = labels::Read(dir_);
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void SetUp() override {
        if (!made_) GTEST_SKIP() << "the labelled pictures cannot be made here (python3, ImageMagick, qrencode, zint)";
    }
    // Loads `file` into `view` and proposes what to hide of `kinds` as its selection.
    std::vector<TFinding> Propose(TIEViewBase& view, const std::string& file, TFindKinds kinds) {
        EXPECT_TRUE(IOOf(view)->LoadFromFile(dir_ + "/" + file, true));
        const std::vector<TFinding> found = FindAll(*view.IEBitmap(), kinds, {});
        view.SelectionTools()->SelectPolygons(HidingPolygons(found, view.IEBitmap()->Width(), view.IEBitmap()->Height()));
        return found;
    }
    static bool Need(TFindKinds kinds) { return (AvailableFindKinds() & kinds) == kinds; }

    static inline std::string dir_;
    static inline bool made_ = false;
    static inline std::vector<labels::Label> all_;
};

// On a chat screenshot, every number and code is inside the proposed selection.
TEST_F(LabelledPictures, ChatScreenshotEveryNumberAndCodeIsCovered) {
    const TFindKinds kinds = FindBit(TFindKind::Number) | FindBit(TFindKind::Code);
    if (!Need(kinds)) GTEST_SKIP() << "this build has no text or code finder";
    TIEViewBase view;
    Propose(view, "chat.png", kinds);
    int checked = 0;
    for (const labels::Label& l : all_) {
        if (l.file != "chat.png" || (l.kind != "number" && l.kind != "code")) continue;
        SCOPED_TRACE(l.text);
        ++checked;
        EXPECT_TRUE(view.Selected);
        if (view.Selected) {
            EXPECT_GE(labels::Covered(*view.SelectionMask(), l), 0.999);
        }
    }
    EXPECT_EQ(checked, 6);
}

// On photos, the numbers (various sizes, up to 10°) and codes are found at the measured rate or
// better, and nothing is proposed where nothing was put.
TEST_F(LabelledPictures, PhotosNumbersCodesAndFacesAreFoundWithoutFalseAlarms) {
    if (!Need(FindBit(TFindKind::Face) | FindBit(TFindKind::Number) | FindBit(TFindKind::Code)))
        GTEST_SKIP() << "this build lacks a finder";
    std::map<std::string, int> labelled, found, falseAlarms;
    for (const std::string& file : labels::Files(all_)) {
        if (file == "chat.png") continue;
        TIEViewBase view;
        const std::vector<TFinding> proposals =
            Propose(view, file, FindBit(TFindKind::Face) | FindBit(TFindKind::Number) | FindBit(TFindKind::Code));
        for (const labels::Label& l : all_) {
            if (l.file != file || l.kind == "none" || l.kind == "text") continue;
            ++labelled[l.kind];
            bool hit = false;
            if (l.kind == "face") {
                for (const TFinding& f : proposals) hit = hit || (f.Kind == TFindKind::Face && labels::IoU(f, l) >= 0.3);
            } else {
                hit = view.Selected && labels::Covered(*view.SelectionMask(), l) >= 0.99;
            }
            found[l.kind] += hit;
        }
        for (const TFinding& f : proposals) {
            bool touches = false;
            for (const labels::Label& l : all_)
                if (l.file == file && labels::Answers(f.Kind, l.kind) && labels::Overlap(f, l) > 0) touches = true;
            if (!touches) {
                ++falseAlarms[FindKindName(f.Kind)];
                ADD_FAILURE() << "false alarm " << FindKindName(f.Kind) << " in " << file << " at " << f.X1 << ","
                              << f.Y1 << "," << f.X2 << "," << f.Y2 << " " << f.Text;
            }
        }
    }
    EXPECT_EQ(labelled["face"], 45);
    EXPECT_EQ(labelled["number"], 16);
    EXPECT_EQ(labelled["code"], 8);
    // What the finders reach on these pictures today (see the quality table in docs/DEVELOPING.md).
    EXPECT_GE(found["face"], 43);
    EXPECT_GE(found["number"], 14);
    EXPECT_GE(found["code"], 7);
}

}  // namespace
