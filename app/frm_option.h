// TFrmOption: the mosaic size dialog ("设置"), and the integer spin field it uses.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

// An integer spin field: digits only; its buttons and the Up/Down keys step by 1, Page Up/Down by
// 10, within the bounds. The typed text is only read when the field loses the focus (or
// interpretText() is called): then it is parsed and clamped into the bounds, and an empty text
// reads as the minimum.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
  public:
    explicit TSpinEdit(QWidget* parent = nullptr);
    // The text field inside (for typing into it from code).
    QLineEdit* Editor() const { return lineEdit(); }
    // The value a text reads as when the field loses the focus (parsed and clamped).
    int ValueOfText(const QString& text) const { return valueFromText(text); }

  protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;
};

class TFrmOption : public QDialog {
    Q_OBJECT
  public:
    explicit TFrmOption(QWidget* parent = nullptr);

    QLabel* Label1;
    TSpinEdit* EditSzie;
    QLabel* Label2;
    // The row directly under the size list is kept free for a line about the current picture's
    // cell size; the irreversible mode's check box sits below it.
    static constexpr int kInfoLineTop = 70;
    QCheckBox* CheckBoxIrreversible;
    // Under the size field: the cell size the field's value gives on the open picture
    // ("当前图片上每格 15 像素"); empty when CellSizeFor is empty (no picture).
    QLabel* LabelCellSize;
    QPushButton* Button1;  // 确定
    QPushButton* Button2;  // 取消

    // Cell edge in picture pixels that the factor gives on the open picture; empty: no picture.
    void SetCellSizeFor(std::function<int(double factor)> cellSizeFor);
    // Shows the cell size for the value now in the field (also while it is being typed).
    void UpdateCellSize();

  protected:
    void keyPressEvent(QKeyEvent* e) override;

  private:
    std::function<int(double)> cellSizeFor_;
};

// The factors the dialog offers: 1 to 10 steps of 0.005. A factor read from the settings file is
// clamped into this range.
constexpr double kMinSizeFactor = 0.005;
constexpr double kMaxSizeFactor = 0.05;

// Hook for tests: when set, it runs instead of the modal loop and returns the dialog's result
// (QDialog::Accepted or QDialog::Rejected) after acting on the dialog's controls.
using TFrmOptionRunner = int (*)(TFrmOption& dialog);
void SetFrmOptionRunner(TFrmOptionRunner runner);

// Shows the size dialog for the factor `size`: the field starts at size / 0.005 rounded (halves to
// even) and clamped into 1..10; on OK `size` becomes the field's value × 0.005 and the result is
// true; otherwise `size` is left alone and the result is false. `irreversible`, when given, is
// shown in the check box and takes its state on OK. `cellSizeFor` gives the cell edge a factor
// makes on the open picture, for the line under the field (empty: no picture).
bool ShowSizeDialog(double& size, QWidget* parent = nullptr, bool* irreversible = nullptr,
                    std::function<int(double factor)> cellSizeFor = {});
