// Proposals of what to hide in the window: the "自动识别" button and its menu of kinds, the search
// with the window's progress bar, the proposals as the region tools' pending selection, and
// applying them (Enter or the button again) as one mosaic and one undo step, or dropping them (Esc).
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include "app/busy_indicator.h"
#include "app/frm_zelkor.h"
#include "core/pixelize.h"
#include "core/proc.h"
#include "core/selection_tools.h"
#include "detect/detect.h"
#include "detect/finder_process.h"

namespace {

struct KindItem {
    TFindKind kind;
    const char* name;  // objectName of the menu item
    const char* text;
    const char* key;  // settings key
    bool byDefault;
};
const KindItem kKindItems[] = {
    {TFindKind::Face, "PM_AutoFace", "人脸", "AutoFindFaces", true},
    {TFindKind::Text, "PM_AutoText", "文字", "AutoFindText", false},
    {TFindKind::Number, "PM_AutoNumber", "数字与号码", "AutoFindNumbers", true},
    {TFindKind::Code, "PM_AutoCode", "二维码与条码", "AutoFindCodes", true},
    {TFindKind::Plate, "PM_AutoPlate", "车牌", "AutoFindPlates", true},
};

// While a search runs the window takes no input, as during any other long operation, with two
// exceptions that stop the search: Esc, and a click on the 自动识别 button.
class SearchWatch : public QObject {
public:
    explicit SearchWatch(QWidget* button) : button_(button) { qApp->installEventFilter(this); }
    ~SearchWatch() override { qApp->removeEventFilter(this); }
    bool Cancelled = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) Cancelled = true;
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                if (button_ && button_->isVisible()) {
                    const QPoint at = button_->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
                    if (button_->rect().contains(at)) Cancelled = true;
                }
                return true;
            case QEvent::Close:
                // Closing the window waits for the search's end (or its stop).
                return watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow();
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletMove:
            case QEvent::TabletRelease:
                return true;
            default:
                return false;
        }
    }

private:
    QPointer<QWidget> button_;
};

QString kindsInWords(TFindKinds kinds) {
    QStringList names;
    for (const KindItem& i : kKindItems)
        if (kinds & FindBit(i.kind)) names << QString::fromUtf8(i.text);
    return names.join(QStringLiteral("、"));
}

}  // namespace

TFindKinds TFrmZelkor::DefaultAutoFind() {
    TFindKinds k = 0;
    for (const KindItem& i : kKindItems)
        if (i.byDefault) k |= FindBit(i.kind);
    return k;
}

const char* TFrmZelkor::AutoFindKey(int kind) {
    for (const KindItem& i : kKindItems)
        if (static_cast<int>(i.kind) == kind) return i.key;
    return "";
}

void TFrmZelkor::BuildAutoMenu() {
    PopupMenuAuto = new QMenu(this);
    PopupMenuAuto->setObjectName(QStringLiteral("PopupMenuAuto"));
    const TFindKinds available = FindableKinds();
    for (const KindItem& i : kKindItems) {
        // A kind this build cannot find is not offered.
        if (!(available & FindBit(i.kind))) continue;
        QAction* a = PopupMenuAuto->addAction(QString::fromUtf8(i.text));
        a->setObjectName(QString::fromLatin1(i.name));
        a->setCheckable(true);
        a->setProperty("kind", static_cast<int>(i.kind));
        connect(a, &QAction::toggled, this, [this, kind = i.kind](bool on) {
            AutoFind = on ? (AutoFind | FindBit(kind)) : (AutoFind & ~FindBit(kind));
        });
    }
    BtnAuto->setMenu(PopupMenuAuto);
    BtnAuto->setPopupMode(QToolButton::MenuButtonPopup);
    BtnAuto->setEnabled(available != 0);
    connect(BtnAuto, &QToolButton::clicked, this, [this] { BtnAutoClick(BtnAuto); });
}

void TFrmZelkor::SyncAutoMenu() {
    for (QAction* a : PopupMenuAuto->actions()) {
        const QSignalBlocker quiet(a);
        a->setChecked(AutoFind & FindBit(static_cast<TFindKind>(a->property("kind").toInt())));
    }
}

void TFrmZelkor::BtnAutoClick(QObject*) {
    if (ProposalsPending && IView->Selected) {
        ApplyProposals();
        return;
    }
    FindProposals();
}

