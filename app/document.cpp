// Document workflow: open, save as, undo and redo, the question about unsaved changes, closing.
#include <QLabel>
#include <QToolButton>

#include "app/frm_zelkor.h"
#include "core/proc.h"

void TFrmZelkor::BtnOpenClick(QObject*) { FocusView(); }

void TFrmZelkor::BtnSaveClick(QObject*) {
    if (!IView->IsEmpty()) SaveAs();
    FocusView();
}

bool TFrmZelkor::SaveAs() { return false; }

bool TFrmZelkor::ConfirmSaveChanges() { return true; }

void TFrmZelkor::RefreshUndoButtons() {
    BtnUndo->setEnabled(IView->Proc()->CanUndo());
    BtnRedo->setEnabled(IView->Proc()->CanRedo());
}

void TFrmZelkor::ResetView() {
    IView->Blank();
    ShowToolHint(-1);
}

void TFrmZelkor::BtnUndoClick(QObject*) {
    IView->Proc()->Undo(true);
    RefreshUndoButtons();
}

void TFrmZelkor::BtnRedoClick(QObject*) {
    IView->Proc()->Redo(true);
    RefreshUndoButtons();
}

void TFrmZelkor::IViewImageChange(TObject*) { RefreshUndoButtons(); }

void TFrmZelkor::FormCloseQuery(QObject*, bool& CanClose) { CanClose = ConfirmSaveChanges(); }

void TFrmZelkor::FormClose(QObject*, int&) { WriteSettings(); }

void TFrmZelkor::OpenImageDialog1CreateCustomControls(QObject*) {}

void TFrmZelkor::SaveImageDialog1CreateCustomControls(QObject*) {}
