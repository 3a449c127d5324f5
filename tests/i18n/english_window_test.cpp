// The window under an English locale: after being shown, nothing it or its dialogs show is left
// in Chinese, and at the smallest window size (900 × 600) no label or button text is cut off.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "app/frm_option.h"
#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "app/shell_seam.h"
#include "app/ui_language.h"
#include "core/view_base.h"
#include "io/dialogs/image_dialogs.h"
#include "io/dialogs/io_params_dialog.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

// Failures show the texts, not their bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QRegularExpression kCjk(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

// Answers the window's questions without a person and keeps what it was told.
class RecordingSeam : public TShellSeam {
public:
    QStringList* informed;
    QStringList* asked;
    RecordingSeam(QStringList* i, QStringList* a) : informed(i), asked(a) {}
    QMessageBox::StandardButton Ask(QWidget*, const QString& text, QMessageBox::StandardButtons) override {
        *asked << text;
        return QMessageBox::No;
    }
    void Inform(QWidget*, const QString& text) override { *informed << text; }
    bool OpenFile(QWidget*, const QString&, QString&, int&) override { return false; }
    bool SaveFile(QWidget*, const QString&, QString&) override { return false; }
    bool OpenUrl(const QString&) override { return false; }
};

// Every text `root` and its children show: titles, captions, tooltips, list entries, menus.
void collectActionTexts(QAction* a, QStringList& out, const QString& where) {
    out << where + QStringLiteral(" action: ") + a->text() << where + QStringLiteral(" action tip: ") + a->toolTip();
    if (QMenu* m = a->menu())
        for (QAction* sub : m->actions()) collectActionTexts(sub, out, where + QStringLiteral(" > ") + a->text());
}

QStringList visibleTexts(QWidget* root) {
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QString where = w->metaObject()->className() + QStringLiteral(" ") + w->objectName() + QStringLiteral(": ");
        out << where + w->windowTitle() << where + w->toolTip() << where + w->statusTip() << where + w->whatsThis();
        if (auto* l = qobject_cast<QLabel*>(w)) out << where + l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << where + b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) out << where + g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w)) out << where + e->placeholderText();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) out << where + c->itemText(i);
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) out << where + t->tabText(i) << where + t->tabToolTip(i);
        if (auto* tb = qobject_cast<QToolButton*>(w); tb && tb->menu())
            for (QAction* a : tb->menu()->actions()) collectActionTexts(a, out, where);
        for (QAction* a : w->actions()) collectActionTexts(a, out, where);
    }
    return out;
}

void expectNoChinese(QWidget* root, const char* what) {
    for (const QString& t : visibleTexts(root)) EXPECT_FALSE(t.contains(kCjk)) << what << ": " << t.toStdString();
}

// A tool button lays its caption out from the left beside its picture and elides what does not
// fit the room its style sheet leaves: drawn as it is and drawn much wider, the part left of its
// right edge is the same exactly when nothing was cut off.
bool captionCutOff(QToolButton* tb) {
    const QSize was = tb->size();
    auto draw = [tb] {
        QImage img(tb->size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        tb->render(&img);
        return img;
    };
    const QImage narrow = draw();
    tb->resize(was.width() + 300, was.height());
    const QImage wide = draw();
    tb->resize(was);
    const int border = 6;  // the right edge: frame and padding, where the two differ anyway
    for (int y = 0; y < was.height(); ++y)
        for (int x = 0; x < was.width() - border; ++x)
            if (narrow.pixel(x, y) != wide.pixel(x, y)) return true;
    return false;
}

// A label's or button's text fits the room it has (one line; word-wrapped labels by height).
void expectNothingClipped(QWidget* root, const char* what) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root) || w->width() <= 0) continue;
        const std::string name = std::string(what) + " " + w->metaObject()->className() + " " +
                                 w->objectName().toStdString();
        // The part of it its parents leave visible: a text running past the dialog's edge is cut
        // off as well.
        QRect shown = w->rect();
        QPoint offset;
        for (QWidget* p = w; p != root && p->parentWidget(); p = p->parentWidget()) {
            offset += p->pos();
            shown = shown.translated(p->pos()) & p->parentWidget()->rect();
        }
        shown.translate(-offset);  // back in the widget's own coordinates
        // How far from its left edge the widget can be seen.
        const int visibleRight = shown.isEmpty() ? 0 : shown.right() + 1;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty() || l->textFormat() == Qt::RichText || !l->pixmap().isNull()) continue;
            QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
            room.setRight(std::min(room.right(), visibleRight - 1));
            const QFontMetrics fm(l->font());
            if (l->wordWrap()) {
                const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, l->text());
                EXPECT_LE(need.height(), room.height() + 1) << name << " \"" << l->text().toStdString() << "\"";
            } else {
                int widest = 0;
                for (const QString& line : l->text().split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
                EXPECT_LE(widest, room.width()) << name << " \"" << l->text().toStdString() << "\"";
            }
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (b->text().isEmpty()) continue;
            QString text = b->text();
            text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
            const int advance = QFontMetrics(b->font()).horizontalAdvance(text);
            const int frame = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
            const int picture = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
            if (auto* tb = qobject_cast<QToolButton*>(w)) {
                if (tb->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
                EXPECT_GE(visibleRight, tb->width()) << name << " runs past the edge of what holds it";
                EXPECT_FALSE(captionCutOff(tb)) << name << " \"" << text.toStdString() << "\" is " << advance
                                                << " px wide in a button of " << tb->width();
            } else if (qobject_cast<QPushButton*>(w)) {
                EXPECT_LE(advance + picture, std::min(b->width(), visibleRight) - 2 * frame)
                    << name << " \"" << text.toStdString() << "\" is " << advance << " px wide";
            } else {
                // Check boxes and radio buttons: the indicator, its spacing and the text.
                EXPECT_LE(b->sizeHint().width(), std::min(b->width(), visibleRight)) << name << " \"" << text.toStdString() << "\"";
            }
        }
    }
}

