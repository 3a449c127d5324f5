// TFrmZelkor: the program's single window: the tool bar, the image view and the status line,
// and the handlers of the tool modes, the document workflow and the settings.
//
// The handlers live in several files by subject: frm_zelkor.cpp (layout, start-up, zoom, help),
// tool_modes.cpp (brush and region tools, hints), document.cpp (open, save, undo, redo, close,
// the dialogs' handlers), settings.cpp (settings file, size factor).
#pragma once

#include <QApplication>
#include <QDateTime>
#include <QList>
#include <QMargins>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell_seam.h"
#include "core/irreversible_mosaic.h"
#include "core/view_types.h"
#include "core/widget/ie_view.h"
#include "detect/finding.h"

class QAction;
class QActionGroup;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QToolButton;
class TBusyIndicator;
class TOpenImageDialog;
class TSaveImageDialog;

// The application object: an exception that no handler catches is shown in a message box
// (caption "提示") and the program keeps running.
class TZelkorApplication : public QApplication {
public:
    TZelkorApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Shows an uncaught error's message; tests replace it.
    static std::function<void(const QString& message)> ShowException;
    // The default display: a modal message box.
    static void DefaultShowException(const QString& message);
    // Start-up measurement: ends the event loop right after the first paint of `widget`.
    static void QuitAfterFirstPaint(QWidget* widget);
};

// Picture lists of the tool bar, drawn from the SVG files in app/resources.
struct TImageList {
    int Width = 0, Height = 0;
    QList<QPixmap> Pictures;
    int Count() const { return static_cast<int>(Pictures.size()); }
    QPixmap Picture(int index) const {
        return index >= 0 && index < Count() ? Pictures[index] : QPixmap();
    }
};

class TFrmZelkor : public QWidget {
    Q_OBJECT
public:
    // `seam` answers modal questions and runs the file dialogs (the Qt ones when null).
    explicit TFrmZelkor(QWidget* parent = nullptr, std::unique_ptr<TShellSeam> seam = nullptr);
    ~TFrmZelkor() override;

    // ---- controls (objectName = member name) ----
    QFrame* PanelBk;
    QFrame* PanelTop;
    QFrame* PanelBottom;
    QFrame* PanelCenter;
    QToolButton* BtnOpen;
    QToolButton* BtnSave;
    QFrame* Spacer1;
    QLabel* LabelZoom;
    QToolButton* BtnZoomIn;
    QToolButton* BtnZoomout;
    QToolButton* BtnZoomall;
    QFrame* Spacer2;
    QToolButton* BtnMCK;
    QComboBox* ComboBoxPen;
    QFrame* Spacer4;
    QToolButton* BtnSel;
    QToolButton* BtnSelDown;
    QFrame* Spacer5;
    QToolButton* BtnOption;
    QFrame* Spacer3;
    QToolButton* BtnUndo;
    QToolButton* BtnRedo;
    QFrame* Spacer6;
    QToolButton* BtnHelp;
    // Addition: proposals of what to hide, with the menu of the kinds to look for.
    QFrame* Spacer7;
    QToolButton* BtnAuto;
    QMenu* PopupMenuAuto;
    QLabel* ImageInfo;
    QLabel* LabelInfo;
    QLabel* LabelInfoFile;
    // Wait cursor and progress bar (in PanelBottom, shown only while busy) of the long
    // operations: open, save, mosaic.
    TBusyIndicator* BusyIndicator;
    TIEView* IView;
    QButtonGroup* ToolGroup;  // group 1: BtnMCK and BtnSel
    QMenu* PopupMenuSel;
    QActionGroup* PopupMenuSelGroup;
    QAction* PM_RectSel;
    QAction* PM_CirSel;
    QAction* PM_AnySel;
    TImageList ImageListMain, ImageListSel, ImageListPen;
    // The open and save dialogs (children of the window, created with it).
    TOpenImageDialog* OpenImageDialog1 = nullptr;
    TSaveImageDialog* SaveImageDialog1 = nullptr;
    void CreateImageDialogs();

