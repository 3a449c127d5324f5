// "自动识别" in the window: the menu of kinds remembered in the settings file, proposals waiting
// on their own, drags adding to them and Ctrl cutting from them, Enter or the button applying them
// as one mosaic and one undo step, Esc dropping them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "core/proc.h"
#include "detect/detect.h"
#include "detect/finder_process.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"
#include "tests/detect/labels.h"

namespace fs = std::filesystem;

namespace {

struct QuietSeam : TShellSeam {
    QString open;
    QMessageBox::StandardButton Ask(QWidget*, const QString&, QMessageBox::StandardButtons) override {
        return QMessageBox::No;
    }
    void Inform(QWidget*, const QString&) override {}
    bool OpenFile(QWidget*, const QString&, QString& fileName, int& frame) override {
        fileName = open;
        frame = 0;
        return !open.isEmpty();
    }
    bool SaveFile(QWidget*, const QString&, QString&) override { return false; }
    bool OpenUrl(const QString&) override { return true; }
};

// The picture's pixels, to compare before and after.
std::vector<uint8_t> pixelsOf(TIEBitmap* b) {
    std::vector<uint8_t> p;
    for (int y = 0; y < b->Height(); ++y) p.insert(p.end(), b->ScanLine(y), b->ScanLine(y) + b->Width() * 3);
    return p;
}

class AutoDetectWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pictures_ = (fs::temp_directory_path() / ("tessaro-auto-" + std::to_string(getpid()))).string();
        fs::create_directories(pictures_);
        made_ = labels::Make(pictures_, TESSARO_SOURCE_DIR);
        if (made_) all_ = labels::Read(pictures_);
    }
    static void TearDownTestSuite() { fs::remove_all(pictures_); }
    void SetUp() override {
        EnsureTestApplication();
        dir_ = fs::temp_directory_path() / ("tessaro-auto-ini-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        ini_ = (dir_ / "Options.ini").string();
        fs::remove(ini_);
        SetSettingsFileOverride(ini_);
    }
    void TearDown() override {
        frm_.reset();
        SetSettingsFileOverride("");
        fs::remove_all(dir_);
    }
    TFrmZelkor& window() {
        if (!frm_) {
            auto s = std::make_unique<QuietSeam>();
            seam_ = s.get();
            frm_ = std::make_unique<TFrmZelkor>(nullptr, std::move(s));
            frm_->show();
            QApplication::processEvents();
        }
        return *frm_;
    }
    void open(const std::string& file) {
        seam_->open = QString::fromStdString(file);
        window().BtnOpen->click();
        ASSERT_FALSE(window().IView->IsEmpty());
    }
    QAction* item(const char* name) { return window().PopupMenuAuto->findChild<QAction*>(QString::fromLatin1(name)); }
    void key(int k) { window().IViewKeyDown(window().IView, k, 0); }
    void drag(int x1, int y1, int x2, int y2, TShiftState s) {
        TIEView* v = window().IView;
        v->MouseDown(mbLeft, s | ssLeft, v->XBmp2Scr(x1), v->YBmp2Scr(y1));
        v->MouseMove(s | ssLeft, v->XBmp2Scr(x2), v->YBmp2Scr(y2));
        v->MouseUp(mbLeft, s, v->XBmp2Scr(x2), v->YBmp2Scr(y2));
    }
    // Only numbers and codes, which every build with both finders reads the same way.
    void numbersAndCodes() {
        if ((FindableKinds() & (FindBit(TFindKind::Number) | FindBit(TFindKind::Code))) !=
            (FindBit(TFindKind::Number) | FindBit(TFindKind::Code)))
            GTEST_SKIP() << "this build has no text or code finder";
        if (!made_) GTEST_SKIP() << "the labelled pictures cannot be made here";
        window().AutoFind = FindBit(TFindKind::Number) | FindBit(TFindKind::Code);
        window().SyncAutoMenu();
    }
    // chat.png opened with only numbers and codes to find; its pixels and undo steps before anything.
    struct Opened {
        TIEBitmap* b;
        std::vector<uint8_t> before;
        int steps;
    };
    Opened openChat() {
        numbersAndCodes();
        open(pictures_ + "/chat.png");
        TIEBitmap* b = window().IView->IEBitmap();
        return {b, pixelsOf(b), window().IView->Proc()->UndoCount()};
    }
    std::vector<labels::Label> chatLabels(const char* kind) {
        std::vector<labels::Label> out;
        for (const auto& l : all_)
            if (l.file == "chat.png" && l.kind == kind) out.push_back(l);
        return out;
    }

    static inline std::string pictures_;
    static inline bool made_ = false;
    static inline std::vector<labels::Label> all_;
    fs::path dir_;
    std::string ini_;
    std::unique_ptr<TFrmZelkor> frm_;
    QuietSeam* seam_ = nullptr;
};

