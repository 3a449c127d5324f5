// The main window: layout, start-up, zoom buttons and label, help, uncaught errors.
#include "app/frm_zelkor.h"
#include "io/file_commit.h"

#include <QStringList>
#include <QFile>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <exception>

#include "app/busy_indicator.h"
#include "core/proc.h"
#include "core/retouch_tool.h"

// ---- application ----

std::function<void(const QString&)> TZelkorApplication::ShowException = TZelkorApplication::DefaultShowException;

TZelkorApplication::TZelkorApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TZelkorApplication::DefaultShowException(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("TFrmZelkor", "提示"), message, QMessageBox::Ok, activeWindow());
    box.exec();
}

namespace {
class TFirstPaintQuitter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);  // after this paint has finished
        }
        return false;
    }

private:
    bool done_ = false;
};
}  // namespace

void TZelkorApplication::QuitAfterFirstPaint(QWidget* widget) {
    if (widget) widget->installEventFilter(new TFirstPaintQuitter(widget));
}

bool TZelkorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (ShowException) ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        if (ShowException) ShowException(QStringLiteral("Unknown error"));
    }
    return false;
}

// ---- layout ----

namespace {

// Window colours.
constexpr QRgb kWindowColour = 0xE0E8F1;
constexpr const char* kFrameColour = "#027FBA";

const char* const kMainPictures[] = {
    "main_00_open", "main_01_save", "main_02_mosaic", "main_03_zoom_in", "main_04_zoom_out", "main_05_zoom_all",
    "main_06_undo", "main_07_redo", "main_08_brush", "main_09_options", "main_10_help",
};
const char* const kSelPictures[] = {"sel_0_rect", "sel_1_circle", "sel_2_lasso"};

// Drawn at the screen's pixel ratio (the highest of the screens), so the pictures stay sharp on
// scaled screens; the pixmap's size in layout pixels is w x h. Pictures are squares or have
// whole-number sizes at the usual ratios, so one ratio serves both directions.
QPixmap renderSvg(const QString& name, int w, int h) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QSvgRenderer svg(QStringLiteral(":/tessaro/icons/%1.svg").arg(name));
    QImage img(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (svg.isValid()) {
        QPainter p(&img);
        svg.render(&p, QRectF(0, 0, img.width(), img.height()));
    }
    // Exactly w x h in layout pixels, also where w x ratio is not a whole number.
    img.setDevicePixelRatio(static_cast<qreal>(img.width()) / w);
    return QPixmap::fromImage(img);
}

QToolButton* makeButton(QWidget* parent, const char* name, int left, int width, const QPixmap& picture,
                        const QString& caption, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(left, 0, width, 29);
    b->setIcon(QIcon(picture));
    b->setIconSize(QSize(23, 23));
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(false);
    if (!caption.isEmpty()) {
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setToolTip(hint);
    }
    return b;
}

QFrame* makeSpacer(QWidget* parent, const char* name, int left) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameShape(QFrame::VLine);
    f->setFrameShadow(QFrame::Sunken);
    f->setGeometry(left, 3, 8, 23);
    return f;
}

QFrame* makePanel(QWidget* parent, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameShape(QFrame::NoFrame);
    return f;
}

