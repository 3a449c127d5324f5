#include "app/frm_option.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

TFrmOptionRunner optionRunner = nullptr;

// Round half to even, then clamp into the int range before converting.
int roundToInt(double v) {
    if (!std::isfinite(v)) return v > 0 ? 1000000 : (v < 0 ? -1000000 : 1);
    double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
    if (r > 1e6) return 1000000;
    if (r < -1e6) return -1000000;
    return static_cast<int>(r);
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    lineEdit()->setMaxLength(9);
}

QValidator::State TSpinEdit::validate(QString& input, int& /*pos*/) const {
    for (QChar c : input)
        if (!c.isDigit() || c.unicode() > '9') return QValidator::Invalid;
    return QValidator::Acceptable;
}

int TSpinEdit::valueFromText(const QString& text) const {
    if (text.isEmpty()) return minimum();
    bool ok = false;
    qlonglong v = text.toLongLong(&ok);
    if (!ok) return minimum();
    if (v > maximum()) return maximum();
    if (v < minimum()) return minimum();
    return static_cast<int>(v);
}

void TSpinEdit::fixup(QString& input) const {
    input = QString::number(valueFromText(input));
}

TFrmOption::TFrmOption(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmOption");
    setWindowTitle(tr("设置"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(344, 158);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xE0, 0xE8, 0xF1));
    setPalette(pal);
    QFont f(QStringList{QString::fromUtf8("微软雅黑"), "Noto Sans CJK SC", "WenQuanYi Micro Hei"});
    f.setPixelSize(12);
    setFont(f);

    Label1 = new QLabel(tr("马赛克尺寸"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(32, 20, std::max(60, Label1->sizeHint().width()), 17);

    EditSzie = new TSpinEdit(this);
    EditSzie->setObjectName("EditSzie");
    EditSzie->setGeometry(32, 40, 73, 25);
    EditSzie->setRange(1, 10);
    EditSzie->setValue(1);
    // The visible frame in the window's blue, flat spin buttons in the dialog's colour.
    EditSzie->setStyleSheet(
        "QSpinBox { border: 1px solid #027FBA; background: white; padding-right: 16px; }"
        "QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 16px;"
        "  background: #E0E8F1; border-left: 1px solid #027FBA; border-bottom: 1px solid #C5D3E2; }"
        "QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 16px;"
        "  background: #E0E8F1; border-left: 1px solid #027FBA; }"
        "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #C8E6FA; }"
        "QSpinBox::up-arrow { image: url(:/tessaro/icons/spin_up.svg); width: 7px; height: 4px; }"
        "QSpinBox::down-arrow { image: url(:/tessaro/icons/spin_down.svg); width: 7px; height: 4px; }");

    Label2 = new QLabel(tr("(1～10 数值越大尺寸越大)"), this);
    Label2->setObjectName("Label2");
    // The fallback fonts of this platform run wider than the one the layout was drawn for.
    Label2->setGeometry(112, 44, std::max(141, Label2->sizeHint().width()), 17);

    LabelCellSize = new QLabel(this);
    LabelCellSize->setObjectName("LabelCellSize");
    // In the row kept for it, between the size field and the check box.
    LabelCellSize->setGeometry(32, kInfoLineTop, 280, 17);
    connect(EditSzie->Editor(), &QLineEdit::textChanged, this, &TFrmOption::UpdateCellSize);
    connect(EditSzie, &QSpinBox::valueChanged, this, &TFrmOption::UpdateCellSize);

    CheckBoxIrreversible = new QCheckBox(tr("防还原马赛克（遮盖文字、号码时建议开启）"), this);
    CheckBoxIrreversible->setObjectName("CheckBoxIrreversible");
    CheckBoxIrreversible->setGeometry(32, kInfoLineTop + 22, std::max(280, CheckBoxIrreversible->sizeHint().width()), 20);
    CheckBoxIrreversible->setToolTip(tr("开启后，格子的颜色只取自区域周围的像素和随机数，不读取被遮盖的内容，"
        "无法通过比对字体等方法还原文字和号码。"));

    Button1 = new QPushButton(tr("确定"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(168, 122, 75, 25);
    Button2 = new QPushButton(tr("取消"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(248, 122, 75, 25);
    for (QPushButton* b : {Button1, Button2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(Button1, &QPushButton::clicked, this, [this] {
        EditSzie->interpretText();
        accept();
    });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(EditSzie, CheckBoxIrreversible);
    setTabOrder(CheckBoxIrreversible, Button1);
    setTabOrder(Button1, Button2);
    EditSzie->setFocus();
}

void TFrmOption::keyPressEvent(QKeyEvent* e) {
    // Neither button is the default: Enter does not close the dialog. Esc closes it like the
    // close box, with Cancel.
    switch (e->key()) {
        case Qt::Key_Escape:
            e->accept();
            reject();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            e->accept();
            return;
        default:
            QDialog::keyPressEvent(e);
    }
}

void TFrmOption::SetCellSizeFor(std::function<int(double factor)> cellSizeFor) {
    cellSizeFor_ = std::move(cellSizeFor);
    UpdateCellSize();
}

void TFrmOption::UpdateCellSize() {
    if (!cellSizeFor_) {
        LabelCellSize->clear();
        return;
    }
    // The text as the field will read it when the dialog is confirmed: parsed and clamped.
    const int value = EditSzie->ValueOfText(EditSzie->Editor()->text());
    LabelCellSize->setText(tr("当前图片上每格 %1 像素").arg(cellSizeFor_(value * 0.005)));
}

void SetFrmOptionRunner(TFrmOptionRunner runner) {
    optionRunner = runner;
}

bool ShowSizeDialog(double& size, QWidget* parent, bool* irreversible, std::function<int(double factor)> cellSizeFor) {
    auto dlg = std::make_unique<TFrmOption>(parent);
    dlg->EditSzie->setValue(roundToInt(size / 0.005));  // the field clamps into 1..10
    dlg->CheckBoxIrreversible->setChecked(irreversible && *irreversible);
    dlg->SetCellSizeFor(std::move(cellSizeFor));
    int result = optionRunner ? optionRunner(*dlg) : dlg->exec();
    if (result != QDialog::Accepted) return false;
    dlg->EditSzie->interpretText();
    size = dlg->EditSzie->value() * 0.005;
    if (irreversible) *irreversible = dlg->CheckBoxIrreversible->isChecked();
    return true;
}
