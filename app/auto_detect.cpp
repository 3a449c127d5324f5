// Proposals of what to hide in the window: the "自动识别" button and its menu of kinds, the search
// with the window's progress bar, the proposals waiting as a list of their own (each drawn in its
// kind's colour; the region tools add to them or cut from them, a click takes one out or back in),
// and applying them (Enter or the button again) as one mosaic and one undo step, or dropping them
// (Esc).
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
#include "core/ie_mask.h"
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
    {TFindKind::Face, "PM_AutoFace", QT_TRANSLATE_NOOP("TFrmZelkor", "人脸"), "AutoFindFaces", true},
    {TFindKind::Text, "PM_AutoText", QT_TRANSLATE_NOOP("TFrmZelkor", "文字"), "AutoFindText", false},
    {TFindKind::Number, "PM_AutoNumber", QT_TRANSLATE_NOOP("TFrmZelkor", "数字与号码"), "AutoFindNumbers", true},
    {TFindKind::Code, "PM_AutoCode", QT_TRANSLATE_NOOP("TFrmZelkor", "二维码与条码"), "AutoFindCodes", true},
    {TFindKind::Plate, "PM_AutoPlate", QT_TRANSLATE_NOOP("TFrmZelkor", "车牌"), "AutoFindPlates", true},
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
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return true;
            default:
                return TBusyIndicator::IsUserInput(event->type());
        }
    }

private:
    QPointer<QWidget> button_;
};

QString kindsInWords(TFindKinds kinds) {
    QStringList names;
    for (const KindItem& i : kKindItems)
        if (kinds & FindBit(i.kind)) names << QCoreApplication::translate("TFrmZelkor", i.text);
    return names.join(QCoreApplication::translate("TFrmZelkor", "、"));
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
        QAction* a = PopupMenuAuto->addAction(tr(i.text));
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
    if (ProposalsPending) {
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
        LabelInfo->setText(tr("请在“自动识别”的菜单中选择要找的内容"));
        return;
    }
    // The search runs in helper processes (a library that fails there leaves the picture and the
    // history as they are); this loop keeps the window painted and listens for a stop.
    TFindOutcome outcome;
    {
        TBusyScope busy(BusyIndicator, tr("正在识别…（Esc 取消）"));
        SearchWatch watch(BtnAuto);
        outcome = FindApart(
            *IView->IEBitmap(), kinds, [&busy](double p) { busy.Progress(static_cast<int>(p * 100)); },
            [&watch] {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                return watch.Cancelled;
            });
    }
    if (outcome.Cancelled) {
        LabelInfo->setText(tr("已取消识别"));
        return;
    }
    // A failure is said first: a kind that could not be searched must not pass for one with
    // nothing in the picture.
    QString failed;
    if (!outcome.Failures.empty()) {
        QStringList reasons;
        for (const TFindFailure& f : outcome.Failures)
            reasons << kindsInWords(f.Kinds & kinds) + tr("（") +
                           QString::fromStdString(FindFailureReason(f, true)) + tr("）");
        failed = tr("识别失败：") + reasons.join(tr("；"));
    }
    ShowProposals(outcome.Found, failed);
}

void TFrmZelkor::ShowProposals(const std::vector<TFinding>& found, const QString& failure) {
    ClearProposals();
    IView->Deselect();
    const int w = IView->IEBitmap()->Width(), h = IView->IEBitmap()->Height();
    for (const TFinding& f : found) {
        TPendingProposal p{f, HidingPolygon(f, w, h), false};
        if (!p.Polygon.empty()) Proposals.push_back(std::move(p));
    }
    if (Proposals.empty()) {
        LabelInfo->setText(failure.isEmpty() ? tr("没有找到需要打码的内容") : failure);
        return;
    }
    // The region tools take over: a drag adds to the proposals, a click takes one out.
    if (!BtnSel->isChecked()) {
        ActivateSelectionTool(SelDownImageIndex());
        BtnSel->setChecked(true);
    }
    ProposalsPending = true;
    proposalFailure_ = failure;
    refreshProposalMarks();
    LabelInfo->setText(ProposalStatus());
}

QColor TFrmZelkor::ProposalColour(TFindKind kind) {
    // Okabe and Ito's palette: five of its colours that stay apart for every kind of colour
    // blindness and in grey, none of them as light as the paper of a chat screenshot.
    switch (kind) {
        case TFindKind::Face: return QColor(0xD5, 0x5E, 0x00);    // vermilion
        case TFindKind::Text: return QColor(0x00, 0x9E, 0x73);    // bluish green
        case TFindKind::Number: return QColor(0x00, 0x72, 0xB2);  // blue
        case TFindKind::Code: return QColor(0xCC, 0x79, 0xA7);    // reddish purple
        case TFindKind::Plate: return QColor(0xE6, 0x9F, 0x00);   // orange
    }
    return QColor(Qt::black);
}

