// The main window's workflow, offscreen, with the questions and file dialogs answered by a script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <deque>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "app/document.h"
#include "app/frm_option.h"
#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "core/pixelize.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "io/codecs/main_metadata.h"
#include "io/dialogs/image_dialogs.h"
#include "io/file_commit.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

const QString kHintOpen = QString::fromUtf8("点击“打开”按钮，选择需要处理的图片文件。");
const QString kHintRect = QString::fromUtf8("按住鼠标左键并拖动，选择矩形区域并打码（Esc键取消选择）");
const QString kHintCircle = QString::fromUtf8("按住鼠标左键并拖动，选择圆形区域并打码（Esc键取消选择）");
const QString kHintLasso = QString::fromUtf8("按住鼠标左键选择任意区域并打码（Esc键取消选择）");
const QString kHintBrush = QString::fromUtf8("按住鼠标左键进行涂鸦打码（可选择画笔粗细）");
const QString kAskSave = QString::fromUtf8("当前图片已修改，需要保存吗？");

// Answers the window's questions and dialogs from queues and records what was asked.
struct ScriptedSeam : TShellSeam {
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> openChoices;  // empty string = cancel
    std::deque<QString> saveChoices;
    std::vector<QString> asked, informed, log;
    QString lastOpenDir, lastSaveDir, lastProposed;

    QMessageBox::StandardButton Ask(QWidget*, const QString& text,
                                    QMessageBox::StandardButtons buttons) override {
        asked.push_back(text);
        log.push_back("ask");
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answers.empty()) return QMessageBox::Cancel;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void Inform(QWidget*, const QString& text) override {
        informed.push_back(text);
        log.push_back("inform");
    }
    bool OpenFile(QWidget*, const QString& initialDir, QString& fileName, int& frame) override {
        log.push_back("open");
        lastOpenDir = initialDir;
        frame = 0;
        if (openChoices.empty()) return false;
        QString c = openChoices.front();
        openChoices.pop_front();
        if (c.isEmpty()) return false;
        fileName = c;
        return true;
    }
    // Runs while the save dialog would be open (a user ticking its check boxes).
    std::function<void()> whileSaving;
    bool SaveFile(QWidget*, const QString& initialDir, QString& fileName) override {
        log.push_back("save");
        if (whileSaving) whileSaving();
        lastSaveDir = initialDir;
        lastProposed = fileName;
        if (saveChoices.empty()) return false;
        QString c = saveChoices.front();
        saveChoices.pop_front();
        if (c.isEmpty()) return false;
        fileName = c;
        return true;
    }
    bool OpenUrl(const QString&) override { return true; }
};

// A picture with a colour ramp, so that mosaic cells show as runs of equal pixels.
void writePicture(const std::string& path, int w, int h) {
    TIEViewBase view;
    TIEBitmap* b = view.IEBitmap();
    b->Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[x * 3] = static_cast<uint8_t>(y * 3);
            row[x * 3 + 1] = static_cast<uint8_t>(x * 7 + y);
            row[x * 3 + 2] = static_cast<uint8_t>(x * 5);
        }
    }
    TIEIO::Of(view)->SaveToFile(path, 0);
}

std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TRGB pixel(TIEBitmap* b, int x, int y) {
    return reinterpret_cast<const TRGB*>(b->ScanLine(y))[x];
}

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureTestApplication();
        dir_ = fs::temp_directory_path() / ("tessaro-shell-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ini_ = (dir_ / "Options.ini").string();
        SetSettingsFileOverride(ini_);
    }
    void TearDown() override {
        frm_.reset();
        SetSettingsFileOverride("");
        SetFrmOptionRunner(nullptr);
        fs::remove_all(dir_);
    }
    TFrmZelkor& window() {
        if (!frm_) {
            auto s = std::make_unique<ScriptedSeam>();
            seam_ = s.get();
            frm_ = std::make_unique<TFrmZelkor>(nullptr, std::move(s));
            frm_->show();
            QApplication::processEvents();
        }
        return *frm_;
    }
    QString picture(const char* name, int w = 240, int h = 160) {
        std::string p = (dir_ / name).string();
        writePicture(p, w, h);
        return QString::fromStdString(p);
    }
    void open(const QString& file) {
        seam_->openChoices.push_back(file);
        window().BtnOpen->click();
    }
    // Drags a rectangle over picture pixels (x1, y1) .. (x2, y2) through the view's mouse input.
    void dragRect(int x1, int y1, int x2, int y2) {
        TIEView* v = window().IView;
        v->MouseDown(mbLeft, ssLeft, v->XBmp2Scr(x1), v->YBmp2Scr(y1));
        v->MouseMove(ssLeft, v->XBmp2Scr((x1 + x2) / 2), v->YBmp2Scr((y1 + y2) / 2));
        v->MouseMove(ssLeft, v->XBmp2Scr(x2), v->YBmp2Scr(y2));
        v->MouseUp(mbLeft, 0, v->XBmp2Scr(x2), v->YBmp2Scr(y2));
    }
    // Puts one region mosaic on the picture, which makes it count as modified.
    void modify() {
        window().PM_RectSel->trigger();
        dragRect(20, 20, 60, 60);
        ASSERT_TRUE(window().BtnUndo->isEnabled());
    }

    fs::path dir_;
    std::string ini_;
    std::unique_ptr<TFrmZelkor> frm_;
    ScriptedSeam* seam_ = nullptr;
};

