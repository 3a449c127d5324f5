// The format options dialog: one page per format family (JPEG, TIFF, GIF, BMP, PCX, PNG, TGA,
// JPEG 2000) in a simplified form, editing a TIOParams record. Values are written back only when
// the dialog is confirmed.
#pragma once

#include <QDialog>
#include <functional>

#include "io/file_formats.h"
#include "io/io_params.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QStackedWidget;
class TIEBitmap;

class TIOPrmsDialog : public QDialog {
    Q_OBJECT
  public:
    // Shows the pages of `pages` (the first one present is selected). `picture` is the one the
    // options are for (the JPEG page tells whether its untouched blocks can be kept).
    TIOPrmsDialog(QWidget* parent, const TIOParams& params, TIEDialogPages pages, const TIEBitmap* picture = nullptr);
    // Copies the controls' values into `params`.
    void Apply(TIOParams& params) const;
    TIEDialogPages Pages() const { return pages_; }

    QSpinBox* JpegQuality;
    QCheckBox* JpegProgressive;
    QCheckBox* JpegKeepBlocks;
    QComboBox* TiffCompression;
    QCheckBox* GifInterlaced;
    QCheckBox* BmpCompressed;
    QSpinBox* PngCompression;
    QCheckBox* PngInterlaced;
    QCheckBox* TgaCompressed;
    QDoubleSpinBox* J2000Rate;

  private:
    TIEDialogPages pages_;
};

// Opens the options of format `fileType` (its dialog pages from the registry) on `params`; true
// when the user confirmed. A format without options pages shows nothing and gives false.
bool IEShowFormatOptions(QWidget* parent, TIOParams& params, int fileType, const TIEBitmap* picture = nullptr);
// Hook for tests: runs instead of the modal loop and returns the dialog's result.
std::function<int(TIOPrmsDialog& dialog)>& IOPrmsDialogRunner();