class EnglishWindow : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        InstallUiLanguage(TUiLanguage::English);
        dir_ = fs::temp_directory_path() / ("tessaro-english-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        SetSettingsFileOverride((dir_ / "Options.ini").string());
        photo_ = QString::fromStdString((dir_ / "photo.jpg").string());
        TIEViewBase v;
        v.IEBitmap()->Allocate(320, 240, ie24RGB);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                uint8_t* p = v.IEBitmap()->ScanLine(y) + x * 3;
                p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y);
            }
        TIEIO::Of(v)->SaveToFile(photo_.toStdString(), 0);
        TZelkorApplication::ShowException = [this](const QString& text) { informed_ << text; };
        frm_ = std::make_unique<TFrmZelkor>(nullptr, std::make_unique<RecordingSeam>(&informed_, &asked_));
        // The window places and sizes itself when first shown; the test then makes it the smallest.
        frm_->show();
        QCoreApplication::processEvents();
        frm_->resize(900, 600);
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        TIECommonDialog::ExecuteHook() = nullptr;
        IOPrmsDialogRunner() = nullptr;
        SetFrmOptionRunner(nullptr);
        frm_.reset();
        TZelkorApplication::ShowException = TZelkorApplication::DefaultShowException;
        SetSettingsFileOverride("");
        InstallUiLanguage(TUiLanguage::Chinese);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    QString photo_;
    QStringList informed_, asked_;
    std::unique_ptr<TFrmZelkor> frm_;
};

TEST_F(EnglishWindow, MainWindowShowsNoChineseInAnyState) {
    ASSERT_EQ(frm_->size(), QSize(900, 600));
    expectNoChinese(frm_.get(), "empty window");
    EXPECT_EQ(frm_->BtnOpen->text(), QStringLiteral("Open"));
    EXPECT_EQ(frm_->LabelInfo->text(), QStringLiteral("Click “Open” and choose the picture to work on."));
    ASSERT_TRUE(frm_->OpenImageFile(photo_, 0, false));
    QCoreApplication::processEvents();
    expectNoChinese(frm_.get(), "picture open, brush");
    // Every tool's hint, and the notes on small cells and on the proposals.
    for (QAction* shape : {frm_->PM_RectSel, frm_->PM_CirSel, frm_->PM_AnySel}) {
        shape->trigger();
        QCoreApplication::processEvents();
        expectNoChinese(frm_.get(), "region tool");
        expectNothingClipped(frm_.get(), "region tool");
    }
    frm_->NoteCellSize(3);
    expectNoChinese(frm_.get(), "small cells");
    std::vector<TFinding> found(6);
    const TFindKind kinds[] = {TFindKind::Face, TFindKind::Text, TFindKind::Number, TFindKind::Code, TFindKind::Code,
                               TFindKind::Plate};
    for (int i = 0; i < 6; ++i) {
        TFinding& f = found[static_cast<size_t>(i)];
        f.Kind = kinds[i];
        f.X1 = 10 + 100 * (i % 3), f.Y1 = 10 + 100 * (i / 3), f.X2 = f.X1 + 60, f.Y2 = f.Y1 + 60;
        f.Linear = i == 4;
        EXPECT_FALSE(TFrmZelkor::ProposalLabel(found[static_cast<size_t>(i)]).contains(kCjk));
    }
    frm_->ShowProposals(found, QStringLiteral("Search failed: Faces (out of memory)"));
    EXPECT_FALSE(frm_->ProposalStatus().contains(kCjk)) << frm_->ProposalStatus().toStdString();
    EXPECT_TRUE(frm_->ProposalStatus().contains(QStringLiteral("Found 1 face, 1 line of text, 1 number, 1 QR code, 1 bar code, 1 number plate")))
        << frm_->ProposalStatus().toStdString();
    expectNoChinese(frm_.get(), "proposals");
    frm_->ShowProposals(found);
    expectNothingClipped(frm_.get(), "proposals");
    // The messages: a file that does not open, the question about unsaved changes.
    frm_->OpenImageFile(QString::fromStdString((dir_ / "missing.png").string()), 0, false);
    ASSERT_FALSE(informed_.isEmpty());
    EXPECT_FALSE(informed_.last().contains(kCjk)) << informed_.last().toStdString();
    EXPECT_TRUE(informed_.last().startsWith(QStringLiteral("The file cannot be opened:"))) << informed_.last().toStdString();
    EXPECT_TRUE(informed_.last().endsWith(QStringLiteral("No such file"))) << informed_.last().toStdString();
}