    // ---- fields ----
    QString AppPath;
    QString CurOpenPath;
    QString CurSavePath;
    double Size = 0.01;
    // The pen size ComboBoxPen starts with: the one of the last run ("PenSize" in the settings
    // file, 10 … 90), else 20.
    static constexpr int kDefaultPenSize = 20;
    int PenSize = kDefaultPenSize;
    // An undo or redo is under way: the image change it raises is no new stroke.
    bool historyStep_ = false;
    // The irreversible mosaic for region tools and the brush ("Irreversible" in the settings file).
    bool Irreversible = false;
    // Saves leave out location and camera data ("StripMetadata" in the settings file); the save
    // dialog's check box, kept when a save is confirmed.
    bool StripMetadata = false;
    // The kinds "自动识别" looks for (one "AutoFind…" switch each in the settings file).
    TFindKinds AutoFind = DefaultAutoFind();
    // Proposals wait, each drawn on its own, until Enter or BtnAuto applies them or Esc drops them.
    // Meanwhile the region tools add to them (a plain drag, or with Shift) or cut from them (Ctrl),
    // and a click on one takes it out or, clicked again, back in.
    struct TPendingProposal {
        TFinding Finding;
        std::vector<TPoint> Polygon;  // what hides it, in picture pixels
        bool Removed = false;
    };
    // A shape drawn while proposals wait: its polygons (separators between them) and their values
    // (1 adds, 0 cuts), applied after the proposals in the order drawn.
    struct TProposalShape {
        std::vector<TPoint> Points;
        std::vector<int> Values;
    };
    bool ProposalsPending = false;
    std::vector<TPendingProposal> Proposals;
    std::vector<TProposalShape> ProposalShapes;
    // Randomness of the irreversible mosaic that proposals get; empty: fresh each time (tests fix it).
    std::optional<uint64_t> MosaicSeed;
    // The picture came from the clipboard (LabelInfoFile says "来自剪贴板"), pasted at PastedAt.
    bool FromClipboard = false;
    QDateTime PastedAt;
    // The mosaic mode the region tools and the brush use now.
    TIEPixelizeMode MosaicMode() const { return Irreversible ? iepmIrreversible : iepmMean; }

    // Questions, messages and file dialogs go through here.
    TShellSeam& Seam() { return *seam_; }
    void SetSeam(std::unique_ptr<TShellSeam> seam);

    // ---- start-up, zoom, help ----
    void FormCreate(QObject* Sender);
    void BtnZoomInClick(QObject* Sender);
    void IViewZoomIn(TObject* Sender, double& NewZoom);
    void BtnHelpClick(QObject* Sender);
    void OpenLink(const QString& address);
    // The message that the help page could not be opened, with the page's path.
    void ShowHelpFailure(const QString& address);
    // Ctrl+9: the zoom at which the whole picture fits the view.
    void FitToWindow();
    // [ and ]: the next smaller or larger pen size in ComboBoxPen, as if chosen there.
    void StepPenSize(int step);
    // file:// address of the installed help page, or empty when it cannot be found.
    QString HelpAddress() const;
    // The help page's file name in the window's language ("zelkor_guide.html" in Chinese).
    static QString HelpPageName();
    // The zoom as the label shows it: rounded to the nearest integer (halves to even) and "%".
    static QString ZoomText(double zoom);
    // Gives the keyboard focus to the view if it can take it.
    void FocusView();
    // Picture index of BtnSelDown: the selection shape chosen last (0 rectangle, 1 ellipse,
    // 2 lasso); setting it shows the matching picture.
    int SelDownImageIndex() const { return selDownImageIndex_; }
    void SetSelDownImageIndex(int index);

    // ---- tool modes and hints ----
    void ShowToolHint(int tool);
    // After a region or stroke made with cells of `cell` pixels: below IESmallMosaicCell the
    // status line says that the mosaic may still be readable.
    void NoteCellSize(int cell);
    int CurrentTool() const;
    void ActivateSelectionTool(int shape);
    void ActivateBrush();
    void FillPenSizes();
    // The pen size chosen in ComboBoxPen (10 when none is).
    int CurrentPenSize() const;
    void BtnMCKClick(QObject* Sender);
    void BtnSelClick(QObject* Sender);
    void PM_RectSelClick(QObject* Sender);
    void ComboBoxPenChange(QObject* Sender);
    void IViewSelectionChange(TObject* Sender);
    void IViewKeyDown(TObject* Sender, int& Key, TShiftState Shift);
    void BtnOptionClick(QObject* Sender);