TEST_F(ShellTest, StartsInBrushModeWithNothingToUndo) {
    TFrmZelkor& w = window();
    EXPECT_EQ(w.windowTitle(), "Tessaro 1.0.0.0");
    EXPECT_TRUE(w.BtnMCK->isChecked());
    EXPECT_FALSE(w.BtnSel->isChecked());
    EXPECT_FALSE(w.BtnUndo->isEnabled());
    EXPECT_FALSE(w.BtnRedo->isEnabled());
    EXPECT_TRUE(w.LabelZoom->text().isEmpty());
    EXPECT_EQ(w.LabelInfo->text(), kHintOpen);
    EXPECT_TRUE(w.LabelInfoFile->text().isEmpty());
    EXPECT_EQ(w.CurrentTool(), 4);
    EXPECT_EQ(w.IView->RetouchTool()->PixelSize, 10);
    EXPECT_EQ(w.IView->RetouchTool()->BrushSize(), 20);
    EXPECT_EQ(w.IView->RetouchTool()->RetouchMode(), iermPixelize);
    EXPECT_TRUE(w.PM_RectSel->isChecked());
    ASSERT_EQ(w.ComboBoxPen->count(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(w.ComboBoxPen->itemText(i), QString::number((i + 1) * 10));
    EXPECT_EQ(w.ComboBoxPen->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(w.Size, 0.01);
    EXPECT_TRUE(w.CurOpenPath.isEmpty());
}

TEST_F(ShellTest, HintsFollowTheToolOnlyWhenAPictureIsShown) {
    TFrmZelkor& w = window();
    w.BtnSel->click();
    EXPECT_EQ(w.LabelInfo->text(), kHintOpen);
    EXPECT_EQ(w.CurrentTool(), 0);
    w.PM_CirSel->trigger();
    EXPECT_EQ(w.LabelInfo->text(), kHintOpen);
    EXPECT_EQ(w.CurrentTool(), 1);
    EXPECT_TRUE(w.BtnSel->isChecked());
    w.BtnMCK->click();
    EXPECT_EQ(w.LabelInfo->text(), kHintBrush) << "the brush button shows its hint even without a picture";

    open(picture("p.png"));
    EXPECT_EQ(w.LabelInfo->text(), kHintBrush);
    struct Step {
        QAction* item;
        int tool;
        QString hint;
        int cursor;
    } steps[] = {{w.PM_CirSel, 1, kHintCircle, crIECrossSight},
                 {w.PM_AnySel, 2, kHintLasso, crIELasso},
                 {w.PM_RectSel, 0, kHintRect, crIECrossSightPlus}};
    for (const Step& s : steps) {
        w.BtnMCK->click();
        s.item->trigger();
        EXPECT_TRUE(s.item->isChecked());
        EXPECT_TRUE(w.BtnSel->isChecked());
        EXPECT_FALSE(w.BtnMCK->isChecked());
        EXPECT_EQ(w.SelDownImageIndex(), s.tool);
        EXPECT_EQ(w.CurrentTool(), s.tool);
        EXPECT_EQ(w.LabelInfo->text(), s.hint);
        EXPECT_EQ(w.IView->Cursor(), s.cursor);
        EXPECT_EQ((w.IView->SelectionOptions() & SO(iesoDisableOneClickDeselect)) != 0, s.tool != 2);
        EXPECT_EQ(w.IView->SelectionOptions() & SO(iesoCircleSizeable), 0u);
    }
    // The shape chosen last comes back with the region button.
    w.PM_AnySel->trigger();
    w.BtnMCK->click();
    EXPECT_EQ(w.LabelInfo->text(), kHintBrush);
    w.BtnSel->click();
    EXPECT_EQ(w.CurrentTool(), 2);
    EXPECT_EQ(w.LabelInfo->text(), kHintLasso);
}

TEST_F(ShellTest, PenSizeAppliesOnlyInBrushMode) {
    TFrmZelkor& w = window();
    w.BtnSel->click();
    w.ComboBoxPen->setCurrentIndex(4);
    w.ComboBoxPenChange(w.ComboBoxPen);
    EXPECT_EQ(w.IView->RetouchTool()->BrushSize(), 20);
    w.BtnMCK->click();
    EXPECT_EQ(w.IView->RetouchTool()->BrushSize(), 50);
    w.ComboBoxPen->setCurrentIndex(8);
    w.ComboBoxPenChange(w.ComboBoxPen);
    EXPECT_EQ(w.IView->RetouchTool()->BrushSize(), 90);
}

TEST_F(ShellTest, CellSizesOfBrushAndRegionOnA1000By500Picture) {
    TFrmZelkor& w = window();
    QString file = picture("wide.png", 1000, 500);
    open(file);
    ASSERT_EQ(w.LabelInfoFile->text(), file);
    EXPECT_EQ(w.IView->RetouchTool()->PixelSize, 10);
    EXPECT_EQ(w.LabelZoom->text(), "100%");
    EXPECT_DOUBLE_EQ(w.IView->Zoom(), 100);

    w.PM_RectSel->trigger();
    dragRect(100, 100, 180, 164);
    EXPECT_FALSE(w.IView->Selected) << "the selection is removed once pixelated";
    EXPECT_TRUE(w.BtnUndo->isEnabled());
    EXPECT_FALSE(w.BtnRedo->isEnabled());
    TIEBitmap* b = w.IView->IEBitmap();
    // Cells of Ceil(0.01 * 750) = 8 pixels starting at the rectangle's corner.
    for (int x = 100; x < 180; ++x) EXPECT_EQ(pixel(b, x, 120), pixel(b, 100 + (x - 100) / 8 * 8, 120)) << x;
    EXPECT_NE(pixel(b, 100, 120), pixel(b, 108, 120));
    // Outside the rectangle the picture is untouched.
    EXPECT_EQ(pixel(b, 99, 120), CreateRGB(static_cast<uint8_t>(99 * 5), static_cast<uint8_t>(99 * 7 + 120),
                                           static_cast<uint8_t>(120 * 3)));
    EXPECT_EQ(pixel(b, 120, 164),
              CreateRGB(static_cast<uint8_t>(120 * 5), static_cast<uint8_t>(120 * 7 + 164),
                        static_cast<uint8_t>(164 * 3)));

    // Undo restores the picture and moves the step to redo; redo reverses that.
    TRGB mosaic = pixel(b, 101, 101);
    w.BtnUndo->click();
    b = w.IView->IEBitmap();
    EXPECT_FALSE(w.BtnUndo->isEnabled());
    EXPECT_TRUE(w.BtnRedo->isEnabled());
    EXPECT_EQ(pixel(b, 101, 101),
              CreateRGB(static_cast<uint8_t>(101 * 5), static_cast<uint8_t>(101 * 7 + 101),
                        static_cast<uint8_t>(101 * 3)));
    w.BtnRedo->click();
    b = w.IView->IEBitmap();
    EXPECT_TRUE(w.BtnUndo->isEnabled());
    EXPECT_FALSE(w.BtnRedo->isEnabled());
    EXPECT_EQ(pixel(b, 101, 101), mosaic);

    // Opening the same file in region mode leaves the brush's cell size alone.
    w.IView->RetouchTool()->PixelSize = 33;
    seam_->answers.push_back(QMessageBox::No);
    open(file);
    EXPECT_EQ(w.IView->RetouchTool()->PixelSize, 33);
    EXPECT_EQ(w.LabelInfo->text(), kHintRect);
    EXPECT_FALSE(w.BtnUndo->isEnabled());
}

TEST_F(ShellTest, EscapeRemovesTheSelection) {
    TFrmZelkor& w = window();
    open(picture("p.png"));
    int esc = ieKeyEscape;
    w.IViewKeyDown(w.IView, esc, 0);  // nothing selected: no effect
    EXPECT_FALSE(w.IView->Selected);
    w.IView->SelectionMask()->SetSize(w.IView->IEBitmap()->Width(), w.IView->IEBitmap()->Height(), 1);
    w.IView->Selected = true;
    w.IViewKeyDown(w.IView, esc, 0);
    EXPECT_FALSE(w.IView->Selected);
}

TEST_F(ShellTest, ArrowKeysScrollTheViewInEveryMode) {
    TFrmZelkor& w = window();
    open(picture("big.png", 3000, 2000));
    auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { SendKey(w.IView, key, QString(), mods); };
    struct Mode {
        const char* name;
        std::function<void()> choose;
    };
    const Mode modes[] = {
        {"brush, as at start-up", [] {}},
        {"rectangle", [&] { w.PM_RectSel->trigger(); }},
        {"brush again", [&] { w.BtnMCK->click(); }},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        m.choose();
        w.IView->SetViewXY(0, 0);
        press(Qt::Key_Right);
        EXPECT_EQ(w.IView->ViewX(), 1);
        press(Qt::Key_Down, Qt::ShiftModifier);
        EXPECT_EQ(w.IView->ViewY(), 10);
        press(Qt::Key_Left);
        EXPECT_EQ(w.IView->ViewX(), 0);
    }
    EXPECT_FALSE(w.BtnUndo->isEnabled());
}

TEST_F(ShellTest, SizeDialogUpdatesTheBrushOnlyInBrushMode) {
    TFrmZelkor& w = window();
    open(picture("big.png", 2000, 20));
    EXPECT_EQ(w.IView->RetouchTool()->PixelSize, 20);
    SetFrmOptionRunner([](TFrmOption& d) {
        d.EditSzie->setValue(3);
        return int(QDialog::Accepted);
    });
    w.BtnOption->click();
    EXPECT_DOUBLE_EQ(w.Size, 0.015);
    EXPECT_EQ(w.IView->RetouchTool()->PixelSize, 30);

    w.BtnSel->click();
    SetFrmOptionRunner([](TFrmOption& d) {
        d.EditSzie->setValue(5);
        return int(QDialog::Accepted);
    });
    w.BtnOption->click();
    EXPECT_DOUBLE_EQ(w.Size, 0.025);
    EXPECT_EQ(w.IView->RetouchTool()->PixelSize, 30);
    SetFrmOptionRunner([](TFrmOption&) { return int(QDialog::Rejected); });
    w.BtnOption->click();
    EXPECT_DOUBLE_EQ(w.Size, 0.025);
}

TEST_F(ShellTest, SettingsAreReadAtStartAndWrittenOnClose) {
    { std::ofstream(ini_) << "[OTHER]\nx=1\n[OPTION]\nCurOpenPath=/pics/\nSize=0.2\n"; }
    TFrmZelkor& w = window();
    EXPECT_EQ(w.CurOpenPath, "/pics/");
    EXPECT_TRUE(w.CurSavePath.isEmpty());
    EXPECT_DOUBLE_EQ(w.Size, 0.05);  // clamped into the dialog's range
    int shown = 0;
    static int* shownPtr;
    shownPtr = &shown;
    SetFrmOptionRunner([](TFrmOption& d) {
        *shownPtr = d.EditSzie->value();
        return int(QDialog::Rejected);
    });
    w.BtnOption->click();
    EXPECT_EQ(shown, 10);
    EXPECT_DOUBLE_EQ(w.Size, 0.05);

    QString file = picture("p.png");
    open(file);
    EXPECT_EQ(seam_->lastOpenDir, "/pics/");
    EXPECT_EQ(w.CurOpenPath, QString::fromStdString(dir_.string() + "/"));
    EXPECT_TRUE(w.close());
    EXPECT_EQ(readFile(ini_),
              "[OTHER]\nx=1\n[OPTION]\nCurOpenPath=" + dir_.string() + "/\nSize=0.05\nCurSavePath=\nIrreversible=0\n"
              "StripMetadata=0\nPenSize=20\nSelectionShape=0\n");
}

TEST_F(ShellTest, PenAndRegionShapeComeBackAfterARestart) {
    TFrmZelkor& w = window();
    EXPECT_EQ(w.ComboBoxPen->currentText(), "20");
    EXPECT_EQ(w.SelDownImageIndex(), 0);
    // Chosen as a user does: the pen from its list, the shape from the menu, then back to the brush.
    w.ComboBoxPen->setCurrentIndex(5);
    emit w.ComboBoxPen->activated(5);
    w.PM_AnySel->trigger();
    w.BtnMCK->click();
    EXPECT_TRUE(w.close());
    EXPECT_EQ(GetPrivateProfileString("OPTION", "PenSize", "", ini_), "60");
    EXPECT_EQ(GetPrivateProfileString("OPTION", "SelectionShape", "", ini_), "2");

    frm_.reset();
    TFrmZelkor& again = window();
    EXPECT_EQ(again.ComboBoxPen->currentText(), "60");
    EXPECT_EQ(again.IView->RetouchTool()->BrushSize(), 60);
    EXPECT_TRUE(again.BtnMCK->isChecked());  // the brush is the tool at start, as always
    EXPECT_EQ(again.CurrentTool(), 4);
    EXPECT_EQ(again.SelDownImageIndex(), 2);
    EXPECT_TRUE(again.PM_AnySel->isChecked());
    again.BtnSel->click();
    EXPECT_EQ(again.CurrentTool(), 2);

    // Values no run writes are taken as the defaults, without a word.
    struct Case {
        const char* pen;
        const char* shape;
        const char* penShown;
        int shapeShown;
    } cases[] = {
        {"90", "1", "90", 1},  {" 10 ", "0", "10", 0}, {"35", "3", "20", 0}, {"100", "-1", "20", 0},
        {"0", "x", "20", 0},   {"abc", "", "20", 0},   {"-20", "1.5", "20", 0}, {"1e1", "01", "20", 1},
        {nullptr, nullptr, "20", 0},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.pen ? c.pen : "(none)") + " / " + (c.shape ? c.shape : "(none)");
        frm_.reset();
        {
            std::ofstream f(ini_);
            f << "[OPTION]\n";
            if (c.pen) f << "PenSize=" << c.pen << "\n";
            if (c.shape) f << "SelectionShape=" << c.shape << "\n";
        }
        TFrmZelkor& v = window();
        EXPECT_EQ(v.ComboBoxPen->currentText().toStdString(), c.penShown) << what;
        EXPECT_EQ(v.IView->RetouchTool()->BrushSize(), QString(c.penShown).toInt()) << what;
        EXPECT_EQ(v.SelDownImageIndex(), c.shapeShown) << what;
        QAction* const items[] = {v.PM_RectSel, v.PM_CirSel, v.PM_AnySel};
        EXPECT_TRUE(items[c.shapeShown]->isChecked()) << what;
        EXPECT_TRUE(seam_->informed.empty()) << what;
    }
}

TEST_F(ShellTest, IrreversibleSelectionsAndStrokesDependOnlyOnPixelsNoneOfThemHides) {
    // Two adjacent rectangles and two crossing strokes, with undo and redo in between, on a
    // picture and on the same picture changed only where the first run's mosaic lies: the same
    // seeds must give the same pixels and the same file.
    auto run = [&](const QString& file, const std::string& out) {
        frm_.reset();
        {
            std::ofstream f(ini_);
            f << "[OPTION]\nSize=0.05\nIrreversible=1\n";
        }
        TFrmZelkor& w = window();
        open(file);
        TIEView* v = w.IView;
        v->Proc()->PixelizeSeed = 101;
        v->RetouchTool()->PixelizeSeed = 202;
        w.PM_RectSel->trigger();
        dragRect(20, 20, 60, 60);
        dragRect(60, 20, 100, 60);
        w.BtnUndo->click();
        w.BtnRedo->click();
        w.BtnMCK->click();
        auto stroke = [&](int x1, int y1, int x2, int y2) {
            v->MouseDown(mbLeft, ssLeft, v->XBmp2Scr(x1), v->YBmp2Scr(y1));
            v->MouseMove(ssLeft, v->XBmp2Scr((x1 + x2) / 2), v->YBmp2Scr((y1 + y2) / 2));
            v->MouseMove(ssLeft, v->XBmp2Scr(x2), v->YBmp2Scr(y2));
            v->MouseUp(mbLeft, 0, v->XBmp2Scr(x2), v->YBmp2Scr(y2));
        };
        stroke(30, 66, 110, 66);  // below the rectangles, within their cells' ring
        w.BtnUndo->click();
        w.BtnRedo->click();
        stroke(70, 40, 70, 100);
        EXPECT_EQ(v->Proc()->UndoCount(), 4);
        TIEIO::Of(*v)->SaveToFile(out, 0);
        auto copy = std::make_unique<TIEBitmap>();
        copy->SetLocation(ieMemory);
        copy->Assign(v->IEBitmap());
        return copy;
    };
    const QString plain = picture("plain.png");
    const std::string changed = (dir_ / "changed.png").string();
    const std::string outPlain = (dir_ / "out_plain.png").string(), outChanged = (dir_ / "out_changed.png").string();
    const auto a = run(plain, outPlain);
    int hidden = 0;
    {
        TIEViewBase v;
        ASSERT_TRUE(TIEIO::Of(v)->LoadFromFile(plain.toStdString(), true));
        TIEBitmap* b = v.IEBitmap();
        ASSERT_EQ(b->Width(), a->Width());
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < b->Width(); ++x) {
                uint8_t* p = b->ScanLine(y) + 3 * x;
                if (std::memcmp(p, a->ScanLine(y) + 3 * x, 3) == 0) continue;
                ++hidden;
                p[0] = static_cast<uint8_t>(255 - p[0]);
                p[1] = static_cast<uint8_t>(x * y);
            }
        TIEIO::Of(v)->SaveToFile(changed, 0);
    }
    EXPECT_GT(hidden, 3000);  // both rectangles and both strokes
    const auto b = run(QString::fromStdString(changed), outChanged);
    int differing = 0;
    for (int y = 0; y < a->Height(); ++y) differing += std::memcmp(a->ScanLine(y), b->ScanLine(y), 3 * a->Width()) != 0;
    EXPECT_EQ(differing, 0) << "rows differ: hidden pixels showed through";
    EXPECT_TRUE(readFile(outPlain) == readFile(outChanged)) << "the files differ";
}

TEST_F(ShellTest, IrreversibleModeFromTheSettingsReachesRegionsAndBrush) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}, {"2", false}, {"-1", false}, {nullptr, false}};
    for (const Case& c : cases) {
        frm_.reset();
        {
            std::ofstream f(ini_);
            f << "[OPTION]\nSize=0.05\n";
            if (c.value) f << "Irreversible=" << c.value << "\n";
        }
        TFrmZelkor& w = window();
        EXPECT_EQ(w.Irreversible, c.on) << (c.value ? c.value : "(missing)");
        EXPECT_EQ(w.IView->RetouchTool()->PixelizeMode, c.on ? iepmIrreversible : iepmMean);
        EXPECT_TRUE(w.close());
        EXPECT_NE(readFile(ini_).find(c.on ? "Irreversible=1\n" : "Irreversible=0\n"), std::string::npos);
    }
    // Turned on in the dialog: a region gets cells other than the mean mosaic's, and nothing
    // outside it changes.
    frm_.reset();
    fs::remove(ini_);
    TFrmZelkor& w = window();
    SetFrmOptionRunner([](TFrmOption& d) {
        d.CheckBoxIrreversible->setChecked(true);
        return int(QDialog::Accepted);
    });
    w.BtnOption->click();
    EXPECT_TRUE(w.Irreversible);
    EXPECT_EQ(w.IView->RetouchTool()->PixelizeMode, iepmIrreversible);
    open(picture("p.png"));
    w.PM_RectSel->trigger();
    auto before = std::vector<TRGB>();
    for (int y = 0; y < w.IView->IEBitmap()->Height(); ++y)
        for (int x = 0; x < w.IView->IEBitmap()->Width(); ++x) before.push_back(pixel(w.IView->IEBitmap(), x, y));
    TIEBitmap mean;
    mean.SetLocation(ieMemory);
    mean.Assign(w.IView->IEBitmap());
    mean.ConvertPixelFormat(ie24RGB);
    PixelizeBitmap(&mean, nullptr, PixelizeBlockSize(w.Size, mean.Width(), mean.Height()), 20, 20, 60, 60);
    dragRect(20, 20, 60, 60);
    ASSERT_TRUE(w.BtnUndo->isEnabled());
    int differsFromMean = 0;
    for (int y = 20; y < 60; ++y)
        differsFromMean += std::memcmp(mean.ScanLine(y) + 60, w.IView->IEBitmap()->ScanLine(y) + 60, 120) != 0;
    EXPECT_GT(differsFromMean, 0);
    int changedOutside = 0, changedInside = 0;
    for (int y = 0; y < w.IView->IEBitmap()->Height(); ++y)
        for (int x = 0; x < w.IView->IEBitmap()->Width(); ++x) {
            const TRGB a = before[static_cast<size_t>(y) * w.IView->IEBitmap()->Width() + x];
            const TRGB b = pixel(w.IView->IEBitmap(), x, y);
            const bool same = a.r == b.r && a.g == b.g && a.b == b.b;
            const bool inside = x >= 20 && x < 60 && y >= 20 && y < 60;
            (inside ? changedInside : changedOutside) += same ? 0 : 1;
        }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_GT(changedInside, 0);
    w.BtnUndo->click();  // nothing left to ask about on closing
    EXPECT_TRUE(w.close());
    EXPECT_NE(readFile(ini_).find("Irreversible=1\n"), std::string::npos);
}

