// Tool modes and status hints: brush or region mode, the selection shape, the pen sizes.
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <functional>

#include "app/busy_indicator.h"
#include "app/document.h"
#include "app/frm_option.h"
#include "app/frm_zelkor.h"
#include "core/pixelize.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/selection_tools.h"

void TFrmZelkor::ShowToolHint(int tool) {
    // While proposals wait, the status line keeps telling what they are and which keys apply them.
    if (ProposalsPending && tool != -1) {
        LabelInfo->setText(ProposalStatus());
        return;
    }
    switch (tool) {
        case -1:
            LabelInfo->setText(tr("点击“打开”按钮，选择需要处理的图片文件。"));
            break;
        case 0:
            LabelInfo->setText(tr("按住鼠标左键并拖动，选择矩形区域并打码（Esc键取消选择）"));
            break;
        case 1:
            LabelInfo->setText(tr("按住鼠标左键并拖动，选择圆形区域并打码（Esc键取消选择）"));
            break;
        case 2:
            LabelInfo->setText(tr("按住鼠标左键选择任意区域并打码（Esc键取消选择）"));
            break;
        case 4:
            LabelInfo->setText(tr("按住鼠标左键进行涂鸦打码（可选择画笔粗细）"));
            break;
        default:
            LabelInfo->setText(tr("就绪"));
            break;
    }
}

void TFrmZelkor::NoteCellSize(int cell) {
    if (cell < IESmallMosaicCell)
        LabelInfo->setText(tr("格子较小（%1 像素），内容可能仍可辨认；可在设置中调大").arg(cell));
}

int TFrmZelkor::CurrentTool() const {
    const TIEMouseInteract m = IView->MouseInteractGeneral();
    if (m & MI(miSelect)) return 0;
    if (m & MI(miSelectCircle)) return 1;
    if (m & MI(miSelectLasso)) return 2;
    if (m & MI(miRetouchTool)) return 4;
    return -2;
}

void TFrmZelkor::ActivateSelectionTool(int shape) {
    IView->SetSelectionOptions(SO(iesoAnimated) | SO(iesoSizeable) | SO(iesoMoveable) | SO(iesoCanScroll) |
                               SO(iesoDisableOneClickDeselect) | SO(iesoAllowMoveByKeyboard));
    if (shape == 1) {
        IView->SetCursor(crIECrossSight);
        IView->SetMouseInteractGeneral(MI(miSelectCircle));
    } else if (shape == 2) {
        IView->SetCursor(crIELasso);
        IView->SetMouseInteractGeneral(MI(miSelectLasso));
        IView->SetSelectionOptions(IView->SelectionOptions() & ~SO(iesoDisableOneClickDeselect));
    } else {
        IView->SetCursor(crIECrossSightPlus);
        IView->SetMouseInteractGeneral(MI(miSelect));
    }
    if (!IView->IsEmpty()) ShowToolHint(shape);
    FocusView();
}

void TFrmZelkor::ActivateBrush() {
    TIERetouchToolInteraction* brush = IView->RetouchTool();
    brush->SetRetouchMode(iermPixelize);
    brush->PixelizeMode = MosaicMode();
    brush->PixelSize = IView->IsEmpty() ? 10 : BrushCellSize(IView->IEBitmap()->Width() * Size);
    brush->SetBrushSize(CurrentPenSize());
    IView->SetMouseInteractGeneral(MI(miRetouchTool));
}

void TFrmZelkor::FillPenSizes() {
    ComboBoxPen->clear();
    for (int i = 0; i < 9; ++i)
        ComboBoxPen->addItem(QIcon(ImageListPen.Picture(i)), QString::number((i + 1) * 10));
    // The pen of the last run (ReadSettings checked it), else 20.
    const int index = ComboBoxPen->findText(QString::number(PenSize));
    ComboBoxPen->setCurrentIndex(index >= 0 ? index : 1);
}

int TFrmZelkor::CurrentPenSize() const {
    bool ok = false;
    const int v = ComboBoxPen->currentIndex() >= 0 ? ComboBoxPen->currentText().toInt(&ok) : 0;
    return ok && v > 0 ? v : 10;
}

void TFrmZelkor::BtnMCKClick(QObject*) {
    ActivateBrush();
    ShowToolHint(4);
    FocusView();
}

void TFrmZelkor::BtnSelClick(QObject*) {
    ActivateSelectionTool(SelDownImageIndex());
}

void TFrmZelkor::PM_RectSelClick(QObject* Sender) {
    auto* item = qobject_cast<QAction*>(Sender);
    const int tag = item ? item->property("tag").toInt() : 0;
    if (item) item->setChecked(true);
    SetSelDownImageIndex(tag);
    ActivateSelectionTool(tag);
    BtnSel->setChecked(true);
}

void TFrmZelkor::ComboBoxPenChange(QObject*) {
    if (IView->MouseInteractGeneral() & MI(miRetouchTool))
        IView->RetouchTool()->SetBrushSize(CurrentPenSize());
    FocusView();
}

void TFrmZelkor::IViewSelectionChange(TObject*) {
    if (ProposalsPending) {
        // The proposals wait for Enter; what the region tools draw meanwhile joins them (a cut
        // with Ctrl), in the order drawn. A click picks a proposal instead (IViewClick).
        const TIEVectorizedSelection& drawn = IView->SelectionTools()->CompletedShapes();
        if (!IView->ReleaseIsClick && !drawn.IsEmpty()) {
            TProposalShape shape;
            shape.Points = drawn.PointList();
            for (int i = 0; i < drawn.PolygonCount(); ++i) shape.Values.push_back(drawn.PolygonValue(i) ? 1 : 0);
            ProposalShapes.push_back(std::move(shape));
        }
        IView->Deselect();
        refreshProposalMarks();
        LabelInfo->setText(ProposalStatus());
        return;
    }
    if (!IView->Selected) return;
    {
        TBusyScope busy(BusyIndicator, tr("正在打码…"), {&IView->Proc()->OnProgress});
        IView->Proc()->Pixelize(Size, MosaicMode());
    }
    IView->Deselect();
    if (!IView->IsEmpty())
        NoteCellSize(IEEffectiveCell(PixelizeBlockSize(Size, IView->IEBitmap()->Width(), IView->IEBitmap()->Height())));
}

void TFrmZelkor::IViewKeyDown(TObject*, int& Key, TShiftState) {
    if (ProposalsPending) {
        if (Key == ieKeyReturn || Key == ieKeyEnter) ApplyProposals();
        else if (Key == ieKeyEscape) DropProposals();
        return;
    }
    if (Key == ieKeyEscape) IView->Deselect();
}

void TFrmZelkor::BtnOptionClick(QObject*) {
    // The dialog shows the cell size of the mode in use: the brush's from the picture's width,
    // the region mosaic's from its width and height.
    std::function<int(double)> cellSize;
    if (!IView->IsEmpty()) {
        const int w = IView->IEBitmap()->Width(), h = IView->IEBitmap()->Height();
        if (BtnMCK->isChecked()) cellSize = [w](double f) { return BrushCellSize(w * f); };
        else cellSize = [w, h](double f) { return std::max(1, PixelizeBlockSize(f, w, h)); };
    }
    if (ShowSizeDialog(Size, this, &Irreversible, std::move(cellSize))) {
        IView->RetouchTool()->PixelizeMode = MosaicMode();
        if (BtnMCK->isChecked()) ActivateBrush();
        NoteSettingsChange();
    }
    FocusView();
}
