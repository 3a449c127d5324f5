// The mosaic size dialog: its controls, the spin field's rules and the factor round trip.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <functional>

#include "app/frm_option.h"
#include "tests/app/shell_test_support.h"

namespace {

std::function<int(TFrmOption&)> script;
int runScript(TFrmOption& d) {
    return script(d);
}

class SizeDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureTestApplication();
        SetFrmOptionRunner(runScript);
    }
    void TearDown() override {
        SetFrmOptionRunner(nullptr);
        script = nullptr;
    }
};

TEST_F(SizeDialogTest, HasTheControlsOfTheForm) {
    TFrmOption d;
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("设置"));
    EXPECT_EQ(d.size(), QSize(344, 158));
    EXPECT_EQ(d.Label1->text(), QString::fromUtf8("马赛克尺寸"));
    EXPECT_EQ(d.Label2->text(), QString::fromUtf8("(1～10 数值越大尺寸越大)"));
    EXPECT_EQ(d.Button1->text(), QString::fromUtf8("确定"));
    EXPECT_EQ(d.Button2->text(), QString::fromUtf8("取消"));
    EXPECT_EQ(d.EditSzie->objectName(), "EditSzie");
    EXPECT_EQ(d.EditSzie->minimum(), 1);
    EXPECT_EQ(d.EditSzie->maximum(), 10);
    EXPECT_EQ(d.EditSzie->value(), 1);
    EXPECT_EQ(d.EditSzie->geometry(), QRect(32, 40, 73, 25));
    EXPECT_EQ(d.CheckBoxIrreversible->text(), QString::fromUtf8("防还原马赛克（遮盖文字、号码时建议开启）"));
    EXPECT_FALSE(d.CheckBoxIrreversible->isChecked());
    // Under the size list, below the free row for the cell-size line, above the buttons.
    EXPECT_GE(d.CheckBoxIrreversible->geometry().top(), TFrmOption::kInfoLineTop + 17);
    EXPECT_LE(d.CheckBoxIrreversible->geometry().bottom(), d.Button1->geometry().top());
    EXPECT_LE(d.CheckBoxIrreversible->geometry().right(), d.width());
    EXPECT_EQ(d.Button1->geometry(), QRect(168, 122, 75, 25));
    EXPECT_EQ(d.Button2->geometry(), QRect(248, 122, 75, 25));
    EXPECT_FALSE(d.Button1->isDefault());
    EXPECT_FALSE(d.Button1->autoDefault());
    EXPECT_FALSE(d.Button2->autoDefault());
}

TEST_F(SizeDialogTest, FieldShowsTheFactorRoundedAndClamped) {
    struct Case {
        double size;
        int shown;
    } cases[] = {
        {0.01, 2},   {0.005, 1}, {0.05, 10},  {0.2, 10},   {0.0, 1},    {-3, 1},
        {0.0125, 2}, {0.015, 3}, {0.0225, 4}, {0.0275, 6}, {1e300, 10},
    };
    for (const Case& c : cases) {
        int shown = -1;
        script = [&](TFrmOption& d) {
            shown = d.EditSzie->value();
            return int(QDialog::Rejected);
        };
        double size = c.size;
        EXPECT_FALSE(ShowSizeDialog(size));
        EXPECT_EQ(shown, c.shown) << c.size;
        EXPECT_EQ(size, c.size) << "cancel keeps the factor";
    }
}

TEST_F(SizeDialogTest, EveryDialogValueRoundTripsExactly) {
    for (int v = 1; v <= 10; ++v) {
        double size = 0.01;
        script = [&](TFrmOption& d) {
            d.EditSzie->setValue(v);
            return int(QDialog::Accepted);
        };
        ASSERT_TRUE(ShowSizeDialog(size));
        int shown = 0;
        script = [&](TFrmOption& d) {
            shown = d.EditSzie->value();
            return int(QDialog::Rejected);
        };
        ShowSizeDialog(size);
        EXPECT_EQ(shown, v);
        EXPECT_DOUBLE_EQ(size, v * 0.005);
    }
}

TEST_F(SizeDialogTest, CheckBoxShowsTheModeAndOnlyOkStoresIt) {
    struct Case {
        bool before, tick;
        int result;
        bool after;
    } cases[] = {
        {false, true, QDialog::Accepted, true},  {true, false, QDialog::Accepted, false},
        {false, true, QDialog::Rejected, false}, {true, false, QDialog::Rejected, true},
    };
    for (const Case& c : cases) {
        bool shown = !c.before;
        script = [&](TFrmOption& d) {
            shown = d.CheckBoxIrreversible->isChecked();
            d.CheckBoxIrreversible->setChecked(c.tick);
            return c.result;
        };
        double size = 0.01;
        bool irreversible = c.before;
        EXPECT_EQ(ShowSizeDialog(size, nullptr, &irreversible), c.result == QDialog::Accepted);
        EXPECT_EQ(shown, c.before);
        EXPECT_EQ(irreversible, c.after);
    }
}

// Types into the field as a user would and clicks a button, through the dialog's own controls.
int typeAndClick(TFrmOption& d, const QString& text, QPushButton* button) {
    d.show();
    d.activateWindow();
    d.EditSzie->setFocus();
    d.EditSzie->Editor()->selectAll();
    SendKey(d.EditSzie->Editor(), Qt::Key_Delete);
    if (!text.isEmpty()) SendText(d.EditSzie->Editor(), text);
    button->click();
    return d.result();
}

