// Proposals waiting in the window, on a picture made here and proposals given directly (no
// search): drags with every region shape add to them, Ctrl cuts, a click takes one out and brings
// it back, numbers are hidden so that nothing of them can be traced back, and every proposal is
// drawn in its kind's colour, at least 12 pixels on screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "core/proc.h"
#include "detect/detect.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

struct QuietSeam : TShellSeam {
    QMessageBox::StandardButton Ask(QWidget*, const QString&, QMessageBox::StandardButtons) override {
        return QMessageBox::No;
    }
    void Inform(QWidget*, const QString&) override {}
    bool OpenFile(QWidget*, const QString&, QString&, int&) override { return false; }
    bool SaveFile(QWidget*, const QString&, QString&) override { return false; }
    bool OpenUrl(const QString&) override { return true; }
};

constexpr int kW = 240, kH = 160;

// Detail in every pixel, so that any mosaic changes what it covers.
uint32_t patternAt(int x, int y) { return 0xFF000000u | ((x * 37 + y * 11) % 256) << 16 | ((x * 5 + y * 29) % 256) << 8 | ((x * y * 3 + 17) % 256); }

TFinding finding(TFindKind kind, int x1, int y1, int x2, int y2) {
    TFinding f;
    f.Kind = kind;
    f.X1 = x1;
    f.Y1 = y1;
    f.X2 = x2;
    f.Y2 = y2;
    f.Score = 1;
    return f;
}

class ProposalsWindow : public testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        dir_ = fs::temp_directory_path() / ("tessaro-proposals-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        SetSettingsFileOverride((dir_ / "Options.ini").string());
    }
    void TearDown() override {
        frm_.reset();
        SetSettingsFileOverride("");
        fs::remove_all(dir_);
    }
    // A new window showing the pattern, with the pixels in `changed` replaced by other ones.
    TFrmZelkor& open(TRect changed = {}, uint32_t salt = 0) {
        frm_ = std::make_unique<TFrmZelkor>(nullptr, std::make_unique<QuietSeam>());
        frm_->resize(1000, 600);
        frm_->show();
        QApplication::processEvents();
        TIEViewBase view;
        TIEBitmap* b = view.IEBitmap();
        b->Allocate(kW, kH, ie24RGB);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint32_t c = patternAt(x, y);
                if (x >= changed.Left && x < changed.Right && y >= changed.Top && y < changed.Bottom)
                    c = 0xFF000000u | ((x * 91 + salt * 53 + y * 7) % 256) << 16 | ((salt * 17 + x) % 256);
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = c & 255;
                p[1] = (c >> 8) & 255;
                p[2] = (c >> 16) & 255;
            }
        const std::string path = (dir_ / "pattern.png").string();
        TIEIO::Of(view)->SaveToFile(path, 0);
        frm_->OpenFileAtStart(QString::fromStdString(path));
        EXPECT_FALSE(frm_->IView->IsEmpty());
        before_ = pixels();
        return *frm_;
    }
    std::vector<uint8_t> pixels() const {
        TIEBitmap* b = frm_->IView->IEBitmap();
        std::vector<uint8_t> p;
        for (int y = 0; y < b->Height(); ++y) p.insert(p.end(), b->ScanLine(y), b->ScanLine(y) + 3 * b->Width());
        return p;
    }
    // True when the picture's pixels in the box are as they were when it was opened.
    bool untouched(int x1, int y1, int x2, int y2) const {
        TIEBitmap* b = frm_->IView->IEBitmap();
        for (int y = y1; y < y2; ++y)
            if (std::memcmp(b->ScanLine(y) + 3 * x1, before_.data() + (size_t(y) * kW + x1) * 3, 3 * (x2 - x1)))
                return false;
        return true;
    }
    // Screen point of a picture point.
    int sx(int x) const { return frm_->IView->XBmp2Scr(x); }
    int sy(int y) const { return frm_->IView->YBmp2Scr(y); }
    // A press, moves through `path` and a release, as the mouse gives them (client coordinates).
    void gesture(const std::vector<TPoint>& path, TShiftState s = 0) {
        TIEView* v = frm_->IView;
        v->MouseDown(mbLeft, s | ssLeft, path.front().x, path.front().y);
        for (size_t i = 1; i < path.size(); ++i) v->MouseMove(s | ssLeft, path[i].x, path[i].y);
        v->MouseUp(mbLeft, s, path.back().x, path.back().y);
    }
    void click(int x, int y) { gesture({{x, y}}); }
    void key(int k) { frm_->IViewKeyDown(frm_->IView, k, 0); }

    fs::path dir_;
    std::unique_ptr<TFrmZelkor> frm_;
    std::vector<uint8_t> before_;
};

const TFinding kNumberA = finding(TFindKind::Number, 20, 20, 80, 34);
const TFinding kNumberB = finding(TFindKind::Number, 130, 20, 190, 34);