// The tool bar's look: flat buttons with a light gradient in the system's button colours, and
// the thin blue frames of the zoom label, the pen list and the view's panel.
QString zelkorStyleSheet() {
    return QStringLiteral(
               "QToolButton { border: 1px solid #A7B4C2; border-radius: 2px; padding: 1px 3px;"
               "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 palette(light), stop:1 palette(button)); }"
               "QToolButton:hover { border-color: #3C7FB1;"
               "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F2F9FE, stop:1 #C8E6FA); }"
               "QToolButton:pressed, QToolButton:checked { border-color: #2C628B;"
               "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #C9E4F5, stop:1 #9CCBEA); }"
               "QToolButton:disabled { border-color: #C4CCD6; }"
               "QToolButton#BtnSelDown { padding-right: 14px; }"
               "QToolButton#BtnAuto { padding-right: 14px; }"
               "QToolButton#BtnAuto::menu-button { border: none; width: 13px; }"
               "QToolButton#BtnSelDown::menu-indicator { subcontrol-origin: padding; subcontrol-position: center right;"
               "  right: 3px; }"
               "QLabel#LabelZoom { border: 1px solid %1; }"
               "QFrame#PanelCenter { border: 1px solid %1; }"
               "QComboBox#ComboBoxPen { border: 1px solid %1; background: white; padding: 0px 2px; }"
               "QComboBox#ComboBoxPen::drop-down { border: none; width: 14px; }"
               "QComboBox#ComboBoxPen::down-arrow { image: url(:/tessaro/icons/arrow_down.svg); width: 7px; height: 4px; }"
               "QComboBox#ComboBoxPen QAbstractItemView::item { height: 17px; }")
        .arg(QLatin1String(kFrameColour));
}

}  // namespace

QFont TFrmZelkor::ZelkorFont() {
    QFont f;
    f.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("WenQuanYi Micro Hei")});
    f.setPixelSize(12);
    return f;
}

TFrmZelkor::TFrmZelkor(QWidget* parent, std::unique_ptr<TShellSeam> seam)
    : QWidget(parent), seam_(seam ? std::move(seam) : std::make_unique<TQtShellSeam>()) {
    setObjectName(QStringLiteral("FrmZelkor"));
    seam_->OnOpenUrlFailedLater = [w = QPointer<TFrmZelkor>(this)](const QString& address) {
        if (w) w->ShowHelpFailure(address);
    };
    loadImageLists();
    buildLayout();
    CreateImageDialogs();
    wireHandlers();
    installShortcuts();
    FormCreate(this);
}

TFrmZelkor::~TFrmZelkor() {
    // The view's events point at this window's handlers; none may run while it is destroyed.
    IView->OnImageChange = nullptr;
    IView->OnSelectionChange = nullptr;
    IView->OnZoomIn = nullptr;
    IView->OnZoomOut = nullptr;
    IView->OnKeyDown = nullptr;
    IView->OnClick = nullptr;
    IView->RetouchTool()->OnProgress = nullptr;
}

void TFrmZelkor::SetSeam(std::unique_ptr<TShellSeam> seam) {
    if (seam) seam_ = std::move(seam);
    seam_->OnOpenUrlFailedLater = [w = QPointer<TFrmZelkor>(this)](const QString& address) {
        if (w) w->ShowHelpFailure(address);
    };
}

void TFrmZelkor::loadImageLists() {
    ImageListMain.Width = ImageListMain.Height = 23;
    for (const char* n : kMainPictures) ImageListMain.Pictures.push_back(renderSvg(QLatin1String(n), 23, 23));
    ImageListSel.Width = ImageListSel.Height = 23;
    for (const char* n : kSelPictures) ImageListSel.Pictures.push_back(renderSvg(QLatin1String(n), 23, 23));
    ImageListPen.Width = 30;
    ImageListPen.Height = 16;
    for (int i = 1; i <= 9; ++i) ImageListPen.Pictures.push_back(renderSvg(QStringLiteral("pen_%1").arg(i), 30, 16));
}