TEST_F(EnglishWindow, LayoutFitsAtTheSmallestWindow) {
    ASSERT_TRUE(frm_->OpenImageFile(photo_, 0, false));
    frm_->resize(frm_->minimumSize().expandedTo(QSize(900, 600)).boundedTo(QSize(900, 600)));
    QCoreApplication::processEvents();
    expectNothingClipped(frm_.get(), "main window");
    frm_->BtnMCK->click();
    QCoreApplication::processEvents();
    expectNothingClipped(frm_.get(), "brush");
}

TEST_F(EnglishWindow, SettingsDialogShowsNoChineseAndFits) {
    static bool ran;
    ran = false;
    SetFrmOptionRunner([](TFrmOption& d) {
        ran = true;
        d.show();
        QCoreApplication::processEvents();
        expectNoChinese(&d, "settings");
        expectNothingClipped(&d, "settings");
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Settings"));
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(frm_->OpenImageFile(photo_, 0, false));
    frm_->BtnOption->click();
    EXPECT_TRUE(ran);
}

TEST_F(EnglishWindow, SaveDialogAndItsJpegPageShowNoChineseAndFit) {
    ASSERT_TRUE(frm_->OpenImageFile(photo_, 0, false));
    bool sawJpegPage = false;
    IOPrmsDialogRunner() = [&](TIOPrmsDialog& o) {
        sawJpegPage = (o.Pages() & ppJPEG) != 0;
        o.show();
        QCoreApplication::processEvents();
        expectNoChinese(&o, "JPEG page");
        expectNothingClipped(&o, "JPEG page");
        EXPECT_TRUE(o.JpegKeepBlocks->text().startsWith(QStringLiteral("Keep unchanged areas as they are")));
        return int(QDialog::Rejected);
    };
    bool ran = false;
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        ran = true;
        QFileDialog* fd = dlg.FileDialog();
        fd->resize(900, 600);
        fd->show();
        QCoreApplication::processEvents();
        // The JPEG entry of the type list, then the options page.
        auto* types = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        if (types) {
            for (int i = 0; i < types->count(); ++i)
                if (types->itemText(i).startsWith(QStringLiteral("JPEG Image"))) {
                    types->setCurrentIndex(i);
                    emit types->activated(i);
                }
        }
        expectNoChinese(fd, "save dialog");
        expectNoChinese(dlg.InfoPanel(), "save dialog's information");
        expectNothingClipped(dlg.InfoPanel(), "save dialog's information");
        EXPECT_EQ(fd->windowTitle(), QStringLiteral("Save picture"));
        dlg.AdvancedButton()->click();
        return false;
    };
    // The window's own save: through the real dialogs, not the recording seam.
    TQtShellSeam real;
    QString name = QStringLiteral("out.jpg");
    real.SaveFile(frm_.get(), QString::fromStdString(dir_.string()), name);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(sawJpegPage);
}

}  // namespace

namespace {

// The same measure holds for the window's own Chinese, so that it tells a cut-off text from the
// style's way of drawing.
// The message boxes the window shows for real (the seam's own): title, text and buttons in
// English, the help's box with its copy button included.
TEST(EnglishMessages, TheRealMessageBoxesSpeakEnglish) {
    EnsureTestApplication();
    InstallUiLanguage(TUiLanguage::English);
    TQtShellSeam seam;
    for (int which = 0; which < 2; ++which) {
        QStringList texts;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            answer.stop();
            texts = visibleTexts(box);
            box->button(QMessageBox::Ok)->click();
        });
        answer.start(20);
        if (which == 0) seam.Inform(nullptr, QStringLiteral("The file cannot be opened:"));
        else seam.InformPath(nullptr, QStringLiteral("The help page could not be opened"), QStringLiteral("/tmp/guide.html"));
        ASSERT_FALSE(texts.isEmpty()) << which;
        for (const QString& t : texts) EXPECT_FALSE(t.contains(kCjk)) << which << ": " << t.toStdString();
    }
    InstallUiLanguage(TUiLanguage::Chinese);
}

TEST(ChineseWindow, LayoutFitsAtTheSmallestWindowToo) {
    EnsureTestApplication();
    InstallUiLanguage(TUiLanguage::Chinese);
    QStringList informed, asked;
    TFrmZelkor frm(nullptr, std::make_unique<RecordingSeam>(&informed, &asked));
    frm.resize(900, 600);
    frm.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(frm.BtnSave->text(), QStringLiteral("保存为"));
    expectNothingClipped(&frm, "Chinese main window");
    TFrmOption d(&frm);
    d.show();
    QCoreApplication::processEvents();
    expectNothingClipped(&d, "Chinese settings");
    EXPECT_EQ(d.Label1->geometry(), QRect(32, 20, 60, 17)) << "the Chinese layout stays as drawn";
}

}  // namespace