TEST_F(ShellTest, StripMetadataFromTheSettingsAndTheSaveDialogReachesTheFile) {
    const std::string fixture = std::string(TESSARO_SOURCE_DIR) + "/tests/io/fixtures/metadata.jpg";
    // What a saved JPEG carries, by marker: COM, APP13, XMP and GPS in the EXIF count as telling.
    auto telling = [](const std::string& path) {
        TIEViewBase v;
        TIEIO* io = TIEIO::Of(v);
        EXPECT_TRUE(io->LoadFromFile(path, true));
        int n = 0;
        for (const TIEJpegMarker& m : io->Params().JpegMarkers) {
            const bool exif = m.Marker == 0xE1 && m.Data.size() > 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0;
            const bool icc = m.Marker == 0xE2 && m.Data.size() > 12 && std::memcmp(m.Data.data(), "ICC_PROFILE", 11) == 0;
            const bool jfif = m.Marker == 0xE0;
            if (exif) {
                const std::vector<uint8_t> t(m.Data.begin() + 6, m.Data.end());
                n += IEMinimalExif(t.data(), t.size()) == t ? 0 : 1;
            } else if (!icc && !jfif) {
                ++n;
            }
        }
        return n;
    };
    ASSERT_GT(telling(fixture), 0);
    struct Case {
        const char* setting;
        int tick;  // -1 leave the box, 0 clear it, 1 tick it
        bool confirm;
        bool stripped, remembered;
    } cases[] = {
        {"1", -1, true, true, true},    {"0", -1, true, false, false}, {"abc", -1, true, false, false},
        {"0", 1, true, true, true},     {"1", 0, true, false, false},  {"0", 1, false, false, false},
    };
    for (const Case& c : cases) {
        frm_.reset();
        { std::ofstream(ini_) << "[OPTION]\nStripMetadata=" << c.setting << "\n"; }
        TFrmZelkor& w = window();
        EXPECT_EQ(w.StripMetadata, std::string(c.setting) == "1");
        open(QString::fromStdString(fixture));
        const std::string out = (dir_ / "out.jpg").string();
        std::remove(out.c_str());
        seam_->saveChoices.push_back(c.confirm ? QString::fromStdString(out) : QString());
        bool shown = false;
        seam_->whileSaving = [&] {
            shown = w.SaveImageDialog1->StripMetadata;
            if (c.tick >= 0) w.SaveImageDialog1->StripMetadata = c.tick == 1;
        };
        w.BtnSave->click();
        seam_->whileSaving = nullptr;
        EXPECT_EQ(shown, std::string(c.setting) == "1") << c.setting;
        EXPECT_EQ(w.StripMetadata, c.remembered) << c.setting << " " << c.tick;
        if (c.confirm) {
            EXPECT_EQ(telling(out) == 0, c.stripped) << c.setting << " " << c.tick;
        }
        EXPECT_TRUE(w.close());
        EXPECT_NE(readFile(ini_).find(c.remembered ? "StripMetadata=1\n" : "StripMetadata=0\n"), std::string::npos);
    }
}