QString TFrmZelkor::ProposalLabel(const TFinding& f) {
    switch (f.Kind) {
        case TFindKind::Face: return tr("人脸", "one proposal's label");
        case TFindKind::Text: return tr("文字", "one proposal's label");
        case TFindKind::Number: return tr("号码", "one proposal's label");
        case TFindKind::Code: return f.Linear ? tr("条码", "one proposal's label") : tr("二维码", "one proposal's label");
        case TFindKind::Plate: return tr("车牌", "one proposal's label");
    }
    return {};
}

void TFrmZelkor::refreshProposalMarks() {
    std::vector<TIEProposalMark> marks;
    for (const TProposalShape& s : ProposalShapes) {
        TIEProposalMark m;
        m.Polygon = s.Points;
        m.Cut = !s.Values.empty() && s.Values.front() == 0;
        m.Label = m.Cut ? tr("不打码") : tr("添加");
        marks.push_back(std::move(m));
    }
    const int w = IView->IEBitmap()->Width(), h = IView->IEBitmap()->Height();
    for (const TPendingProposal& p : Proposals) {
        const TFinding g = WithMargin(p.Finding, w, h);
        TIEProposalMark m;
        m.Box = {g.X1, g.Y1, g.X2, g.Y2};
        m.Ellipse = HiddenByEllipse(p.Finding);
        m.Removed = p.Removed;
        m.Colour = ProposalColour(p.Finding.Kind);
        m.Label = ProposalLabel(p.Finding);
        marks.push_back(std::move(m));
    }
    IView->SetProposalMarks(std::move(marks));
}

QString TFrmZelkor::ProposalStatus() const {
    int faces = 0, lines = 0, numbers = 0, qr = 0, bars = 0, plates = 0;
    for (const TPendingProposal& p : Proposals) {
        if (p.Removed) continue;
        switch (p.Finding.Kind) {
            case TFindKind::Face: ++faces; break;
            case TFindKind::Text: ++lines; break;
            case TFindKind::Number: ++numbers; break;
            case TFindKind::Code: ++(p.Finding.Linear ? bars : qr); break;
            case TFindKind::Plate: ++plates; break;
        }
    }
    QStringList parts;
    if (faces) parts << tr("%n 张人脸", nullptr, faces);
    if (lines) parts << tr("%n 行文字", nullptr, lines);
    if (numbers) parts << tr("%n 个号码", nullptr, numbers);
    if (qr) parts << tr("%n 个二维码", nullptr, qr);
    if (bars) parts << tr("%n 个条码", nullptr, bars);
    if (plates) parts << tr("%n 个车牌", nullptr, plates);
    const QString keys = tr("；按 Enter 打码，Esc 取消");
    const QString found = parts.isEmpty() ? tr("建议已全部去掉（再点击可恢复）") + keys
                                          : tr("找到 ") + parts.join(tr("、")) +
                                                tr("（点击可去掉一个）") + keys;
    return proposalFailure_.isEmpty() ? found : proposalFailure_ + tr("。") + found;
}

void TFrmZelkor::IViewClick(TObject*, int X, int Y, TShiftState) {
    if (!ProposalsPending) return;
    // With the brush a click paints; only the region tools' click picks a proposal.
    if (!(IView->MouseInteractGeneral() & (MI(miSelect) | MI(miSelectCircle) | MI(miSelectLasso)))) return;
    const int at = IView->ProposalMarkAt(X, Y) - static_cast<int>(ProposalShapes.size());
    if (at < 0 || at >= static_cast<int>(Proposals.size())) return;
    Proposals[at].Removed = !Proposals[at].Removed;
    refreshProposalMarks();
    LabelInfo->setText(ProposalStatus());
}

namespace {

// Appends polygons with their values to a list the mask fill takes (separators between them).
void appendPolygon(std::vector<TPoint>& points, std::vector<int>& values, const std::vector<TPoint>& polygon,
                   int value) {
    if (polygon.empty()) return;
    if (!points.empty()) points.push_back({IESeparator, IESeparator});
    points.insert(points.end(), polygon.begin(), polygon.end());
    values.push_back(value);
}

void fill(TIEMask& mask, int w, int h, const std::vector<TPoint>& points, const std::vector<int>& values) {
    mask.SetSize(w, h, 1);
    mask.Clear();
    if (!points.empty()) mask.FillPolygons(-1, values.data(), static_cast<int>(points.size()), points.data());
}

}  // namespace