    // ---- proposals of what to hide (auto_detect.cpp) ----
    static TFindKinds DefaultAutoFind();
    // The settings key of a kind's menu item.
    static const char* AutoFindKey(int kind);
    void BuildAutoMenu();
    // Checks the menu items as AutoFind says.
    void SyncAutoMenu();
    void BtnAutoClick(QObject* Sender);
    // Searches the picture for the kinds in AutoFind and shows what it found as the selection.
    void FindProposals();
    // Makes `found` the pending proposals (`failure`: what could not be searched, said first).
    void ShowProposals(const std::vector<TFinding>& found, const QString& failure = QString());
    // The mosaic over the pending proposals and the shapes drawn with them, as one undo step:
    // numbers, text, codes and plates always with the irreversible mosaic, the rest in the mode
    // of the settings.
    void ApplyProposals();
    void DropProposals();
    // Forgets the proposals without a word (a new picture).
    void ClearProposals();
    // A click at client point (x, y) while proposals wait: takes out or brings back the one there.
    void IViewClick(TObject* Sender, int X, int Y, TShiftState Shift);
    // "找到 3 个号码、1 个二维码（点击可去掉一个）；按 Enter 打码，Esc 取消", for the proposals kept.
    QString ProposalStatus() const;
    // Colour (Okabe–Ito, told apart with every kind of colour blindness) and label of a kind.
    static QColor ProposalColour(TFindKind kind);
    static QString ProposalLabel(const TFinding& finding);

    // ---- clipboard (clipboard.cpp) ----
    // Ctrl+V: a picture on the clipboard (image data in a format Qt reads, or a file's address,
    // which opens that file) replaces the one shown, after the question about unsaved changes.
    void PasteFromClipboard();
    // Ctrl+C: the picture as it is now, as PNG.
    void CopyToClipboard();
    // The name 保存为 proposes for a pasted picture: "截图_YYYYMMDD_HHMMSS.png".
    QString PastedSaveName() const;
    // The user's pictures folder (XDG_PICTURES_DIR), with a trailing separator.
    static QString PicturesFolder();

    // ---- document workflow ----
    void BtnOpenClick(QObject* Sender);
    // Steps of the open flow after a file was chosen: forget the selection and history, load
    // page `frame` of `fileName`, and show it or say "无法打开文件：". With `raisedErrorFailsLoad`
    // a file that cannot even be read counts as one that cannot be opened; otherwise its error
    // goes to the program's error display and the result is false (the caller stops there).
    bool OpenImageFile(const QString& fileName, int frame, bool raisedErrorFailsLoad);
    // A file named on the command line: opened once the window is shown.
    void OpenFileAtStart(const QString& fileName);
    // A file dropped on the window: asks about unsaved changes first, like the open button.
    void OpenDroppedFile(const QString& fileName);
    void BtnSaveClick(QObject* Sender);
    bool SaveAs();
    bool ConfirmSaveChanges();
    void RefreshUndoButtons();
    void ResetView();
    void BtnUndoClick(QObject* Sender);
    void BtnRedoClick(QObject* Sender);
    void IViewImageChange(TObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    // `Action`: the close action; left as it is.
    void FormClose(QObject* Sender, int& Action);
    // The open and save dialogs' added panels take the window's font.
    void OpenImageDialog1CreateCustomControls(QObject* Sender);
    void SaveImageDialog1CreateCustomControls(QObject* Sender);

    // ---- settings ----
    QString GetAppPath() const;
    void ReadSettings();
    void WriteSettings();
    // After a change of the settings: when the settings file is read-only, the status line says
    // once that the change lasts only until the program closes.
    void NoteSettingsChange();
    bool SettingsReadOnly = false;
    bool SettingsReadOnlyNoted = false;

    // The window's font: "微软雅黑" 12 px, with the CJK fallbacks of this platform.
    static QFont ZelkorFont();

    // The specified minimum and first size of the window, where the screen has room for them.
    static constexpr QSize kMinimumSize{900, 600};
    static constexpr QSize kFirstSize{1000, 600};
    // Minimum and first size within `room`, the screen's available area less the window's frame:
    // each side as specified where it fits, else as large as the room.
    static QSize MinimumSizeIn(const QSize& room) {
        return kMinimumSize.boundedTo(room).expandedTo(QSize(1, 1));
    }
    static QSize FirstSizeIn(const QSize& room) { return kFirstSize.boundedTo(room).expandedTo(QSize(1, 1)); }

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void refreshProposalMarks();
    QString proposalFailure_;
    void buildLayout();
    void wireHandlers();
    // The keyboard shortcuts of the tool bar (and the keys in the tooltips).
    void installShortcuts();
    void loadImageLists();

    std::unique_ptr<TShellSeam> seam_;
    int selDownImageIndex_ = 0;

    // The window on the screen: the minimum follows the available area of the screen it is on;
    // the first size and place keep the whole frame inside that area. `frame` is the window
    // frame's margins, known once the window system has framed the window.
    void fitToScreen(const QMargins& frame, bool place);
    // Once, when the real frame is known: unless it is the one guessed for the first placement
    // (and inside the available area), size and place are worked out again with it.
    void fitFrameOnce();
    QMargins frameGuess_;
    bool frameFitted_ = false;
    bool screenWatched_ = false;
};