TEST_F(ShellTest, DefaultsWithoutAFileAndANumberThatIsNot) {
    { std::ofstream(ini_) << "[OPTION]\nSize=abc\n"; }
    EXPECT_DOUBLE_EQ(window().Size, 0.01);
    frm_.reset();
    fs::remove(ini_);
    TFrmZelkor& w = window();
    EXPECT_DOUBLE_EQ(w.Size, 0.01);
    EXPECT_TRUE(w.close());
    EXPECT_EQ(readFile(ini_),
              "[OPTION]\nCurOpenPath=\nCurSavePath=\nSize=0.01\nIrreversible=0\nStripMetadata=0\n"
              "PenSize=20\nSelectionShape=0\n");
}

TEST_F(ShellTest, AFactorFromAnEditedFileNeverGivesTheBrushCellsBelowOne) {
    for (const char* factor : {"0", "-1", "1e300"}) {
        {
            std::ofstream(ini_) << "[OPTION]\nSize=" << factor << "\n";
        }
        frm_.reset();
        TFrmZelkor& w = window();
        open(picture("p.png"));
        const int cell = w.IView->RetouchTool()->PixelSize;
        EXPECT_GE(cell, 1) << factor;
        EXPECT_LE(cell, 65535) << factor;
        w.PM_RectSel->trigger();
        dragRect(10, 10, 50, 50);  // the region mosaic copes with the same factor
        EXPECT_FALSE(w.IView->Selected) << factor;
        seam_->answers.push_back(QMessageBox::No);
        EXPECT_TRUE(w.close()) << factor;
    }
}