TEST_F(AutoDetectWindow, ButtonAndMenuOfKindsRememberedInTheSettingsFile) {
    TFrmZelkor& w = window();
    EXPECT_EQ(w.BtnAuto->toolTip(), QString::fromUtf8("自动识别"));
    EXPECT_EQ(w.BtnAuto->parentWidget(), w.PanelTop);
    EXPECT_EQ(w.BtnAuto->menu(), w.PopupMenuAuto);
    EXPECT_FALSE(w.BtnAuto->icon().isNull());
    // After the specified buttons, inside the narrowest window.
    EXPECT_GT(w.BtnAuto->x(), w.BtnHelp->geometry().right());
    EXPECT_LE(w.BtnAuto->geometry().right(), 900 - 16);
    struct Item {
        const char* name;
        const char* text;
        TFindKind kind;
        bool byDefault;
    };
    const Item items[] = {{"PM_AutoFace", "人脸", TFindKind::Face, true},
                          {"PM_AutoText", "文字", TFindKind::Text, false},
                          {"PM_AutoNumber", "数字与号码", TFindKind::Number, true},
                          {"PM_AutoCode", "二维码与条码", TFindKind::Code, true}};
    for (const Item& i : items) {
        SCOPED_TRACE(i.name);
        QAction* a = item(i.name);
        // A kind the build cannot find is not in the menu.
        ASSERT_EQ(a != nullptr, (FindableKinds() & FindBit(i.kind)) != 0);
        if (!a) continue;
        EXPECT_EQ(a->text(), QString::fromUtf8(i.text));
        EXPECT_TRUE(a->isCheckable());
        EXPECT_EQ(a->isChecked(), i.byDefault);
    }
    // Turning items over is remembered for the next start.
    QAction* face = item("PM_AutoFace");
    QAction* text = item("PM_AutoText");
    if (!face || !text) GTEST_SKIP() << "this build lacks the face or text finder";
    face->trigger();
    text->trigger();
    EXPECT_EQ(w.AutoFind & FindBit(TFindKind::Face), 0);
    EXPECT_NE(w.AutoFind & FindBit(TFindKind::Text), 0);
    w.close();
    frm_.reset();
    std::ifstream in(ini_);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("AutoFindFaces=0"), std::string::npos) << s.str();
    EXPECT_NE(s.str().find("AutoFindText=1"), std::string::npos) << s.str();
    // A switch left at its default is not written into a file that never had it.
    EXPECT_EQ(s.str().find("AutoFindNumbers"), std::string::npos) << s.str();
    EXPECT_FALSE(item("PM_AutoFace")->isChecked());
    EXPECT_TRUE(item("PM_AutoText")->isChecked());
    EXPECT_TRUE(item("PM_AutoNumber")->isChecked());
}