TEST_F(ProposalsWindow, APlainDragWithEveryShapeAddsToTheProposalsAndEnterHidesThemAll) {
    const struct {
        const char* item;  // the shape's menu item
        std::vector<TPoint> path;  // in picture pixels
    } shapes[] = {
        {"PM_RectSel", {{150, 90}, {180, 110}, {210, 140}}},
        {"PM_CirSel", {{180, 115}, {200, 130}, {210, 140}}},
        {"PM_AnySel", {{150, 90}, {210, 90}, {210, 140}, {150, 140}}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.item);
        TFrmZelkor& w = open();
        w.findChild<QAction*>(QString::fromLatin1(shape.item))->trigger();
        w.ShowProposals({kNumberA});
        ASSERT_TRUE(w.ProposalsPending);
        const int steps = w.IView->Proc()->UndoCount();
        std::vector<TPoint> path;
        for (const TPoint& p : shape.path) path.push_back({sx(p.x), sy(p.y)});
        gesture(path);
        EXPECT_TRUE(w.ProposalsPending) << "the drag does not replace the proposals";
        EXPECT_EQ(w.Proposals.size(), 1u);
        ASSERT_EQ(w.ProposalShapes.size(), 1u);
        EXPECT_EQ(w.LabelInfo->text(),
                  QString::fromUtf8("找到 1 个号码（点击可去掉一个）；按 Enter 打码，Esc 取消"));
        EXPECT_EQ(pixels(), before_) << "nothing is hidden before Enter";

        key(ieKeyReturn);
        EXPECT_FALSE(w.ProposalsPending);
        EXPECT_TRUE(w.IView->ProposalMarks().empty());
        EXPECT_EQ(w.IView->Proc()->UndoCount(), steps + 1) << "one undo step";
        EXPECT_FALSE(untouched(30, 24, 70, 30)) << "the proposal is hidden";
        EXPECT_FALSE(untouched(172, 108, 188, 122)) << "and the shape dragged";
        EXPECT_TRUE(untouched(0, 150, 240, 160)) << "and nothing else";
        EXPECT_TRUE(untouched(100, 40, 140, 80));
        w.BtnUndo->click();
        EXPECT_EQ(pixels(), before_);
    }
}

TEST_F(ProposalsWindow, CtrlCutsFromEveryProposalItCrosses) {
    TFrmZelkor& w = open();
    w.ShowProposals({kNumberA, kNumberB});
    // Over the right half of A and the left half of B.
    gesture({{sx(50), sy(5)}, {sx(160), sy(50)}}, ssCtrl);
    ASSERT_EQ(w.ProposalShapes.size(), 1u);
    EXPECT_EQ(w.ProposalShapes[0].Values, std::vector<int>{0});
    key(ieKeyReturn);
    EXPECT_FALSE(untouched(22, 22, 45, 32));
    EXPECT_TRUE(untouched(52, 10, 158, 48));
    EXPECT_FALSE(untouched(165, 22, 188, 32));
}

TEST_F(ProposalsWindow, AClickTakesOneProposalOutAndASecondClickBringsItBack) {
    TFrmZelkor& w = open();
    w.ShowProposals({kNumberA, kNumberB});
    const QString both = QString::fromUtf8("找到 2 个号码（点击可去掉一个）；按 Enter 打码，Esc 取消");
    const QString one = QString::fromUtf8("找到 1 个号码（点击可去掉一个）；按 Enter 打码，Esc 取消");
    EXPECT_EQ(w.LabelInfo->text(), both);
    click(sx(50), sy(27));
    EXPECT_TRUE(w.Proposals[0].Removed);
    EXPECT_FALSE(w.Proposals[1].Removed);
    EXPECT_TRUE(w.IView->ProposalMarks()[0].Removed) << "still drawn, so that it can be clicked again";
    EXPECT_EQ(w.LabelInfo->text(), one);
    // A hand that moves a pixel or two while clicking still clicks, and adds no shape.
    gesture({{sx(50), sy(27)}, {sx(50) + 2, sy(27) + 1}});
    EXPECT_FALSE(w.Proposals[0].Removed);
    EXPECT_EQ(w.LabelInfo->text(), both);
    click(sx(50), sy(27));
    EXPECT_TRUE(w.Proposals[0].Removed);
    EXPECT_TRUE(w.ProposalShapes.empty());
    // A click beside every proposal changes nothing.
    click(sx(110), sy(100));
    EXPECT_TRUE(w.Proposals[0].Removed);
    EXPECT_FALSE(w.Proposals[1].Removed);

    key(ieKeyReturn);
    EXPECT_TRUE(untouched(0, 0, 110, kH)) << "the proposal taken out is left as it was";
    EXPECT_FALSE(untouched(135, 22, 185, 32));
}