TEST(ShellNames, ProposedSaveNames) {
    struct Case {
        const char* file;
        const char* proposed;
    } cases[] = {
        {"/p/holiday.webp", "holiday.png"}, {"/p/A.Psb", "A.png"},
        {"/p/Scan.PSD", "Scan.png"},        {"/p/b.tif", "b.tif"},
        {"/p/photo.jpg", "photo.jpg"},      {"/p/notes", "notes"},
        {"/p.webp/notes", "notes"},         {"", ""},
        {"/p/x.webp.jpg", "x.webp.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProposedSaveName(QString::fromUtf8(c.file)), c.proposed) << c.file;
    EXPECT_EQ(BrushCellSize(10.0), 10);
    EXPECT_EQ(BrushCellSize(12.5), 12);
    EXPECT_EQ(BrushCellSize(13.5), 14);
    EXPECT_EQ(BrushCellSize(0.4), 1);
    EXPECT_EQ(BrushCellSize(-5), 1);
    EXPECT_EQ(BrushCellSize(1e300), 65535);
}

TEST_F(ShellTest, SaveAsProposesTheOpenedNameAndClearsTheHistory) {
    TFrmZelkor& w = window();
    QString file = picture("photo.png");
    open(file);
    modify();
    fs::create_directories(dir_ / "out");
    QString target = QString::fromStdString((dir_ / "out" / "result.png").string());
    seam_->saveChoices.push_back(target);
    w.BtnSave->click();
    EXPECT_EQ(seam_->lastProposed, "photo.png");
    EXPECT_TRUE(seam_->lastSaveDir.isEmpty());
    EXPECT_TRUE(fs::exists(target.toStdString()));
    EXPECT_FALSE(w.BtnUndo->isEnabled());
    EXPECT_FALSE(w.BtnRedo->isEnabled());
    EXPECT_EQ(w.CurSavePath, QString::fromStdString((dir_ / "out").string() + "/"));
    EXPECT_EQ(w.LabelInfoFile->text(), file) << "saving under a new name keeps the current file";

    // The second save proposes the opened file's name again, in the remembered folder.
    seam_->saveChoices.push_back("");
    EXPECT_FALSE(w.SaveAs());
    EXPECT_EQ(seam_->lastProposed, "photo.png");
    EXPECT_EQ(seam_->lastSaveDir, w.CurSavePath);

    // Closing after the save does not ask.
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(seam_->asked.empty());
}

TEST_F(ShellTest, AFailedSaveShowsTheFileAndTheReasonAndKeepsThePictureModified) {
    TFrmZelkor& w = window();
    open(picture("photo.png"));
    modify();
    const int steps = w.IView->Proc()->UndoCount();
    fs::create_directories(dir_ / "folder.png");
    const std::string pipe = (dir_ / "pipe.png").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe.png", (dir_ / "to-pipe.png").c_str()), 0);
    struct Case {
        std::string target;
        const char* reason;
    };
    const Case cases[] = {
        {(dir_ / "no" / "such" / "x.png").string(), "文件夹不存在"},
        {(dir_ / "folder.png").string(), "目标是一个文件夹"},
        {pipe, "目标不是普通文件"},
        {(dir_ / "to-pipe.png").string(), "目标不是普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        seam_->informed.clear();
        seam_->saveChoices.push_back(QString::fromStdString(c.target));
        EXPECT_FALSE(w.SaveAs());
        ASSERT_EQ(seam_->informed.size(), 1u);
        EXPECT_EQ(seam_->informed[0], QString::fromUtf8("无法保存文件：\r\n") + QString::fromStdString(c.target) +
                                          QStringLiteral("\r\n") + QString::fromUtf8(c.reason));
        EXPECT_TRUE(w.BtnUndo->isEnabled());
        EXPECT_EQ(w.IView->Proc()->UndoCount(), steps);
        EXPECT_TRUE(w.CurSavePath.isEmpty());
    }
    struct stat st{};
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Saving on the way out: the box, and the window stays open with its picture.
    seam_->informed.clear();
    seam_->answers.push_back(QMessageBox::Yes);
    seam_->saveChoices.push_back(QString::fromStdString(pipe));
    EXPECT_FALSE(w.close());
    EXPECT_EQ(seam_->informed.size(), 1u);
    EXPECT_TRUE(w.BtnUndo->isEnabled());

    // Saving does nothing while no picture is shown.
    frm_.reset();
    TFrmZelkor& fresh = window();
    fresh.BtnSave->click();
    EXPECT_EQ(std::count(seam_->log.begin(), seam_->log.end(), "save"), 0);
}

TEST_F(ShellTest, ANameWhoseFormatHasNoWriterIsNotASave) {
    // A registered format that can be named for saving but has no writer in this build.
    std::string ext;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (f.WriteFunction) continue;
        for (const std::string& e : IEFileFormatExtensions(f.FileType)) {
            std::string lower;
            for (char c : e) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (IEFileNameToSaveFormat("x." + lower) == f.FileType) ext = "." + lower;
        }
        if (!ext.empty()) break;
    }
    if (ext.empty()) GTEST_SKIP() << "every savable format has a writer here";
    TFrmZelkor& w = window();
    open(picture("photo.png"));
    modify();
    std::string target = (dir_ / ("out" + ext)).string();
    seam_->saveChoices.push_back(QString::fromStdString(target));
    EXPECT_FALSE(w.SaveAs()) << ext;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(w.BtnUndo->isEnabled()) << "the edits still count as unsaved";
    EXPECT_TRUE(w.CurSavePath.isEmpty());
    ASSERT_EQ(seam_->informed.size(), 1u);
    EXPECT_EQ(seam_->informed[0], QString::fromUtf8("无法保存文件：\r\n") + QString::fromStdString(target) +
                                      QString::fromUtf8("\r\n不支持保存为这种格式"));
}

TEST_F(ShellTest, TheQuestionBeforeOpeningAndItsThreeAnswers) {
    TFrmZelkor& w = window();
    QString first = picture("first.png"), second = picture("second.png");
    open(first);
    modify();

    // Cancel: no dialog at all, the picture and its history stay.
    seam_->log.clear();
    seam_->answers.push_back(QMessageBox::Cancel);
    w.BtnOpen->click();
    EXPECT_EQ(seam_->log, std::vector<QString>({"ask"}));
    EXPECT_EQ(seam_->asked.back(), kAskSave);
    EXPECT_TRUE(w.BtnUndo->isEnabled());

    // Yes, then cancelling the save dialog abandons the open.
    seam_->log.clear();
    seam_->answers.push_back(QMessageBox::Yes);
    seam_->saveChoices.push_back("");
    w.BtnOpen->click();
    EXPECT_EQ(seam_->log, std::vector<QString>({"ask", "save"}));
    EXPECT_TRUE(w.BtnUndo->isEnabled());

    // No, then cancelling the open dialog keeps everything.
    seam_->log.clear();
    seam_->answers.push_back(QMessageBox::No);
    seam_->openChoices.push_back("");
    w.BtnOpen->click();
    EXPECT_EQ(seam_->log, std::vector<QString>({"ask", "open"}));
    EXPECT_TRUE(w.BtnUndo->isEnabled());
    EXPECT_EQ(w.LabelInfoFile->text(), first);

    // Yes with a save: the file is written, then the open dialog comes.
    seam_->log.clear();
    seam_->answers.push_back(QMessageBox::Yes);
    QString saved = QString::fromStdString((dir_ / "saved.png").string());
    seam_->saveChoices.push_back(saved);
    seam_->openChoices.push_back(second);
    w.BtnOpen->click();
    EXPECT_EQ(seam_->log, std::vector<QString>({"ask", "save", "open"}));
    EXPECT_TRUE(fs::exists(saved.toStdString()));
    EXPECT_EQ(w.LabelInfoFile->text(), second);
    EXPECT_FALSE(w.BtnUndo->isEnabled());
}

TEST_F(ShellTest, AFailedOpenAfterAGoodOneLeavesNoPicture) {
    TFrmZelkor& w = window();
    open(picture("good.png"));
    w.BtnZoomIn->click();
    QString zoom = w.LabelZoom->text();
    EXPECT_NE(zoom, "100%");
    std::string junk = (dir_ / "junk.png").string();
    std::ofstream(junk) << "this is not a picture";
    modify();
    seam_->answers.push_back(QMessageBox::No);
    open(QString::fromStdString(junk));
    ASSERT_EQ(seam_->informed.size(), 1u);
    EXPECT_EQ(seam_->informed[0], QString::fromUtf8("无法打开文件：\r\n") + QString::fromStdString(junk) +
                                      QString::fromUtf8("\r\n不是图片，或格式未知"));
    EXPECT_TRUE(w.IView->IsEmpty());
    EXPECT_TRUE(w.LabelInfoFile->text().isEmpty());
    EXPECT_EQ(w.LabelInfo->text(), kHintOpen);
    EXPECT_FALSE(w.BtnUndo->isEnabled());
    EXPECT_FALSE(w.BtnRedo->isEnabled());
    EXPECT_FALSE(w.IView->Proc()->CanUndo());
    EXPECT_EQ(w.LabelZoom->text(), zoom);
    EXPECT_EQ(w.CurOpenPath, QString::fromStdString(dir_.string() + "/"));
}

TEST_F(ShellTest, AFileThatCannotBeReadAtAllGoesToTheErrorDisplay) {
    TFrmZelkor& w = window();
    QString good = picture("good.png");
    open(good);
    std::vector<QString> shown;
    auto saved = TZelkorApplication::ShowException;
    TZelkorApplication::ShowException = [&](const QString& m) { shown.push_back(m); };
    QString missing = QString::fromStdString((dir_ / "missing.png").string());
    open(missing);
    TZelkorApplication::ShowException = saved;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].contains(missing)) << shown[0].toStdString();
    EXPECT_TRUE(seam_->informed.empty());
    // The rest of the open is skipped: the old picture and its name stay, the history is gone.
    EXPECT_EQ(w.LabelInfoFile->text(), good);
    EXPECT_FALSE(w.IView->IsEmpty());
    EXPECT_FALSE(w.BtnUndo->isEnabled());
}