TEST_F(AutoDetectWindow, ProposalsWaitForEnterAndBecomeOneMosaicAndOneUndoStep) {
    const auto [b, before, steps] = openChat();
    TFrmZelkor& w = window();

    w.BtnAuto->click();
    ASSERT_TRUE(w.ProposalsPending);
    EXPECT_TRUE(w.BtnSel->isChecked()) << "the region tools add to the proposals";
    EXPECT_EQ(w.LabelInfo->text(),
              QString::fromUtf8("找到 5 个号码、1 个二维码（点击可去掉一个）；按 Enter 打码，Esc 取消"));
    EXPECT_EQ(pixelsOf(b), before) << "nothing is hidden before Enter";
    EXPECT_EQ(w.IView->Proc()->UndoCount(), steps);
    ASSERT_EQ(w.Proposals.size(), 6u);
    EXPECT_EQ(w.IView->ProposalMarks().size(), 6u) << "each proposal is drawn on its own";

    // A plain drag adds a rectangle, Ctrl cuts the first number out again.
    const labels::Label phone = chatLabels("number").at(0);
    drag(10, 10, 60, 60, 0);
    EXPECT_TRUE(w.ProposalsPending);
    ASSERT_EQ(w.ProposalShapes.size(), 1u);
    EXPECT_EQ(w.ProposalShapes[0].Values, std::vector<int>{1});
    drag(phone.x1 - 30, phone.y1 - 30, phone.x2 + 30, phone.y2 + 30, ssCtrl);
    EXPECT_TRUE(w.ProposalsPending);
    EXPECT_EQ(w.Proposals.size(), 6u);
    ASSERT_EQ(w.ProposalShapes.size(), 2u);
    EXPECT_EQ(w.ProposalShapes[1].Values, std::vector<int>{0});
    EXPECT_EQ(pixelsOf(b), before);

    key(ieKeyReturn);
    EXPECT_FALSE(w.ProposalsPending);
    EXPECT_FALSE(w.IView->Selected);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), steps + 1) << "one undo step for everything hidden";
    const std::vector<uint8_t> after = pixelsOf(b);
    EXPECT_NE(after, before);
    auto same = [&](const labels::Label& l) {
        for (int y = l.y1; y < l.y2; ++y)
            if (std::memcmp(b->ScanLine(y) + 3 * l.x1, before.data() + (size_t(y) * b->Width() + l.x1) * 3, 3 * (l.x2 - l.x1)))
                return false;
        return true;
    };
    EXPECT_TRUE(same(phone)) << "the number cut out with Ctrl stays as it was";
    for (const labels::Label& l : chatLabels("number"))
        if (l.text != phone.text) {
            EXPECT_FALSE(same(l)) << l.text;
        }
    EXPECT_FALSE(same(chatLabels("code").at(0)));

    w.BtnUndo->click();
    EXPECT_EQ(pixelsOf(b), before) << "one undo brings everything back";
}

TEST_F(AutoDetectWindow, EscapeDropsTheProposalsAndASecondClickAppliesThem) {
    const auto [b, before, steps] = openChat();
    TFrmZelkor& w = window();

    w.BtnAuto->click();
    ASSERT_TRUE(w.ProposalsPending);
    key(ieKeyEscape);
    EXPECT_FALSE(w.ProposalsPending);
    EXPECT_FALSE(w.IView->Selected);
    EXPECT_EQ(pixelsOf(b), before);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), steps);

    w.BtnAuto->click();
    ASSERT_TRUE(w.ProposalsPending);
    w.BtnAuto->click();
    EXPECT_FALSE(w.ProposalsPending);
    EXPECT_NE(pixelsOf(b), before);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), steps + 1);

    // What is hidden is not found again.
    w.BtnAuto->click();
    EXPECT_FALSE(w.ProposalsPending);
    EXPECT_EQ(w.LabelInfo->text(), QString::fromUtf8("没有找到需要打码的内容"));

    // Going to the brush and back, zooming: the proposals stay, and so does what the status says.
    w.BtnUndo->click();
    w.BtnAuto->click();
    ASSERT_TRUE(w.ProposalsPending);
    const QString status = w.LabelInfo->text();
    w.BtnMCK->click();
    w.BtnZoomIn->click();
    w.BtnSel->click();
    EXPECT_TRUE(w.ProposalsPending);
    EXPECT_EQ(w.Proposals.size(), 6u);
    EXPECT_EQ(w.LabelInfo->text(), status);
    EXPECT_EQ(pixelsOf(b), before);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), steps);
    key(ieKeyReturn);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), steps + 1);
}

