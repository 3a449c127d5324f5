// The open dialog's preview follows the folder: entering another folder clears the picture and the
// information of a file from the folder left behind.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <filesystem>

#include "core/view_base.h"
#include "io/dialogs/image_dialogs.h"
#include "io/ie_io.h"
#include "tests/app/shell_test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(PreviewFolderChange, EnteringAnotherFolderClearsThePreview) {
    EnsureTestApplication();
    const fs::path dir = fs::temp_directory_path() / ("tessaro-previewdir-" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    const std::string file = (dir / "a.png").string();
    TIEViewBase v;
    v.IEBitmap()->Allocate(12, 8, ie24RGB);
    TIEIO::Of(v)->SaveToFile(file, 0);

    TOpenImageDialog d;
    d.InitialDir = QString::fromStdString(dir.string());
    TIECommonDialog::ExecuteHook() = [&](TIECommonDialog& dlg) {
        dlg.ShowPreviewOf(QString::fromStdString(file));
        EXPECT_TRUE(dlg.PreviewInfo().Valid);
        // What a double click on the folder or a typed folder name does.
        const QString sub = QString::fromStdString((dir / "sub").string());
        dlg.FileDialog()->setDirectory(sub);
        emit dlg.FileDialog()->directoryEntered(sub);
        EXPECT_FALSE(dlg.PreviewInfo().Valid);
        auto* description = dlg.InfoPanel()->findChild<QLabel*>("InfoDescription");
        EXPECT_TRUE(description && description->text().isEmpty());
        return false;
    };
    d.Execute();
    TIECommonDialog::ExecuteHook() = nullptr;
    fs::remove_all(dir);
}

}  // namespace