TEST_F(ShellTest, CloseIsRefusedOnCancelAndTheSettingsStayUnwritten) {
    TFrmZelkor& w = window();
    open(picture("p.png"));
    modify();
    seam_->answers.push_back(QMessageBox::Cancel);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(fs::exists(ini_));
    seam_->answers.push_back(QMessageBox::No);
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(fs::exists(ini_));
}

TEST_F(ShellTest, EditsBeyondTheHistoryLimitStillCountAsUnsavedChanges) {
    TFrmZelkor& w = window();
    open(picture("p.png"));
    w.PM_RectSel->trigger();
    for (int i = 0; i < 11; ++i) dragRect(10 + 15 * i, 20, 20 + 15 * i, 40);
    for (int i = 0; i < 10; ++i) w.BtnUndo->click();
    ASSERT_FALSE(w.BtnUndo->isEnabled());  // the first mosaic is still on the picture
    seam_->answers.push_back(QMessageBox::Cancel);
    EXPECT_FALSE(w.close());
    EXPECT_EQ(seam_->asked.size(), 1u);
    // A fresh open starts a new history: nothing to ask about.
    seam_->answers.push_back(QMessageBox::No);
    open(picture("q.png"));
    EXPECT_EQ(seam_->asked.size(), 2u);
    EXPECT_TRUE(w.close());
    EXPECT_EQ(seam_->asked.size(), 2u);
}

}  // namespace