void TFrmZelkor::buildLayout() {
    setFont(ZelkorFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(kWindowColour));
    setPalette(pal);
    setAutoFillBackground(true);
    setStyleSheet(zelkorStyleSheet());
    setWindowIcon(QIcon(renderSvg(QStringLiteral("tessaro"), 64, 64)));
    resize(kFirstSize);
    setMinimumSize(kMinimumSize);
    setAcceptDrops(true);

    PanelBk = makePanel(this, "PanelBk");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(PanelBk);
    auto* bk = new QVBoxLayout(PanelBk);
    bk->setContentsMargins(8, 8, 8, 8);
    bk->setSpacing(0);

    PanelTop = makePanel(PanelBk, "PanelTop");
    PanelTop->setFixedHeight(37);
    PanelCenter = makePanel(PanelBk, "PanelCenter");
    PanelCenter->setFrameShape(QFrame::Box);
    PanelCenter->setLineWidth(1);
    PanelBottom = makePanel(PanelBk, "PanelBottom");
    PanelBottom->setFixedHeight(46);
    bk->addWidget(PanelTop);
    bk->addWidget(PanelCenter, 1);
    bk->addWidget(PanelBottom);

    // Tool bar.
    const TImageList& m = ImageListMain;
    BtnOpen = makeButton(PanelTop, "BtnOpen", 0, 68, m.Picture(0), tr("打开"), {});
    BtnSave = makeButton(PanelTop, "BtnSave", 69, 78, m.Picture(1), tr("保存为"), {});
    Spacer1 = makeSpacer(PanelTop, "Spacer1", 149);
    LabelZoom = new QLabel(PanelTop);
    LabelZoom->setObjectName(QStringLiteral("LabelZoom"));
    LabelZoom->setGeometry(160, 4, 60, 22);
    LabelZoom->setAlignment(Qt::AlignCenter);
    BtnZoomIn = makeButton(PanelTop, "BtnZoomIn", 223, 29, m.Picture(3), {}, tr("放大"));
    BtnZoomIn->setProperty("tag", 0);
    BtnZoomout = makeButton(PanelTop, "BtnZoomout", 254, 29, m.Picture(4), {}, tr("缩小"));
    BtnZoomout->setProperty("tag", 1);
    BtnZoomall = makeButton(PanelTop, "BtnZoomall", 284, 29, m.Picture(5), {}, tr("全尺寸显示"));
    BtnZoomall->setProperty("tag", 2);
    Spacer2 = makeSpacer(PanelTop, "Spacer2", 315);
    BtnMCK = makeButton(PanelTop, "BtnMCK", 324, 95, m.Picture(8), tr("画笔打码"), {});
    BtnMCK->setCheckable(true);
    ComboBoxPen = new QComboBox(PanelTop);
    ComboBoxPen->setObjectName(QStringLiteral("ComboBoxPen"));
    ComboBoxPen->setView(new QListView(ComboBoxPen));
    ComboBoxPen->setGeometry(420, 3, 75, 23);
    ComboBoxPen->setIconSize(QSize(30, 16));
    QFont penFont(QStringLiteral("Tahoma"));
    penFont.setPixelSize(11);
    ComboBoxPen->setFont(penFont);
    ComboBoxPen->setMaxVisibleItems(10);
    ComboBoxPen->setFocusPolicy(Qt::NoFocus);
    Spacer4 = makeSpacer(PanelTop, "Spacer4", 499);
    BtnSel = makeButton(PanelTop, "BtnSel", 510, 95, m.Picture(2), tr("区域打码"), {});
    BtnSel->setCheckable(true);
    ToolGroup = new QButtonGroup(this);
    ToolGroup->setObjectName(QStringLiteral("ToolGroup"));
    ToolGroup->setExclusive(true);
    ToolGroup->addButton(BtnMCK, 1);
    ToolGroup->addButton(BtnSel, 2);
    BtnMCK->setChecked(true);

    PopupMenuSel = new QMenu(this);
    PopupMenuSel->setObjectName(QStringLiteral("PopupMenuSel"));
    PopupMenuSelGroup = new QActionGroup(PopupMenuSel);
    PopupMenuSelGroup->setExclusive(true);
    auto addItem = [&](const char* name, const QString& text, int tag) {
        QAction* a = PopupMenuSel->addAction(QIcon(ImageListSel.Picture(tag)), text);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setProperty("tag", tag);
        PopupMenuSelGroup->addAction(a);
        return a;
    };
    PM_RectSel = addItem("PM_RectSel", tr("矩形选取"), 0);
    PM_CirSel = addItem("PM_CirSel", tr("圆形选取"), 1);
    PM_AnySel = addItem("PM_AnySel", tr("任意选取"), 2);
    PM_RectSel->setChecked(true);
    BtnSelDown = makeButton(PanelTop, "BtnSelDown", 605, 48, ImageListSel.Picture(0), {}, tr("切换选择方式"));
    BtnSelDown->setMenu(PopupMenuSel);
    BtnSelDown->setPopupMode(QToolButton::InstantPopup);

    Spacer5 = makeSpacer(PanelTop, "Spacer5", 655);
    BtnOption = makeButton(PanelTop, "BtnOption", 665, 29, m.Picture(9), {}, tr("马赛克参数设置"));
    Spacer3 = makeSpacer(PanelTop, "Spacer3", 697);
    BtnUndo = makeButton(PanelTop, "BtnUndo", 706, 29, m.Picture(6), {}, tr("撤销"));
    BtnRedo = makeButton(PanelTop, "BtnRedo", 736, 29, m.Picture(7), {}, tr("恢复"));
    Spacer6 = makeSpacer(PanelTop, "Spacer6", 767);
    BtnHelp = makeButton(PanelTop, "BtnHelp", 776, 29, m.Picture(10), {}, tr("帮助"));
    // Addition: after the last of the specified buttons, so that theirs keep their places and the
    // tool bar still fits the narrowest window; its arrow opens the menu of kinds.
    Spacer7 = makeSpacer(PanelTop, "Spacer7", 807);
    BtnAuto = makeButton(PanelTop, "BtnAuto", 816, 44, renderSvg(QStringLiteral("auto_detect"), 23, 23), {},
                         tr("自动识别"));
    BuildAutoMenu();

    // View.
    // The panel's style-sheet border already keeps its one-pixel frame out of the contents; the
    // view fills the rest with no gap.
    auto* center = new QVBoxLayout(PanelCenter);
    center->setContentsMargins(0, 0, 0, 0);
    center->setSpacing(0);
    IView = new TIEView(PanelCenter);
    IView->setObjectName(QStringLiteral("IView"));
    center->addWidget(IView);

    // Status line.
    ImageInfo = new QLabel(PanelBottom);
    ImageInfo->setObjectName(QStringLiteral("ImageInfo"));
    ImageInfo->setGeometry(8, 6, 16, 16);
    ImageInfo->setPixmap(renderSvg(QStringLiteral("info"), 16, 16));
    LabelInfo = new QLabel(PanelBottom);
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    LabelInfo->setGeometry(32, 6, 4000, 17);
    LabelInfoFile = new QLabel(PanelBottom);
    LabelInfoFile->setObjectName(QStringLiteral("LabelInfoFile"));
    LabelInfoFile->setGeometry(32, 28, 4000, 17);
    BusyIndicator = new TBusyIndicator(PanelBottom);

    // Centred on the screen, within its available area. Until the window system has framed the
    // window, room is kept for a usual title bar and border.
    frameGuess_ = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frameGuess_.isNull()) frameGuess_ = QMargins(4, 32, 4, 4);
    fitToScreen(frameGuess_, true);
}

