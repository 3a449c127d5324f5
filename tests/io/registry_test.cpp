#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/file_formats.h"

namespace {

TEST(FileFormatRegistry, ListsTheFormatsInRegistrationOrder) {
    const std::vector<std::string> expected = {
        "TIFF Image", "GIF Image", "JPEG Image", "PaintBrush", "Windows Bitmap", "Windows Icon", "Windows Cursor",
        "Portable Network Graphics", "DICOM Medical Image", "Windows Metafile", "Enhanced Metafile", "Targa Image",
        "Portable Pixmap", "Wireless Bitmap", "JPEG2000", "JPEG2000 Code Stream", "PostScript", "Adobe PDF",
        "Multipage PCX", "Camera Raw Image", "Photoshop PSD"};
    const auto& formats = IEFileFormats();
    ASSERT_GE(formats.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(formats[i].FullName, expected[i]) << i;
    for (const auto& f : formats) EXPECT_TRUE(f.Internal) << f.FullName;
}

TEST(FileFormatRegistry, MainFormatsReadAndWrite) {
    for (int t : {ioTIFF, ioGIF, ioJPEG, ioBMP, ioPNG}) {
        const TIEFileFormatInfo* f = IEFileFormatGetInfo(t);
        ASSERT_NE(f, nullptr) << t;
        EXPECT_TRUE(f->CanRead && f->ReadFunction) << f->FullName;
        EXPECT_TRUE(f->CanWrite && f->WriteFunction) << f->FullName;
    }
    EXPECT_EQ(IEFileFormatGetInfo(ioJPEG)->Extensions, "JPEG;JPG;JPE;JIF;JFIF");
    EXPECT_EQ(IEFileFormatDefaultExt(ioTIFF), ".tiff");
    EXPECT_EQ(IEFileFormatGetInfo(ioJPEG)->DialogPages, ppJPEG);
}

TEST(FileFormatRegistry, WriteOnlyFormatsHaveNoReader) {
    for (int t : {ioPS, ioPDF, ioSVG}) {
        const TIEFileFormatInfo* f = IEFileFormatGetInfo(t);
        if (f) {
            EXPECT_FALSE(f->CanRead) << f->FullName;
        }
    }
    const TIEFileFormatInfo* cur = IEFileFormatGetInfo(ioCUR);
    ASSERT_NE(cur, nullptr);
    EXPECT_FALSE(cur->CanWrite);
}

struct NameCase {
    const char* name;
    int load;
    int save;
};

TEST(FileFormatRegistry, LoadAndSaveExtensionTablesDiffer) {
    const NameCase cases[] = {
        {"a.jpg", ioJPEG, ioJPEG},     {"DIR.X/A.JFIF", ioJPEG, ioJPEG}, {"a.JpE", ioJPEG, ioJPEG},
        {"a.xif", ioTIFF, 0},          {"a.pix", ioTGA, 0},               {"a.win", 0, ioTGA},
        {"a.tif", ioTIFF, ioTIFF},     {"a.fax", ioTIFF, ioTIFF},         {"a.rle", ioBMP, ioBMP},
        {"a.avi", ioAVI, 0},           {"a.mpeg", ioMPEG, 0},             {"a.wmv", ioWMV, 0},
        {"a.nef", ioRAW, ioRAW},       {"a.pdfa", 0, ioPDF},              {"a.dcm", ioDICOM, ioDICOM},
        {"a.webp", 0, ioWEBP},         {"a.heic", 0, ioHEIF},             {"noext", 0, 0},
        {"dir.png/noext", 0, 0},       {"a.", 0, 0},                      {"a.jpg.txt", 0, 0},
    };
    for (const auto& c : cases) {
        int load = IEExtToFileFormat(c.name);
        // The optional formats (WebP, HEIF) are registered only with their libraries.
        if ((c.save == ioWEBP || c.save == ioHEIF) && IEFileFormatGetInfo(c.save)) {
            EXPECT_EQ(load, c.save) << c.name;
        } else {
            EXPECT_EQ(load, c.load) << c.name;
        }
        EXPECT_EQ(IEFileNameToSaveFormat(c.name), c.save) << c.name;
    }
}

TEST(FileFormatRegistry, RegisterCodecAttachesToTheFormat) {
    const TIEFileFormatInfo* before = IEFileFormatGetInfo(ioWBMP);
    ASSERT_NE(before, nullptr);
    const TIEReadProc oldRead = before->ReadFunction;
    TIEReadProc fake = [](TIEReadContext&, TIEBitmap&) { return false; };
    RegisterCodec(ioWBMP, fake, nullptr, nullptr);
    const TIEFileFormatInfo* after = IEFileFormatGetInfo(ioWBMP);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->CanRead);
    EXPECT_EQ(after->ReadFunction, fake);
    if (oldRead) RegisterCodec(ioWBMP, oldRead, nullptr, nullptr);
}

}  // namespace