void TFrmZelkor::FindProposals() {
    FocusView();
    DropProposals();
    if (IView->IsEmpty()) return;
    const TFindKinds kinds = AutoFind & FindableKinds();
    if (kinds == 0) {
        LabelInfo->setText(QStringLiteral("请在“自动识别”的菜单中选择要找的内容"));
        return;
    }
    // The proposals are the region tools' selection, so the region tools take over.
    if (!BtnSel->isChecked()) {
        ActivateSelectionTool(SelDownImageIndex());
        BtnSel->setChecked(true);
    }
    // The search runs in helper processes (a library that fails there leaves the picture and the
    // history as they are); this loop keeps the window painted and listens for a stop.
    TFindOutcome outcome;
    {
        TBusyScope busy(BusyIndicator, QStringLiteral("正在识别…（Esc 取消）"));
        SearchWatch watch(BtnAuto);
        outcome = FindApart(
            *IView->IEBitmap(), kinds, [&busy](double p) { busy.Progress(static_cast<int>(p * 100)); },
            [&watch] {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                return watch.Cancelled;
            });
    }
    if (outcome.Cancelled) {
        LabelInfo->setText(QStringLiteral("已取消识别"));
        return;
    }
    // A failure is said first: a kind that could not be searched must not pass for one with
    // nothing in the picture.
    QString failed;
    if (!outcome.Failures.empty()) {
        QStringList reasons;
        for (const TFindFailure& f : outcome.Failures)
            reasons << kindsInWords(f.Kinds & kinds) + QStringLiteral("（") +
                           QString::fromStdString(FindFailureText(f, true)).section(QStringLiteral("（"), 1);
        failed = QStringLiteral("识别失败：") + reasons.join(QStringLiteral("；"));
    }
    const std::vector<TFinding>& found = outcome.Found;
    const int w = IView->IEBitmap()->Width(), h = IView->IEBitmap()->Height();
    if (found.empty() || !IView->SelectionTools()->SelectPolygons(HidingPolygons(found, w, h))) {
        LabelInfo->setText(failed.isEmpty() ? QStringLiteral("没有找到需要打码的内容") : failed);
        return;
    }
    ProposalsPending = true;
    IView->update();
    LabelInfo->setText(failed.isEmpty() ? ProposalSummary(found) : failed + QStringLiteral("。") + ProposalSummary(found));
}

QString TFrmZelkor::ProposalSummary(const std::vector<TFinding>& found) {
    int faces = 0, lines = 0, numbers = 0, qr = 0, bars = 0, plates = 0;
    for (const TFinding& f : found) {
        switch (f.Kind) {
            case TFindKind::Face: ++faces; break;
            case TFindKind::Text: ++lines; break;
            case TFindKind::Number: ++numbers; break;
            case TFindKind::Code: ++(f.Linear ? bars : qr); break;
            case TFindKind::Plate: ++plates; break;
        }
    }
    QStringList parts;
    if (faces) parts << QStringLiteral("%1 张人脸").arg(faces);
    if (lines) parts << QStringLiteral("%1 行文字").arg(lines);
    if (numbers) parts << QStringLiteral("%1 个号码").arg(numbers);
    if (qr) parts << QStringLiteral("%1 个二维码").arg(qr);
    if (bars) parts << QStringLiteral("%1 个条码").arg(bars);
    if (plates) parts << QStringLiteral("%1 个车牌").arg(plates);
    return QStringLiteral("找到 ") + parts.join(QStringLiteral("、")) + QStringLiteral("；按 Enter 打码，Esc 取消");
}

void TFrmZelkor::ApplyProposals() {
    if (!ProposalsPending) return;
    ProposalsPending = false;
    if (!IView->Selected) return;
    {
        TBusyScope busy(BusyIndicator, QStringLiteral("正在打码…"), {&IView->Proc()->OnProgress});
        IView->Proc()->Pixelize(Size, MosaicMode());
    }
    IView->Deselect();
    ShowToolHint(CurrentTool());
    if (!IView->IsEmpty())
        NoteCellSize(IEEffectiveCell(PixelizeBlockSize(Size, IView->IEBitmap()->Width(), IView->IEBitmap()->Height())));
    FocusView();
}

void TFrmZelkor::DropProposals() {
    if (!ProposalsPending) return;
    ProposalsPending = false;
    IView->Deselect();
    ShowToolHint(CurrentTool());
}
