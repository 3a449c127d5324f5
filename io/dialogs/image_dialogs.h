// TOpenImageDialog and TSaveImageDialog: the file dialogs of the program, the toolkit's own
// (non-native) file dialog extended with a preview area (PicturePanel) and an information area
// (InfoPanel). The file dialog itself is built anew at each Execute; the settings live here.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "io/dialogs/image_filters.h"
#include "io/dialogs/image_preview.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QWidget;
class TIEViewBase;

enum TIEShowFormats { iesfImagesOnly, iesfVideosOnly, iesfImagesAndVideos };

class TIECommonDialog : public QObject {
    Q_OBJECT
  public:
    explicit TIECommonDialog(QWidget* owner, bool save);
    ~TIECommonDialog() override;

    QString Title;
    std::string Filter;   // "name|patterns|..."
    int FilterIndex = 1;  // 1-based: the entry preselected (and, after Execute, chosen)
    QString InitialDir;
    QString FileName;            // before Execute: the proposed name; after: the chosen full path
    QString DefaultExt;          // without the dot
    bool AutoSetFilter = false;  // the configured Filter is always used
    bool GetExifThumbnail = true;
    bool ShowAllFrames = false;
    TIEShowFormats ShowFormats = iesfImagesOnly;
    bool ShowPreview = true;

    // Raised once the added controls exist, with this dialog as the sender.
    std::function<void(TIECommonDialog* Sender)> OnCreateCustomControls;

    // Shows the dialog modally; true when the user confirmed a file.
    bool Execute();
    // The frame the user picked (0 unless a frame strip is offered; reset at each Execute).
    int SelectedFrame() const { return selectedFrame_; }

    // While Execute runs: the file dialog and the added controls (null otherwise).
    QFileDialog* FileDialog() const { return dialog_; }
    QWidget* InfoPanel() const { return infoPanel_; }
    QWidget* PicturePanel() const { return picturePanel_; }
    QPushButton* AdvancedButton() const { return advancedButton_; }
    // The file shown in the preview, and what was read of it (while Execute runs; emptied when
    // the dialog closes).
    const TIEPreviewInfo& PreviewInfo() const { return previewInfo_; }
    const QImage& PreviewImage() const { return previewImage_; }
    // Index (0-based) of the file type entry now selected, or -1.
    int CurrentFilterIndex() const;
    // Shows `fileName` in the preview (what selecting it in the list does).
    void ShowPreviewOf(const QString& fileName);

    // Hook for tests and scripted use: when set, it runs instead of the modal loop, with the
    // dialog fully built, and returns whether the dialog was confirmed (FileName is then taken from
    // the file dialog's selection).
    static std::function<bool(TIECommonDialog& dialog)>& ExecuteHook();

    // What picking entry `index` of the type list does (the save dialog swaps the extension).
    virtual void filterChanged(int /*index*/) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void customise() {}
    bool save_;
    QFileDialog* dialog_ = nullptr;
    QWidget* owner_;
    // The file dialog of the Execute that has ended, until it is destroyed.
    QPointer<QFileDialog> closing_;

  private:
    void buildPanels();
    void updatePreview();
    // Longer side the preview's image needs for the zoom chosen (0: the whole picture).
    int previewSide() const;
    void playStep();
    void showLarger();

    int selectedFrame_ = 0;
    QWidget* infoPanel_ = nullptr;
    QWidget* picturePanel_ = nullptr;
    QPushButton* advancedButton_ = nullptr;
    QCheckBox* previewCheck_ = nullptr;
    QLabel* pictureLabel_ = nullptr;
    QScrollArea* pictureScroll_ = nullptr;
    QLabel* captionLabel_ = nullptr;
    QComboBox* zoomCombo_ = nullptr;
    QPushButton* largerButton_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QLabel* infoDescription_ = nullptr;
    QLabel* infoFrames_ = nullptr;
    QLabel* infoSize_ = nullptr;
    QLabel* infoDiskSize_ = nullptr;
    QLabel* infoMemSize_ = nullptr;
    QTimer* playTimer_ = nullptr;
    QString previewFile_;
    TIEPreviewInfo previewInfo_;
    QImage previewImage_;
    int playFrame_ = 0;
};

class TOpenImageDialog : public TIECommonDialog {
    Q_OBJECT
  public:
    explicit TOpenImageDialog(QWidget* owner = nullptr);

  protected:
    TOpenImageDialog(QWidget* owner, bool save) : TIECommonDialog(owner, save) {}
};

class TSaveImageDialog : public TOpenImageDialog {
    Q_OBJECT
  public:
    explicit TSaveImageDialog(QWidget* owner = nullptr);
    // The view whose I/O parameters the options button edits.
    TIEViewBase* AttachedIO = nullptr;
    bool ShowAdvanced = true;
    // The "去除位置和拍摄信息" check box beside the type list: shown with this value, and this value
    // follows it while the dialog runs (the caller keeps it only when the dialog was confirmed).
    bool StripMetadata = false;
    // The check box while the dialog runs, else nullptr.
    QCheckBox* StripMetadataCheck() const { return dialog_ ? stripCheck_ : nullptr; }
    // The format of the file type entry now selected (its first extension), or 0.
    int SelectedFormat() const;
    // What the options button does: sets the view's FileType to the selected format and opens the
    // format options on its page.
    void AdvancedClick();

    void filterChanged(int index) override;

  protected:
    void customise() override;

  private:
    QLineEdit* nameEdit() const;
    void addStripCheck();
    QCheckBox* stripCheck_ = nullptr;
    QString lastName_, nameBefore_;
    // The name as it was when the type list's entry changed, before the file dialog swapped its
    // extension; empty when no change is pending.
    QString nameAtTypeChange_;
    bool haveNameAtTypeChange_ = false;
};
