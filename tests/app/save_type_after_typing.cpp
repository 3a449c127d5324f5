// The save dialog's type list after a name was typed key by key: a name that already ends in the
// new entry's first extension keeps it whole.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <filesystem>

#include "io/dialogs/image_dialogs.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

QLineEdit* nameEdit(TIECommonDialog& d) {
    return d.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
}

// One textChanged per key, as typing produces.
void typeName(TIECommonDialog& d, const QString& name) {
    nameEdit(d)->clear();
    for (qsizetype i = 1; i <= name.size(); ++i) nameEdit(d)->setText(name.left(i));
}

void pick(TIECommonDialog& d, int i) {
    QComboBox* c = d.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
    c->setCurrentIndex(i);
    emit c->activated(i);
    emit c->textActivated(c->itemText(i));
}

TEST(SaveTypeAfterTyping, TypedNameWithTheNewExtensionStaysWhole) {
    EnsureTestApplication();
    const fs::path dir = fs::temp_directory_path() / ("tessaro-savetype-" + std::to_string(getpid()));
    fs::create_directories(dir);
    TSaveImageDialog d;
    d.InitialDir = QString::fromStdString(dir.string());
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        typeName(dlg, "shot.png");
        pick(dlg, 2);  // PNG
        EXPECT_EQ(nameEdit(dlg)->text(), "shot.png");
        typeName(dlg, "scan.tif");
        pick(dlg, 6);  // TIFF (first extension .tiff)
        EXPECT_EQ(nameEdit(dlg)->text(), "scan.tiff");
        typeName(dlg, "scan.tiff");
        pick(dlg, 3);  // Bitmap
        EXPECT_EQ(nameEdit(dlg)->text(), "scan.bmp");
        typeName(dlg, "a.bmp");
        pick(dlg, 6);
        pick(dlg, 3);
        EXPECT_EQ(nameEdit(dlg)->text(), "a.bmp");
        typeName(dlg, "notes.txt");
        pick(dlg, 2);
        EXPECT_EQ(nameEdit(dlg)->text(), "notes.txt");
        pick(dlg, 2);  // the same entry again
        EXPECT_EQ(nameEdit(dlg)->text(), "notes.txt");
        typeName(dlg, "x.png");
        return true;
    };
    ASSERT_TRUE(d.Execute());
    TIECommonDialog::ExecuteHook() = nullptr;
    EXPECT_EQ(fs::path(d.FileName.toStdString()).filename(), "x.png");
    fs::remove_all(dir);
}

}  // namespace
