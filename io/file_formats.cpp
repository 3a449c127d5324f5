#include "io/file_formats.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

struct Registry {
    std::vector<TIEFileFormatInfo> all;        // every format, including the optional ones
    std::vector<bool> optional;                // registered only when a codec is attached
    std::vector<TIEFileFormatInfo> visible;    // what IEFileFormats returns
    bool codecsRegistered = false;
    bool registering = false;
};

Registry& reg() {
    static Registry r;
    return r;
}

std::string cameraRawList() {
    std::string s;
    for (const auto& e : IECameraRawExtensions()) {
        if (!s.empty()) s += ';';
        s += e;
    }
    return s;
}

void buildTable(Registry& r) {
    struct Row {
        int type;
        const char* name;
        std::string ext;
        TIEDialogPages pages;
        bool optional;
    };
    const std::vector<Row> rows = {
        {ioTIFF, "TIFF Image", "TIFF;TIF;FAX;G3N;G3F;XIF", ppTIFF, false},
        {ioGIF, "GIF Image", "GIF", ppGIF, false},
        {ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", ppJPEG, false},
        {ioPCX, "PaintBrush", "PCX", ppPCX, false},
        {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", ppBMP, false},
        {ioICO, "Windows Icon", "ICO", 0, false},
        {ioCUR, "Windows Cursor", "CUR", 0, false},
        {ioPNG, "Portable Network Graphics", "PNG", ppPNG, false},
        {ioDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", 0, false},
        {ioWMF, "Windows Metafile", "WMF", 0, false},
        {ioEMF, "Enhanced Metafile", "EMF", 0, false},
        {ioTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST;PIX", ppTGA, false},
        {ioPXM, "Portable Pixmap", "PXM;PPM;PGM;PBM", 0, false},
        {ioWBMP, "Wireless Bitmap", "WBMP", 0, false},
        {ioJP2, "JPEG2000", "JP2", ppJ2000, false},
        {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", ppJ2000, false},
        {ioPS, "PostScript", "PS;EPS", 0, false},
        {ioPDF, "Adobe PDF", "PDF", 0, false},
        {ioDCX, "Multipage PCX", "DCX", ppPCX, false},
        {ioRAW, "Camera Raw Image", cameraRawList(), 0, false},
        {ioPSD, "Photoshop PSD", "PSD;PSB", 0, false},
        {ioIEV, "Vector Objects File", "IEV", 0, false},
        {ioALL, "Vector Advanced File", "ALL", 0, false},
        {ioLYR, "Layers File", "IEN;LYR", 0, false},
        {ioWIC_HDP, "Microsoft HD Photo", "WDP;HDP;JXR", 0, true},
        {ioSVG, "Scalable Vector Graphics", "SVG", 0, false},
        {ioWIC_DDS, "DirectDraw Surface", "DDS", 0, true},
        {ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS", 0, true},
        {ioWEBP, "WebP", "WEBP", 0, true},
        {ioWIC_OTHER, "Other Windows Images", "", 0, true},
    };
    for (const auto& row : rows) {
        TIEFileFormatInfo info;
        info.FileType = row.type;
        info.FullName = row.name;
        info.Extensions = row.ext;
        info.DialogPages = row.pages;
        info.Internal = true;
        r.all.push_back(info);
        r.optional.push_back(row.optional);
    }
}

void rebuildVisible(Registry& r) {
    std::vector<TIEFileFormatInfo> old;
    old.swap(r.visible);
    for (size_t i = 0; i < r.all.size(); ++i) {
        const auto& f = r.all[i];
        if (r.optional[i] && !f.ReadFunction && !f.WriteFunction) continue;
        TIEFileFormatInfo copy = f;
        if (f.FileType == ioWIC_OTHER) {
            std::string s;
            for (const auto& e : IEOtherImageExtensions()) {
                if (!s.empty()) s += ';';
                s += e;
            }
            copy.Extensions = s;
        }
        r.visible.push_back(copy);
    }
    // The same formats as before: update the records in place, so that the addresses handed out
    // by IEFileFormatGetInfo stay valid.
    if (old.size() == r.visible.size() &&
        std::equal(old.begin(), old.end(), r.visible.begin(),
                   [](const TIEFileFormatInfo& a, const TIEFileFormatInfo& b) { return a.FileType == b.FileType; })) {
        for (size_t i = 0; i < old.size(); ++i) old[i] = r.visible[i];
        old.swap(r.visible);
    }
}

std::once_flag g_once;

Registry& ready() {
    Registry& r = reg();
    std::call_once(g_once, [&r] {
        if (r.all.empty()) buildTable(r);
        r.registering = true;
        RegisterMainCodecs();
        RegisterMoreCodecs();
        r.registering = false;
        r.codecsRegistered = true;
        rebuildVisible(r);
    });
    return r;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t p = s.find(';', start);
        if (p == std::string::npos) p = s.size();
        if (p > start) out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

// Case-insensitive match of a whole file name against "*.EXT" (the save table's patterns).
bool nameHasExt(const std::string& upperName, const std::string& ext) {
    const std::string suffix = "." + ext;
    return upperName.size() >= suffix.size() &&
           upperName.compare(upperName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void RegisterCodec(int fileType, TIEReadProc read, TIEWriteProc write, TIETestProc test) {
    Registry& r = reg();
    if (r.all.empty()) buildTable(r);
    for (auto& f : r.all) {
        if (f.FileType != fileType) continue;
        if (read) f.ReadFunction = read;
        if (write) f.WriteFunction = write;
        if (test) f.TestFunction = test;
        f.CanRead = f.ReadFunction != nullptr;
        f.CanWrite = f.WriteFunction != nullptr;
        break;
    }
    if (r.codecsRegistered) rebuildVisible(r);
}

const std::vector<TIEFileFormatInfo>& IEFileFormats() { return ready().visible; }

const TIEFileFormatInfo* IEFileFormatGetInfo(int fileType) {
    for (const auto& f : IEFileFormats())
        if (f.FileType == fileType) return &f;
    return nullptr;
}

std::vector<std::string> IEFileFormatExtensions(int fileType) {
    const TIEFileFormatInfo* f = IEFileFormatGetInfo(fileType);
    return f ? split(f->Extensions) : std::vector<std::string>{};
}

std::string IEFileFormatDefaultExt(int fileType) {
    auto exts = IEFileFormatExtensions(fileType);
    if (exts.empty()) return "";
    std::string e = "." + exts.front();
    for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

std::string IEExtractFileExt(const std::string& fileName) {
    size_t slash = fileName.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || dot < start) return "";
    std::string e = fileName.substr(dot);
    for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

int IEExtToFileFormat(const std::string& fileName) {
    const std::string ext = IEExtractFileExt(fileName);
    if (ext.empty() || ext == ".") return 0;
    if (ext == ".avi") return ioAVI;
    const std::string bare = upper(ext.substr(1));
    for (const auto& f : IEFileFormats())
        for (const auto& e : split(f.Extensions))
            if (e == bare) return f.FileType;
    if (bare == "MPE" || bare == "MPG" || bare == "MPEG") return ioMPEG;
    if (bare == "WMV") return ioWMV;
    return 0;
}

int IEFileNameToSaveFormat(const std::string& fileName) {
    struct Row {
        const char* exts;
        int type;
    };
    static const Row rows[] = {
        {"JPG;JPEG;JPE;JIF;JFIF", ioJPEG},
        {"JP2", ioJP2},
        {"J2K;JPC;J2C", ioJ2K},
        {"PCX", ioPCX},
        {"DCX", ioDCX},
        {"GIF", ioGIF},
        {"TIF;TIFF;FAX;G3F;G3N", ioTIFF},
        {"PNG", ioPNG},
        {"BMP;DIB;RLE", ioBMP},
        {"TGA;TARGA;VDA;ICB;VST;WIN", ioTGA},
        {"PXM;PBM;PGM;PPM", ioPXM},
        {"ICO", ioICO},
        {"WBMP", ioWBMP},
        {"PS;EPS", ioPS},
        {"PDF;PDFA;EPDF", ioPDF},
        {"PSD;PSB", ioPSD},
        {"WDP;JXR;HDP", ioWIC_HDP},
        {"DDS", ioWIC_DDS},
        {"HEIC;HEIF;HEICS;AVCS;HEIFS", ioHEIF},
        {"WEBP", ioWEBP},
        {"DCM;DIC;DICOM;V2", ioDICOM},
        {"ALL", ioALL},
        {"IEN;LYR", ioLYR},
        {"IEV", ioIEV},
        {"CUR", ioCUR},
        {"EMF", ioEMF},
        {"WMF", ioWMF},
        {"SVG", ioSVG},
    };
    const std::string name = upper(fileName);
    for (const auto& row : rows)
        for (const auto& e : split(row.exts))
            if (nameHasExt(name, e)) return row.type;
    for (const auto& e : IECameraRawExtensions())
        if (nameHasExt(name, e)) return ioRAW;
    return 0;
}

const std::vector<std::string>& IECameraRawExtensions() {
    static const std::vector<std::string> list = {
        "CRW", "CR2", "CR3", "DNG", "NEF", "RAW", "RAF", "X3F", "ORF", "SRF", "MRW", "DCR",
        "BAY", "PEF", "SR2", "ARW", "KDC", "MEF", "3FR", "K25", "ERF", "CAM", "CS1", "DC2",
        "DCS", "FFF", "MDC", "MOS", "NRW", "PTX", "PXN", "RDC", "RW2", "RWL", "IIQ", "SRW"};
    return list;
}

std::vector<std::string>& IEOtherImageExtensions() {
    static std::vector<std::string> list;
    return list;
}