TEST_F(AutoDetectWindow, NothingFoundSaysSo) {
    numbersAndCodes();
    TFrmZelkor& w = window();
    open(pictures_ + "/plain_baboon.png");
    w.BtnAuto->click();
    EXPECT_FALSE(w.ProposalsPending);
    EXPECT_FALSE(w.IView->Selected);
    EXPECT_EQ(w.LabelInfo->text(), QString::fromUtf8("没有找到需要打码的内容"));
    // Without a picture the button does nothing.
    frm_.reset();
    window().BtnAuto->click();
    EXPECT_FALSE(window().ProposalsPending);
}

// The helper program with a face finder that fails as `mode` says, for the life of the object.
struct FailingFinder {
    explicit FailingFinder(const char* mode) {
        const std::string path = std::string(TESSARO_BINARY_DIR) + "/tests/tessaro-finder-failing";
        Ready = ::access(path.c_str(), X_OK) == 0;
        qputenv("TESSARO_FINDER", QByteArray::fromStdString(path));
        qputenv("TESSARO_TEST_FINDER_FAILURE", mode);
    }
    ~FailingFinder() {
        qunsetenv("TESSARO_FINDER");
        qunsetenv("TESSARO_TEST_FINDER_FAILURE");
    }
    bool Ready = false;
};

// A library that aborts while looking for faces ends only its helper process: the window keeps its
// picture and history, says what failed, and the numbers and the code found meanwhile are proposed.
TEST_F(AutoDetectWindow, AnAbortingLibraryLeavesThePictureAndHistoryAndIsReported) {
    const FailingFinder failing("abort");
    if (!failing.Ready) GTEST_SKIP() << "no failing helper in this build";
    const Opened o = openChat();
    if (!(FindableKinds() & FindBit(TFindKind::Face))) GTEST_SKIP() << "this build has no face finder";
    TFrmZelkor& w = window();
    w.AutoFind |= FindBit(TFindKind::Face);
    w.SyncAutoMenu();
    w.BtnAuto->click();
    EXPECT_TRUE(w.LabelInfo->text().startsWith(QString::fromUtf8("识别失败：人脸（程序库异常中止，信号 6）。找到 ")))
        << w.LabelInfo->text().toStdString();
    EXPECT_TRUE(w.ProposalsPending);
    EXPECT_EQ(pixelsOf(w.IView->IEBitmap()), o.before);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), o.steps);
    // The proposals that did come are hidden as usual.
    key(ieKeyReturn);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), o.steps + 1);
}

// Esc stops a search that does not end; nothing is proposed and the window goes on.
TEST_F(AutoDetectWindow, EscapeStopsASearchThatHangs) {
    const FailingFinder failing("hang");
    if (!failing.Ready) GTEST_SKIP() << "no failing helper in this build";
    const Opened o = openChat();
    if (!(FindableKinds() & FindBit(TFindKind::Face))) GTEST_SKIP() << "this build has no face finder";
    TFrmZelkor& w = window();
    w.AutoFind = FindBit(TFindKind::Face);
    w.SyncAutoMenu();
    QElapsedTimer pressed;
    QTimer::singleShot(400, &w, [&] {
        pressed.start();
        QTest::keyClick(w.IView, Qt::Key_Escape);
    });
    w.BtnAuto->click();
    EXPECT_TRUE(pressed.isValid());
    EXPECT_LT(pressed.elapsed(), 1000);  // 200 ms on a quiet machine; generous for a loaded one
    EXPECT_EQ(w.LabelInfo->text(), QString::fromUtf8("已取消识别"));
    EXPECT_FALSE(w.ProposalsPending);
    EXPECT_EQ(pixelsOf(w.IView->IEBitmap()), o.before);
    EXPECT_EQ(w.IView->Proc()->UndoCount(), o.steps);
}

}  // namespace