// A copy of the picture's rows, to tell whether an edit changed anything.
std::vector<uint8_t> pictureBytes(TFrmZelkor& w) {
    TIEBitmap* b = w.IView->IEBitmap();
    std::vector<uint8_t> out;
    for (int y = 0; y < b->Height(); ++y) out.insert(out.end(), b->ScanLine(y), b->ScanLine(y) + b->RowLen());
    return out;
}

TEST_F(ShellTest, SmallCellsStillHideAndTheStatusLineSaysTheyAreSmall) {
    // (settings "Size", picture) -> the factor used, and the cell the status line names (0: none).
    struct Case {
        const char* size;
        int w, h;
        double factor;
        int regionCell, brushCell;
    } cases[] = {
        {"0.01", 120, 60, 0.01, 2, 2},     // ceil(0.9) = 1 and round(1.2) = 1: both made 2
        {"0.0001", 240, 160, 0.005, 2, 0}, // clamped up; the brush's round(1.2) = 1 -> 2
        {"0", 240, 160, 0.005, 2, 0},
        {"-1", 240, 160, 0.005, 2, 0},
        {"0.01", 400, 300, 0.01, 0, 0},    // 4-pixel cells: nothing said
        {"9", 240, 160, 0.05, 0, 0},       // clamped down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        frm_.reset();
        { std::ofstream(ini_) << "[OPTION]\nSize=" << c.size << "\n"; }
        TFrmZelkor& w = window();
        EXPECT_DOUBLE_EQ(w.Size, c.factor);
        open(picture("small.png", c.w, c.h));
        const std::vector<uint8_t> before = pictureBytes(w);
        w.PM_RectSel->trigger();
        dragRect(10, 10, 100, 50);
        EXPECT_NE(pictureBytes(w), before);  // never a mosaic of 1-pixel cells
        const QString said = QStringLiteral("格子较小（%1 像素），内容可能仍可辨认；可在设置中调大").arg(c.regionCell);
        EXPECT_EQ(w.LabelInfo->text(), c.regionCell ? said : kHintRect);

        // A brush stroke with the brush's own cell; an undo is no stroke and says nothing new.
        w.BtnMCK->click();
        const std::vector<uint8_t> beforeStroke = pictureBytes(w);
        TIEView* v = w.IView;
        v->MouseDown(mbLeft, ssLeft, v->XBmp2Scr(20), v->YBmp2Scr(20));
        v->MouseMove(ssLeft, v->XBmp2Scr(60), v->YBmp2Scr(40));
        v->MouseUp(mbLeft, 0, v->XBmp2Scr(60), v->YBmp2Scr(40));
        EXPECT_NE(pictureBytes(w), beforeStroke);
        const int brushCell = std::max(2, w.IView->RetouchTool()->PixelSize);
        EXPECT_EQ(w.LabelInfo->text(), brushCell < 4 ? QStringLiteral("格子较小（%1 像素），内容可能仍可辨认；可在设置中调大").arg(brushCell)
                                                     : kHintBrush);
        if (c.brushCell) {
            EXPECT_EQ(brushCell, c.brushCell);
        }
        w.LabelInfo->setText(QString());
        w.BtnUndo->click();
        EXPECT_EQ(w.LabelInfo->text(), QString());
    }
}

