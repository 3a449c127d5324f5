// What the dialogs' preview shows of a file: its picture (or the EXIF thumbnail stored in it) and
// the facts of the information labels.
#pragma once

#include <QImage>
#include <QString>
#include <string>
#include <vector>

class TIEBitmap;

struct TIEPreviewInfo {
    bool Valid = false;  // the file was recognised and read
    int FileType = 0;
    QString Description;        // the format's name, and the file's own description when it has one
    int Frames = 1;             // pages or frames (1 when unknown)
    long long FileSize = 0;     // bytes on disk
    int Width = 0, Height = 0;  // as stored in the file
    bool BlackAndWhite = false;
    long long MemorySize = 0;  // uncompressed bitmap size
    bool FromThumbnail = false;
    bool Reduced = false;  // the image is smaller than the picture (a thumbnail or a reduced read)
};

// A picture of the view's buffer as a QImage (ie24RGB and ie1g, alpha channel when present).
// With `maxSide` above 0, a larger picture comes out reduced to fit a maxSide square, each pixel
// the mean of the block it stands for.
QImage IEBitmapToQImage(TIEBitmap& bitmap, int maxSide = 0);

// Reads `fileName` for the preview: frame `frame`, from the EXIF thumbnail when `exifThumbnail`
// is on and the file carries one (a JPEG file is then not decoded at all). With `maxSide` above
// 0 the picture is needed no larger than a maxSide square: JPEG and JPEG 2000 decode at a reduced
// size, other formats decode whole, and the image keeps only what the square shows. Never
// raises; an unreadable file gives an invalid info and a null image.
TIEPreviewInfo IELoadPreview(const std::string& fileName, bool exifThumbnail, int frame, QImage& image,
                             int maxSide = 0);

// The JPEG thumbnail of a JPEG file's EXIF block, and the picture's size from its frame header
// (as stored); `orientation`, when given, receives the EXIF orientation the thumbnail shares with
// the picture (1 when none). False when the data is not a JPEG file or has no such thumbnail.
bool IEJpegExifThumbnail(const std::vector<uint8_t>& data, std::vector<uint8_t>& thumbnail, int& width,
                         int& height, int& components, int* orientation = nullptr);