TEST_F(SizeDialogTest, TypedTextIsClampedAndEmptyReadsAsOne) {
    struct Case {
        const char* typed;
        double stored;
    } cases[] = {{"25", 0.05}, {"", 0.005}, {"7", 0.035}, {"0", 0.005}, {"12345678", 0.05}};
    for (const Case& c : cases) {
        double size = 0.2;
        script = [&](TFrmOption& d) { return typeAndClick(d, QString::fromUtf8(c.typed), d.Button1); };
        ASSERT_TRUE(ShowSizeDialog(size)) << c.typed;
        EXPECT_DOUBLE_EQ(size, c.stored) << c.typed;
    }
}

TEST_F(SizeDialogTest, OnlyDigitsCanBeTypedAndKeysStepWithinBounds) {
    TFrmOption d;
    d.show();
    d.EditSzie->setFocus();
    d.EditSzie->setValue(5);
    d.EditSzie->Editor()->selectAll();
    SendText(d.EditSzie->Editor(), "a-3.");
    EXPECT_EQ(d.EditSzie->Editor()->text(), "3");
    d.EditSzie->interpretText();
    SendKey(d.EditSzie, Qt::Key_Up);
    EXPECT_EQ(d.EditSzie->value(), 4);
    SendKey(d.EditSzie, Qt::Key_PageUp);
    EXPECT_EQ(d.EditSzie->value(), 10);
    SendKey(d.EditSzie, Qt::Key_Up);
    EXPECT_EQ(d.EditSzie->value(), 10);
    SendKey(d.EditSzie, Qt::Key_Down);
    EXPECT_EQ(d.EditSzie->value(), 9);
    SendKey(d.EditSzie, Qt::Key_PageDown);
    EXPECT_EQ(d.EditSzie->value(), 1);
    d.EditSzie->setValue(40);
    EXPECT_EQ(d.EditSzie->value(), 10);
}

TEST_F(SizeDialogTest, CancelEnterEscapeAndTheCloseBox) {
    double size = 0.2;
    script = [&](TFrmOption& d) { return typeAndClick(d, "3", d.Button2); };
    EXPECT_FALSE(ShowSizeDialog(size));
    EXPECT_EQ(size, 0.2);

    // Enter does not close the dialog; the close box closes it with Cancel.
    script = [&](TFrmOption& d) {
        d.show();
        SendKey(&d, Qt::Key_Return);
        SendKey(&d, Qt::Key_Enter);
        EXPECT_TRUE(d.isVisible());
        d.close();
        EXPECT_FALSE(d.isVisible());
        return d.result();
    };
    EXPECT_FALSE(ShowSizeDialog(size));
    EXPECT_EQ(size, 0.2);

    // Esc closes it like the close box, also from inside the field after typing.
    script = [&](TFrmOption& d) {
        d.show();
        d.EditSzie->setFocus();
        d.EditSzie->Editor()->selectAll();
        SendText(d.EditSzie->Editor(), "7");
        SendKey(d.EditSzie->Editor(), Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
        return d.result();
    };
    EXPECT_FALSE(ShowSizeDialog(size));
    EXPECT_EQ(size, 0.2);

    script = [&](TFrmOption& d) { return typeAndClick(d, "", d.Button1); };
    EXPECT_TRUE(ShowSizeDialog(size));
    EXPECT_DOUBLE_EQ(size, 0.005);
}

TEST_F(SizeDialogTest, TheCellSizeLineFollowsTheValue) {
    // A brush-like rule: the factor times a 3000-pixel width, rounded.
    auto cells = [](double f) { return static_cast<int>(std::nearbyint(3000 * f)); };
    const QString line = QString::fromUtf8("当前图片上每格 %1 像素");
    script = [&](TFrmOption& d) {
        EXPECT_EQ(d.LabelCellSize->text(), line.arg(30)) << "the starting value 2";
        // Under the size field, above the check box.
        EXPECT_GE(d.LabelCellSize->geometry().top(), d.EditSzie->geometry().bottom());
        EXPECT_LE(d.LabelCellSize->geometry().bottom(), d.CheckBoxIrreversible->geometry().top());
        d.show();
        d.EditSzie->setFocus();
        SendKey(d.EditSzie, Qt::Key_Up);
        EXPECT_EQ(d.LabelCellSize->text(), line.arg(45));
        SendKey(d.EditSzie, Qt::Key_PageUp);
        EXPECT_EQ(d.LabelCellSize->text(), line.arg(150));
        // While typing, before the field reads its text: clamped the way it will be read.
        const struct {
            const char* typed;
            int cells;
        } typing[] = {{"", 15}, {"4", 60}, {"0", 15}, {"99", 150}};
        for (const auto& t : typing) {
            d.EditSzie->Editor()->selectAll();
            SendKey(d.EditSzie->Editor(), Qt::Key_Delete);
            SendText(d.EditSzie->Editor(), QString::fromUtf8(t.typed));
            EXPECT_EQ(d.LabelCellSize->text(), line.arg(t.cells)) << t.typed;
        }
        return int(QDialog::Rejected);
    };
    double size = 0.01;
    ShowSizeDialog(size, nullptr, nullptr, cells);

    script = [&](TFrmOption& d) {
        EXPECT_TRUE(d.LabelCellSize->text().isEmpty()) << "no picture, no line";
        d.EditSzie->setValue(5);
        EXPECT_TRUE(d.LabelCellSize->text().isEmpty());
        return int(QDialog::Rejected);
    };
    ShowSizeDialog(size);
}

}  // namespace