void TFrmZelkor::fitToScreen(const QMargins& frame, bool place) {
    QScreen* s = screen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    const QSize room = avail.size().shrunkBy(frame);
    setMinimumSize(MinimumSizeIn(room));
    if (!place) return;
    resize(FirstSizeIn(room));
    QRect outer(QPoint(0, 0), size().grownBy(frame));
    outer.moveCenter(avail.center());
    // Where the frame is larger than the area, its top left corner stays on it (title bar first).
    outer.moveLeft(std::max(avail.left(), std::min(outer.left(), avail.right() + 1 - outer.width())));
    outer.moveTop(std::max(avail.top(), std::min(outer.top(), avail.bottom() + 1 - outer.height())));
    move(outer.topLeft());
}

void TFrmZelkor::fitFrameOnce() {
    if (frameFitted_ || !isVisible()) return;
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QScreen* s = screen();
    if (!s) return;
    // No frame yet (the window manager frames the window a little after it is shown) or none at
    // all: the next move looks again.
    if (frame.isNull()) return;
    frameFitted_ = true;
    fitToScreen(frame, frame != frameGuess_ || !s->availableGeometry().contains(frameGeometry()));
}

void TFrmZelkor::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!screenWatched_ && windowHandle()) {
        screenWatched_ = true;
        // On another screen the minimum is that screen's.
        connect(windowHandle(), &QWindow::screenChanged, this,
                [this] { fitToScreen(windowHandle()->frameMargins(), false); });
    }
    fitFrameOnce();
}

