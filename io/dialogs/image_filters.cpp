#include "io/dialogs/image_filters.h"

#include <QCoreApplication>

#include "io/file_formats.h"

const char* const kOpenImageFilter =
    "图像文件|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif;*.png;*.bmp;*.dib;*.rle;*.gif;*.psd;*.psb;*.tiff;*.tif;*.fax;"
    "*.g3n;*.g3f;*.xif;*.dicom;*.dcm;*.dic;*.v2;*.jp2;*.j2k;*.jpc;*.j2c;*.webp;*.wdp;*.hdp;*.jxr;*.pcx;*."
    "targa;*.tga;*.vda;*.icb;*.vst;*.pix;*.pxm;*.ppm;*.pgm;*.pbm;*.wbmp|JPEG Image|*.jpeg;*.jpg;*.jpe;*."
    "jif;*.jfif|PNG|*.png|Bitmap|*.bmp;*.dib;*.rle|GIF|*.gif|Photoshop PSD|*.psd;*.psb|TIFF|*.tiff;*.tif;"
    "*.fax;*.g3n;*.g3f;*.xif|DICOM Medical Image|*.dicom;*.dcm;*.dic;*.v2|JPEG2000|*.jp2|JPEG2000 Code "
    "Stream|*.j2k;*.jpc;*.j2c|WebP|*.webp|Microsoft HD Photo|*.wdp;*.hdp;*.jxr|PaintBrush|*.pcx|Targa "
    "Image|*.targa;*.tga;*.vda;*.icb;*.vst;*.pix|Portable Pixmap|*.pxm;*.ppm;*.pgm;*.pbm|Wireless "
    "Bitmap|*.wbmp|所有文件|*.*";

const char* const kSaveImageFilter =
    "图像文件|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif;*.png;*.bmp;*.dib;*.rle;*.gif;*.psd;*.psb;*.tiff;*.tif;*.fax;"
    "*.g3n;*.g3f;*.xif;*.dicom;*.dcm;*.dic;*.v2;*.jp2;*.j2k;*.jpc;*.j2c;*.wdp;*.hdp;*.jxr;*.pcx;*.targa;"
    "*.tga;*.vda;*.icb;*.vst;*.pix;*.pxm;*.ppm;*.pgm;*.pbm;*.wbmp|JPEG Image|*.jpeg;*.jpg;*.jpe;*.jif;*."
    "jfif|PNG|*.png|Bitmap|*.bmp;*.dib;*.rle|GIF|*.gif|Photoshop PSD|*.psd;*.psb|TIFF|*.tiff;*.tif;*.fax;"
    "*.g3n;*.g3f;*.xif|DICOM Medical Image|*.dicom;*.dcm;*.dic;*.v2|JPEG2000|*.jp2|JPEG2000 Code "
    "Stream|*.j2k;*.jpc;*.j2c|Microsoft HD Photo|*.wdp;*.hdp;*.jxr|PaintBrush|*.pcx|Targa "
    "Image|*.targa;*.tga;*.vda;*.icb;*.vst;*.pix|Portable Pixmap|*.pxm;*.ppm;*.pgm;*.pbm|Wireless "
    "Bitmap|*.wbmp";

namespace {
const char* const kTranslatedFilterNames[] = {QT_TRANSLATE_NOOP("TIECommonDialog", "图像文件"),
                                              QT_TRANSLATE_NOOP("TIECommonDialog", "所有文件")};
}  // namespace

std::vector<TIEFilterEntry> IEParseFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        size_t bar = filter.find('|', pos);
        parts.push_back(filter.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    std::vector<TIEFilterEntry> out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) out.push_back({parts[i], parts[i + 1]});
    return out;
}

QStringList IEQtNameFilters(const std::vector<TIEFilterEntry>& entries) {
    QStringList out;
    for (const TIEFilterEntry& e : entries) {
        QStringList pats;
        for (const QString& p : QString::fromStdString(e.Patterns).split(';', Qt::SkipEmptyParts)) {
            QString t = p.trimmed();
            pats << t;
            if (t == "*.*") pats << QStringLiteral("*");
        }
        // The two names of the lists' own words are translated; the formats' names stay as they are.
        const QString name = QString::fromStdString(e.Name);
        const bool ours = e.Name == kTranslatedFilterNames[0] || e.Name == kTranslatedFilterNames[1];
        out << (ours ? QCoreApplication::translate("TIECommonDialog", e.Name.c_str()) : name) + " (" + pats.join(' ') + ")";
    }
    return out;
}

std::string IEFilterFirstExt(const TIEFilterEntry& entry) {
    size_t dot = entry.Patterns.find('.');
    if (dot == std::string::npos) return {};
    size_t semi = entry.Patterns.find(';');
    std::string ext =
        entry.Patterns.substr(dot, semi == std::string::npos || semi < dot ? std::string::npos : semi - dot);
    if (ext.size() < 2 || ext.find_first_of("*?") != std::string::npos) return {};
    return ext;
}

std::string IESwapRegisteredExt(const std::string& name, const std::string& newExt) {
    if (newExt.empty()) return name;
    std::string ext = IEExtractFileExt(name);
    if (ext.empty() || IEExtToFileFormat(name) == 0) return name;
    return name.substr(0, name.size() - ext.size()) + newExt;
}

long long IEPreviewMemorySize(int width, int height, bool blackAndWhite) {
    long long bits = blackAndWhite ? 1 : 24;
    long long row = (bits * width + 31) / 32 * 4;
    return static_cast<long long>(height) * row;
}

QString IEFormatByteSize(long long bytes) {
    if (bytes < 1024) return QString::number(bytes) + QCoreApplication::translate("TIECommonDialog", " 字节");
    if (bytes < 1024LL * 1024) return QString::number(bytes / 1024.0, 'f', 1) + " KB";
    if (bytes < 1024LL * 1024 * 1024) return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + " MB";
    return QString::number(bytes / (1024.0 * 1024.0 * 1024.0), 'f', 2) + " GB";
}