TEST_F(ShellTest, ASettingsFileThatIsAPipeNeitherHangsTheStartNorIsReplaced) {
    ASSERT_EQ(::mkfifo(ini_.c_str(), 0600), 0);
    TFrmZelkor& w = window();  // no writer on the pipe: a blocking open would never return
    EXPECT_DOUBLE_EQ(w.Size, 0.01);
    EXPECT_TRUE(w.CurOpenPath.isEmpty());
    EXPECT_TRUE(w.close());
    struct stat st{};
    ASSERT_EQ(::lstat(ini_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ShellTest, AReadOnlySettingsFileIsLeftAloneAndTheStatusLineSaysSoOnce) {
    const std::string text = "; mine\n[OPTION]\nSize=0.02\nCurOpenPath=/pics/\n";
    { std::ofstream(ini_) << text; }
    ASSERT_EQ(::chmod(ini_.c_str(), 0444), 0);
    TFrmZelkor& w = window();
    EXPECT_DOUBLE_EQ(w.Size, 0.02);
    const QString note = QStringLiteral("设置文件是只读的，更改的设置只保留到程序关闭");
    SetFrmOptionRunner([](TFrmOption& d) {
        d.EditSzie->setValue(6);
        return int(QDialog::Accepted);
    });
    w.BtnOption->click();
    EXPECT_DOUBLE_EQ(w.Size, 0.03);  // the change holds for this run
    EXPECT_EQ(w.LabelInfo->text(), note);
    w.ShowToolHint(4);
    w.BtnOption->click();
    EXPECT_NE(w.LabelInfo->text(), note);  // said once
    open(picture("p.png"));
    EXPECT_TRUE(w.close());
    EXPECT_EQ(readFile(ini_), text);
    struct stat st{};
    ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// An in-place save of `bytes` into `path` that is killed once its copy has begun.
void killDuringInPlaceCopy(const std::string& path, const std::vector<uint8_t>& bytes) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        IESetInPlaceWriteHook([](uint64_t offset, size_t) {
            if (offset > 0) ::raise(SIGKILL);
            return 0;
        });
        TIEFileCommit commit(path);
        commit.CommitBytes(bytes.data(), bytes.size());
        _exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(ShellTest, TheStartFinishesAnInPlaceSaveThatDiedOrSaysWhereThePictureIs) {
    IESetUnfinishedSavesFolder((dir_ / "state").string());
    fs::create_directories(dir_ / "pics");
    const std::string photo = (dir_ / "pics" / "photo.png").string(), other = (dir_ / "pics" / "gone.png").string();
    std::vector<uint8_t> oldBytes(900 << 10, 7), newBytes(1200 << 10);
    for (size_t i = 0; i < newBytes.size(); ++i) newBytes[i] = static_cast<uint8_t>(i * 31 + 5);
    for (const std::string& p : {photo, other}) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(oldBytes.data()), oldBytes.size());
        ASSERT_EQ(::link(p.c_str(), (p + ".second").c_str()), 0);  // a second name: saved in place
        killDuringInPlaceCopy(p, newBytes);
    }
    // The second file is replaced by another one under its name meanwhile: not written into.
    ASSERT_EQ(::unlink(other.c_str()), 0);
    std::ofstream(other) << "someone else's";
    const std::string asBytes(newBytes.begin(), newBytes.end());
    ASSERT_NE(readFile(photo), asBytes);  // damaged

    TFrmZelkor& w = window();
    (void)w;
    EXPECT_EQ(readFile(photo), asBytes);
    EXPECT_EQ(readFile(photo + ".second"), asBytes);
    EXPECT_FALSE(fs::exists(dir_ / "pics" / ".photo.png.complete"));
    EXPECT_EQ(readFile(other), "someone else's");
    QApplication::processEvents();
    ASSERT_EQ(seam_->informed.size(), 1u);
    EXPECT_TRUE(seam_->informed[0].startsWith(QStringLiteral("上次保存未能完成：")));
    EXPECT_TRUE(seam_->informed[0].contains(QString::fromStdString((dir_ / "pics" / ".gone.png.complete").string())));
    IESetInPlaceWriteHook(nullptr);
    IESetUnfinishedSavesFolder("");
}