// The irreversible mosaic does not read what it hides: two pictures that differ only in the
// digits give the same result. Faces follow the switch in the settings.
TEST_F(ProposalsWindow, NumbersAreHiddenIrreversiblyWhateverTheSwitchFacesFollowIt) {
    const TFinding face = finding(TFindKind::Face, 40, 70, 100, 140);
    const struct {
        bool irreversible;
        TRect differs;   // where the two pictures differ
        bool sameResult;
    } cases[] = {
        {false, {25, 22, 75, 32}, true},    // the digits
        {false, {55, 90, 85, 120}, false},  // inside the face: the ordinary mosaic shows its means
        {true, {55, 90, 85, 120}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.irreversible << " " << c.differs.Left);
        std::vector<uint8_t> results[2];
        for (int variant = 0; variant < 2; ++variant) {
            TFrmZelkor& w = open(c.differs, variant + 1);
            w.Irreversible = c.irreversible;
            w.MosaicSeed = 20240917;
            w.ShowProposals({kNumberA, face});
            key(ieKeyReturn);
            EXPECT_TRUE(w.LabelInfo->text().startsWith(QString::fromUtf8("号码和文字已用防还原马赛克遮盖")));
            EXPECT_EQ(w.IView->Proc()->UndoCount(), 1);
            results[variant] = pixels();
        }
        EXPECT_EQ(results[0] == results[1], c.sameResult);
    }
}

TEST_F(ProposalsWindow, EscapeDropsProposalsAndShapesAndLeavesThePicture) {
    TFrmZelkor& w = open();
    w.ShowProposals({kNumberA});
    gesture({{sx(150), sy(90)}, {sx(210), sy(140)}});
    key(ieKeyEscape);
    EXPECT_FALSE(w.ProposalsPending);
    EXPECT_TRUE(w.ProposalShapes.empty());
    EXPECT_TRUE(w.IView->ProposalMarks().empty());
    EXPECT_EQ(pixels(), before_);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), 0);
    // Afterwards a drag is a region mosaic again.
    gesture({{sx(150), sy(90)}, {sx(210), sy(140)}});
    EXPECT_FALSE(untouched(150, 90, 210, 140));
}

// Distance between two colours, channel by channel.
int colourDistance(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

TEST_F(ProposalsWindow, EachProposalIsDrawnInItsKindsColourWithALabelAndAtLeast12Pixels) {
    TFrmZelkor& w = open();
    w.ShowProposals({finding(TFindKind::Face, 20, 70, 70, 130), finding(TFindKind::Number, 100, 30, 150, 44),
                     finding(TFindKind::Text, 20, 20, 70, 32), finding(TFindKind::Text, 40, 26, 80, 38),
                     finding(TFindKind::Code, 170, 80, 220, 130), finding(TFindKind::Plate, 110, 110, 150, 125)});
    QImage shot;
    w.IView->RenderTo(shot);
    const auto& marks = w.IView->ProposalMarks();
    ASSERT_EQ(marks.size(), 6u);
    std::set<QRgb> colours;
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        const QRect r = w.IView->ProposalMarkRect(static_cast<int>(i));
        const QColor kind = TFrmZelkor::ProposalColour(w.Proposals[i].Finding.Kind);
        colours.insert(kind.rgb());
        // The outline, 2 pixels just outside the box, on its left side half-way down.
        EXPECT_LT(colourDistance(shot.pixel(r.left() - 1, r.center().y()), kind), 60);
        if (!marks[i].Ellipse) {
            EXPECT_LT(colourDistance(shot.pixel(r.left() - 2, r.center().y()), kind), 10);
        }
        // The label's ground at the top-left corner, above the box.
        EXPECT_LT(colourDistance(shot.pixel(r.left() - 1, r.top() - 4), kind), 10);
    }
    EXPECT_EQ(colours.size(), 5u) << "one colour per kind";
    EXPECT_EQ(marks[4].Label, QString::fromUtf8("二维码"));
    // Overlapping lines of text keep outlines of their own: the second one's left edge is drawn
    // inside the first one's box.
    const QRect second = w.IView->ProposalMarkRect(3);
    EXPECT_LT(colourDistance(shot.pixel(second.left() - 1, second.top() + 2), TFrmZelkor::ProposalColour(TFindKind::Text)), 10);

    // At 25 % a proposal of a few pixels is still drawn 12 pixels wide and high, and can be hit.
    w.ShowProposals({finding(TFindKind::Text, 100, 60, 104, 63)});
    w.IView->SetZoom(25);
    const QRect tiny = w.IView->ProposalMarkRect(0);
    EXPECT_GE(tiny.width(), TIEView::MinMarkSide);
    EXPECT_GE(tiny.height(), TIEView::MinMarkSide);
    w.IView->RenderTo(shot);
    EXPECT_LT(colourDistance(shot.pixel(tiny.left() - 1, tiny.center().y()), TFrmZelkor::ProposalColour(TFindKind::Text)), 10);
    EXPECT_EQ(w.IView->ProposalMarkAt(tiny.left() + 1, tiny.top() + 1), 0);
}

}  // namespace
