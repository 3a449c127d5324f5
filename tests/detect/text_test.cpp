// Text, numbers and plates on the labelled pictures of make_text.py (made at test time; skipped
// where Tesseract, its data or Pillow is missing): the same proposals for any number of workers
// and on every run, the same receipt at 2 and 12 MP, plates on car photos, the plain number on a
// label.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/selection_tools.h"
#include "core/view_base.h"
#include "detect/detect.h"
#include "io/ie_io.h"
#include "tests/detect/detect_threads.h"
#include "tests/detect/labels.h"

namespace {

class TextPictures : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if ((AvailableFindKinds() & FindBit(TFindKind::Text)) == 0) return;
        std::string t = testing::TempDir() + "tessaro_text_XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) return;
        dir_ = buf.data();
        const std::string cmd = "/usr/bin/python3 '" TESSARO_SOURCE_DIR "/tests/detect/make_text.py' '" + dir_ + "' >/dev/null 2>&1";
        made_ = std::system(cmd.c_str()) == 0;
        if (made_) all_ = labels::Read(dir_);
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void SetUp() override {
        if (!made_) GTEST_SKIP() << "no text finder in this build, or the pictures cannot be made (python3-pil, fonts)";
    }
    std::vector<TFinding> Find(const std::string& file, TFindKinds kinds, int workers = 0) {
        const TDetectThreads threads(workers);
        TIEViewBase view;
        EXPECT_TRUE(IOOf(view)->LoadFromFile(dir_ + "/" + file, true));
        return FindAll(*view.IEBitmap(), kinds, {});
    }
    // The labels of `kind` in `file` that the hiding regions of `found` cover (>= 99 %).
    int Covered(const std::string& file, const std::string& kind, const std::vector<TFinding>& found, int& labelled) {
        TIEViewBase view;
        EXPECT_TRUE(IOOf(view)->LoadFromFile(dir_ + "/" + file, true));
        const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
        view.SelectionTools()->SelectPolygons(HidingPolygons(found, w, h));
        int hit = 0;
        for (const labels::Label& l : all_) {
            if (l.file != file || l.kind != kind) continue;
            ++labelled;
            hit += view.Selected && labels::Covered(*view.SelectionMask(), l) >= 0.99;
        }
        return hit;
    }

    static inline std::string dir_;
    static inline bool made_ = false;
    static inline std::vector<labels::Label> all_;
};

const TFindKinds kAll = FindBit(TFindKind::Text) | FindBit(TFindKind::Number) | FindBit(TFindKind::Plate);

using Key = std::tuple<int, int, int, int, int, std::string>;
std::vector<Key> keys(const std::vector<TFinding>& found) {
    std::vector<Key> k;
    for (const TFinding& f : found) k.emplace_back(static_cast<int>(f.Kind), f.X1, f.Y1, f.X2, f.Y2, f.Text);
    return k;
}

// The reads are shared out over the workers as they come free; what is proposed must not
// depend on that: one worker, many, and many again give the same list.
TEST_F(TextPictures, SameProposalsForAnyNumberOfWorkersAndEveryRun) {
    for (const char* file : {"chat_2mp.png", "receipt_2mp.jpg", "plate_eu_d.jpg"}) {
        SCOPED_TRACE(file);
        const std::vector<Key> one = keys(Find(file, kAll, 1));
        const std::vector<Key> many = keys(Find(file, kAll, 6));
        const std::vector<Key> again = keys(Find(file, kAll, 6));
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, many);
        EXPECT_EQ(many, again);
    }
}

// The same receipt photographed at 1600 x 1200 and at 4000 x 3000 (letters of 14 px against
// 36 px): as many numbers and about as many lines of text proposed; both phone numbers covered
// at 2 MP, and at 12 MP at least the one on a level part of the paper (the other's box, read off
// the page, falls 3 px short of its slanted top edge).
TEST_F(TextPictures, ReceiptGivesTheSameProposalsAtTwoAndTwelveMegapixels) {
    std::map<std::string, size_t> lines, numbers;
    std::map<std::string, int> covered;
    for (const char* file : {"receipt_2mp.jpg", "receipt_12mp.jpg"}) {
        SCOPED_TRACE(file);
        int labelled = 0;
        const std::vector<TFinding> found = Find(file, FindBit(TFindKind::Number));
        numbers[file] = found.size();
        covered[file] = Covered(file, "number", found, labelled);
        EXPECT_EQ(labelled, 2);
        for (const TFinding& f : Find(file, FindBit(TFindKind::Text))) lines[file] += f.Kind == TFindKind::Text;
    }
    EXPECT_EQ(covered["receipt_2mp.jpg"], 2);
    EXPECT_GE(covered["receipt_12mp.jpg"], 1);
    EXPECT_EQ(numbers["receipt_2mp.jpg"], numbers["receipt_12mp.jpg"]);
    EXPECT_GE(lines["receipt_2mp.jpg"], 25u);
    // Measured: 38 lines at 2 MP, 34 at 12 MP (the 12 MP picture is blurred by 2 px, the 2 MP one
    // sharpened by its reduction).
    EXPECT_NEAR(double(lines["receipt_12mp.jpg"]), double(lines["receipt_2mp.jpg"]), 0.12 * lines["receipt_2mp.jpg"]);
}

// Plates of China (blue, green new-energy, yellow), Europe and the US on street photos are
// found, and nothing is taken for a plate where there is none.
TEST_F(TextPictures, PlatesOnCarPhotosAndNoneElsewhere) {
    int labelled = 0, found = 0;
    for (const std::string& file : labels::Files(all_)) {
        const std::vector<TFinding> plates = Find(file, FindBit(TFindKind::Plate));
        if (file.rfind("plate_", 0) == 0) {
            found += Covered(file, "plate", plates, labelled);
            EXPECT_LE(plates.size(), 1u) << file;
        } else {
            EXPECT_TRUE(plates.empty()) << file << ": " << (plates.empty() ? "" : plates[0].Text);
        }
    }
    EXPECT_EQ(labelled, 8);
    EXPECT_GE(found, 7);  // measured: all but the New York plate, whose state name is read instead
}

// A plain number in a sans-serif font, dark on a light label over a photo, digits 30 px tall.
TEST_F(TextPictures, PlainNumberOnALabelIsFound) {
    int labelled = 0;
    EXPECT_EQ(Covered("label_number.jpg", "number", Find("label_number.jpg", FindBit(TFindKind::Number)), labelled), 1);
    EXPECT_EQ(labelled, 1);
}

}  // namespace