void TFrmZelkor::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    fitFrameOnce();
}

void TFrmZelkor::wireHandlers() {
    connect(BtnOpen, &QToolButton::clicked, this, [this] { BtnOpenClick(BtnOpen); });
    connect(BtnSave, &QToolButton::clicked, this, [this] { BtnSaveClick(BtnSave); });
    for (QToolButton* b : {BtnZoomIn, BtnZoomout, BtnZoomall})
        connect(b, &QToolButton::clicked, this, [this, b] { BtnZoomInClick(b); });
    connect(BtnMCK, &QToolButton::clicked, this, [this] { BtnMCKClick(BtnMCK); });
    connect(BtnSel, &QToolButton::clicked, this, [this] { BtnSelClick(BtnSel); });
    for (QAction* a : {PM_RectSel, PM_CirSel, PM_AnySel})
        connect(a, &QAction::triggered, this, [this, a] { PM_RectSelClick(a); });
    // Only the user's choice counts as a change, not filling the list from code.
    connect(ComboBoxPen, &QComboBox::activated, this, [this] { ComboBoxPenChange(ComboBoxPen); });
    connect(BtnOption, &QToolButton::clicked, this, [this] { BtnOptionClick(BtnOption); });
    connect(BtnUndo, &QToolButton::clicked, this, [this] { BtnUndoClick(BtnUndo); });
    connect(BtnRedo, &QToolButton::clicked, this, [this] { BtnRedoClick(BtnRedo); });
    connect(BtnHelp, &QToolButton::clicked, this, [this] { BtnHelpClick(BtnHelp); });

    IView->OnImageChange = [this](TObject* s) { IViewImageChange(s); };
    IView->OnSelectionChange = [this](TObject* s) { IViewSelectionChange(s); };
    IView->OnZoomIn = [this](TObject* s, double& z) { IViewZoomIn(s, z); };
    IView->OnZoomOut = [this](TObject* s, double& z) { IViewZoomIn(s, z); };
    IView->OnKeyDown = [this](TObject* s, int& key, TShiftState shift) { IViewKeyDown(s, key, shift); };
    IView->OnClick = [this](TObject* s, int x, int y, TShiftState shift) { IViewClick(s, x, y, shift); };
    // The brush's commit runs inside the view's mouse handling; it announces itself by its reports.
    IView->RetouchTool()->OnProgress = BusyIndicator->SelfStartingHandler(tr("正在打码…"));
}

// ---- keys ----