void TFrmZelkor::ApplyProposals() {
    if (!ProposalsPending) return;
    TIEBitmap* bmp = IView->IEBitmap();
    const int w = bmp->Width(), h = bmp->Height();
    // Everything to hide: the proposals kept, then the shapes in the order drawn, so that a cut
    // takes from what came before it. Separately, the proposals that must never be traced back.
    std::vector<TPoint> allPoints, lastingPoints;
    std::vector<int> allValues, lastingValues;
    bool lastingKinds = false;
    for (const TPendingProposal& p : Proposals) {
        if (p.Removed) continue;
        appendPolygon(allPoints, allValues, p.Polygon, 1);
        if (p.Finding.Kind != TFindKind::Face) {
            appendPolygon(lastingPoints, lastingValues, p.Polygon, 1);
            lastingKinds = true;
        }
    }
    for (const TProposalShape& s : ProposalShapes) {
        if (s.Points.empty()) continue;
        if (!allPoints.empty()) allPoints.push_back({IESeparator, IESeparator});
        allPoints.insert(allPoints.end(), s.Points.begin(), s.Points.end());
        allValues.insert(allValues.end(), s.Values.begin(), s.Values.end());
    }
    ClearProposals();
    IView->Deselect();
    TIEMask all, lasting;
    fill(all, w, h, allPoints, allValues);
    fill(lasting, w, h, lastingPoints, lastingValues);
    bool hidLasting = false;
    {
        TBusyScope busy(BusyIndicator, tr("正在打码…"), {&IView->Proc()->OnProgress});
        TIEProc* proc = IView->Proc();
        const bool autoUndo = proc->AutoUndo;
        bool first = true;
        // One pass per mosaic mode over the part of `all` that `part` picks (0 all of it, 1 what
        // is not in `lasting`, 2 what is); the first pass saves the one undo step for both.
        auto pass = [&](int part, TIEPixelizeMode mode) {
            TIEMask* m = IView->SelectionMask();
            m->SetSize(w, h, 1);
            m->Clear();
            for (int y = 0; y < h; ++y) {
                const uint8_t* a = all.RowAddressOrNull(y);
                const uint8_t* l = lasting.RowAddressOrNull(y);
                uint8_t* out = m->RowAddress(y);
                if (!a || !out) continue;
                for (int i = 0; i < m->RowLength(); ++i) {
                    const uint8_t li = l ? l[i] : 0;
                    out[i] = part == 0 ? a[i] : part == 2 ? (a[i] & li) : (a[i] & static_cast<uint8_t>(~li));
                }
            }
            m->RecomputeBounds();
            if (m->IsEmpty()) return false;
            IView->Selected = true;
            proc->AutoUndo = autoUndo && first;
            proc->Pixelize(Size, mode, MosaicSeed);
            proc->AutoUndo = autoUndo;
            first = false;
            return true;
        };
        if (Irreversible) {
            hidLasting = pass(0, iepmIrreversible) && lastingKinds;
        } else {
            pass(1, iepmMean);
            hidLasting = pass(2, iepmIrreversible);
        }
    }
    IView->Deselect();
    ShowToolHint(CurrentTool());
    // A cell too small to hide much is said as well, after the note on the irreversible mosaic.
    if (!IView->IsEmpty())
        NoteCellSize(IEEffectiveCell(PixelizeBlockSize(Size, IView->IEBitmap()->Width(), IView->IEBitmap()->Height())));
    if (hidLasting) {
        //: The start of the note on small cells (格子较小（%1 像素）…), exactly as translated there.
        const QString small = LabelInfo->text().startsWith(tr("格子较小")) ? LabelInfo->text() : QString();
        LabelInfo->setText(tr("号码和文字已用防还原马赛克遮盖") +
                           (small.isEmpty() ? QString() : tr("；") + small));
    }
    FocusView();
}

void TFrmZelkor::DropProposals() {
    if (!ProposalsPending) return;
    ClearProposals();
    IView->Deselect();
    ShowToolHint(CurrentTool());
}

void TFrmZelkor::ClearProposals() {
    ProposalsPending = false;
    Proposals.clear();
    ProposalShapes.clear();
    proposalFailure_.clear();
    IView->SetProposalMarks({});
}