void TFrmZelkor::installShortcuts() {
    struct Key {
        QKeySequence keys;
        std::function<void()> run;
    };
    auto click = [](QToolButton* b) { return [b] { b->click(); }; };  // a disabled button does nothing
    const Key keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_O), click(BtnOpen)},
        {QKeySequence(Qt::CTRL | Qt::Key_S), click(BtnSave)},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), click(BtnSave)},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), click(BtnUndo)},
        {QKeySequence(Qt::CTRL | Qt::Key_Y), click(BtnRedo)},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), click(BtnRedo)},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), click(BtnZoomIn)},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), click(BtnZoomIn)},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), click(BtnZoomout)},
        {QKeySequence(Qt::CTRL | Qt::Key_0), click(BtnZoomall)},
        {QKeySequence(Qt::CTRL | Qt::Key_9), [this] { FitToWindow(); }},
        {QKeySequence(Qt::Key_B), click(BtnMCK)},
        {QKeySequence(Qt::Key_R), click(BtnSel)},
        {QKeySequence(Qt::Key_BracketLeft), [this] { StepPenSize(-1); }},
        {QKeySequence(Qt::Key_BracketRight), [this] { StepPenSize(+1); }},
        {QKeySequence(Qt::Key_F1), click(BtnHelp)},
        {QKeySequence(Qt::CTRL | Qt::Key_V), [this] { PasteFromClipboard(); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), [this] { PasteFromClipboard(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_C), [this] { CopyToClipboard(); }},
    };
    for (const Key& k : keys) {
        auto* sc = new QShortcut(k.keys, this);
        sc->setContext(Qt::WindowShortcut);
        sc->setAutoRepeat(true);
        connect(sc, &QShortcut::activated, this, [this, run = k.run] {
            // Not while a mouse button is held over the view: a stroke or a selection is being drawn.
            if (!IView->HasCapture()) run();
        });
    }
    // The key after the hint, in the tooltip; the wide buttons get one for the key alone.
    const struct {
        QToolButton* button;
        const char* key;
    } hints[] = {
        {BtnOpen, "Ctrl+O"},       {BtnSave, "Ctrl+S"},     {BtnZoomIn, "Ctrl++"}, {BtnZoomout, "Ctrl+-"},
        {BtnZoomall, "Ctrl+0"},    {BtnMCK, "B"},           {BtnSel, "R"},         {BtnUndo, "Ctrl+Z"},
        {BtnRedo, "Ctrl+Y"},       {BtnHelp, "F1"},
    };
    for (const auto& h : hints) {
        const QString text = h.button->toolTip().isEmpty() ? h.button->text() : h.button->toolTip();
        h.button->setToolTip(text + QStringLiteral(" (") + QLatin1String(h.key) + QLatin1Char(')'));
    }
    // The clipboard's keys beside the file's: pasting is opening, copying is saving elsewhere.
    BtnOpen->setToolTip(BtnOpen->toolTip() + tr("，从剪贴板粘贴 (Ctrl+V)"));
    BtnSave->setToolTip(BtnSave->toolTip() + tr("，复制到剪贴板 (Ctrl+C)"));
    ComboBoxPen->setToolTip(tr("画笔粗细 ([ ])"));
}

void TFrmZelkor::FitToWindow() {
    if (!IView->IsEmpty()) {
        IView->SetZoom(IView->WholeFitZoom());
        LabelZoom->setText(ZoomText(IView->Zoom()));
    }
    FocusView();
}

void TFrmZelkor::StepPenSize(int step) {
    const int index = std::clamp(ComboBoxPen->currentIndex() + step, 0, ComboBoxPen->count() - 1);
    if (index != ComboBoxPen->currentIndex()) {
        ComboBoxPen->setCurrentIndex(index);
        ComboBoxPenChange(ComboBoxPen);
    }
}

// ---- start-up ----

void TFrmZelkor::FormCreate(QObject*) {
    setWindowTitle(QStringLiteral("Tessaro " TESSARO_VERSION));
    IView->Proc()->UndoLimit = 10;
    AppPath = GetAppPath();
    ReadSettings();
    ResetView();
    FillPenSizes();
    ActivateBrush();
    // In-place saves that died during their copy (this window's or tessaro-cli's) are finished
    // now; a copy that cannot be finished is named, with where its complete picture is.
    QStringList unfinished;
    for (const TIEUnfinishedSave& u : IEFinishUnfinishedSaves())
        if (!u.Finished)
            unfinished << QFile::decodeName(u.Target.c_str()) + tr("\r\n完整的新图片在：") +
                              QFile::decodeName(u.CompleteCopy.c_str());
    if (!unfinished.isEmpty())
        QTimer::singleShot(0, this, [this, unfinished] {
            seam_->Inform(this, tr("上次保存未能完成：") + QStringLiteral("\r\n") +
                                    unfinished.join(QStringLiteral("\r\n")));
        });
}

void TFrmZelkor::closeEvent(QCloseEvent* e) {
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (!canClose) {
        e->ignore();
        return;
    }
    int action = 0;
    FormClose(this, action);
    e->accept();
}

// ---- dropped files ----

namespace {

// The file a drop brings: the first local file among its addresses (folders and remote
// addresses are not pictures this window can open); empty when there is none.
QString droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (!QFileInfo(path).isDir()) return path;
    }
    return {};
}

}  // namespace

void TFrmZelkor::dragEnterEvent(QDragEnterEvent* e) {
    if (!droppedFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void TFrmZelkor::dragMoveEvent(QDragMoveEvent* e) {
    if (!droppedFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void TFrmZelkor::dropEvent(QDropEvent* e) {
    const QString file = droppedFile(e->mimeData());
    if (file.isEmpty()) return;
    e->acceptProposedAction();
    // The drag source waits until the drop returns; the question and the load come after it,
    // and after an operation that is running (a drop is no input that waits for it).
    BusyIndicator->WhenIdle([this, file] { OpenDroppedFile(file); });
}

// ---- zoom ----

QString TFrmZelkor::ZoomText(double zoom) {
    // nearbyint rounds halves to the even neighbour under the default rounding mode.
    return QString::number(static_cast<qlonglong>(std::nearbyint(zoom))) + QLatin1Char('%');
}

void TFrmZelkor::FocusView() { IView->FocusIfPossible(); }

void TFrmZelkor::SetSelDownImageIndex(int index) {
    selDownImageIndex_ = index;
    BtnSelDown->setIcon(QIcon(ImageListSel.Picture(index)));
}

void TFrmZelkor::BtnZoomInClick(QObject* Sender) {
    if (!IView->IsEmpty()) {
        const int tag = Sender ? Sender->property("tag").toInt() : 2;
        if (tag == 0) IView->ZoomIn();
        else if (tag == 1) IView->ZoomOut();
        else IView->SetZoom(100);
        LabelZoom->setText(ZoomText(IView->Zoom()));
    }
    FocusView();
}

void TFrmZelkor::IViewZoomIn(TObject*, double& NewZoom) { LabelZoom->setText(ZoomText(NewZoom)); }

// ---- help ----

QString TFrmZelkor::HelpPageName() {
    //: The file name of the help page in this language, beside the Chinese one in help/.
    return tr("zelkor_guide.html");
}

QString TFrmZelkor::HelpAddress() const {
    const QString base = AppPath.isEmpty() ? GetAppPath() : AppPath;
    for (const QString& rel : {QStringLiteral("help/") + HelpPageName(),
                               QStringLiteral("../share/tessaro/help/") + HelpPageName()}) {
        const QFileInfo fi(base + rel);
        if (fi.isFile()) return QUrl::fromLocalFile(fi.canonicalFilePath()).toString();
    }
    return {};
}

void TFrmZelkor::BtnHelpClick(QObject*) {
    const QString address = HelpAddress();
    if (address.isEmpty()) {
        // The page is not where the program was installed: say where it should have been.
        const QString base = AppPath.isEmpty() ? GetAppPath() : AppPath;
        ShowHelpFailure(QUrl::fromLocalFile(base + QStringLiteral("help/") + HelpPageName()).toString());
        return;
    }
    OpenLink(address);
}

void TFrmZelkor::OpenLink(const QString& address) {
    if (address.trimmed().isEmpty()) return;
    if (!seam_->OpenUrl(address)) ShowHelpFailure(address);
}

void TFrmZelkor::ShowHelpFailure(const QString& address) {
    // Without a browser the page can still be opened by hand: give its path.
    const QUrl url(address);
    const QString where = url.isLocalFile() ? url.toLocalFile() : address;
    seam_->InformPath(this, tr("无法打开帮助页面，请在浏览器中打开："), where);
}
