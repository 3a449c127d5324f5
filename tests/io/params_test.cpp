// The facts of a file without its pixels: the same size, pixel format and frame count as a load
// gives, the view's picture untouched, and for formats whose header says it all, no decoding.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "io_test_util.h"

namespace {

using namespace iotest;

class ParamsFromFile : public ScratchDir {};

// A JPEG with an EXIF block that says the stored rows are turned (6: a quarter turn clockwise).
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, int o) {
    const std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                       0, 0, 0, 1, 0, uint8_t(o), 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE1, uint8_t((exif.size() + 2) >> 8), uint8_t(exif.size() + 2)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST_F(ParamsFromFile, FactsMatchWhatALoadGives) {
    TIEViewBase src;
    FillPattern(*src.IEBitmap(), 37, 23);
    TIEViewBase bw;
    FillPattern(*bw.IEBitmap(), 45, 19);
    bw.IEBitmap()->ConvertPixelFormat(ie1g);
    struct Case {
        TIEViewBase* pic;
        const char* name;
        int type;
    } cases[] = {
        {&src, "a.jpg", ioJPEG}, {&src, "a.png", ioPNG}, {&bw, "b.png", ioPNG}, {&src, "a.ppm", ioPXM},
        {&bw, "b.pbm", ioPXM},   {&src, "a.bmp", ioBMP}, {&bw, "b.bmp", ioBMP}, {&bw, "b.tif", ioTIFF}, {&src, "a.gif", ioGIF},
        {&src, "png-named.jpg", ioPNG},  // the content decides when the extension is wrong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IOOf(*c.pic)->SaveToFile(Path(c.name), c.type);
        TIEViewBase loaded;
        ASSERT_TRUE(IOOf(loaded)->LoadFromFile(Path(c.name)));
        TIEViewBase facts;
        FillPattern(*facts.IEBitmap(), 5, 4);
        TIEPixelFormat f = ieNoFormat;
        ASSERT_TRUE(IOOf(facts)->ParamsFromFile(Path(c.name), &f));
        const TIOParams& p = IOOf(facts)->Params();
        EXPECT_EQ(p.Width, loaded.IEBitmap()->Width());
        EXPECT_EQ(p.Height, loaded.IEBitmap()->Height());
        EXPECT_EQ(f, loaded.IEBitmap()->PixelFormat());
        EXPECT_EQ(p.FileType, IOOf(loaded)->Params().FileType);
        EXPECT_EQ(p.ImageCount, IOOf(loaded)->Params().ImageCount);
        EXPECT_EQ(facts.IEBitmap()->Width(), 5) << "the view's picture changed";
    }
    {
        SCOPED_TRACE("turned JPEG");
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(IOOf(src)->SaveToBuffer(jpeg, ioJPEG));
        WriteBytes(Path("turned.jpg"), WithOrientation(jpeg, 6));
        TIEViewBase loaded, facts;
        ASSERT_TRUE(IOOf(loaded)->LoadFromFile(Path("turned.jpg")));
        ASSERT_EQ(loaded.IEBitmap()->Width(), 23) << "the load does not turn the picture";
        ASSERT_TRUE(IOOf(facts)->ParamsFromFile(Path("turned.jpg")));
        EXPECT_EQ(IOOf(facts)->Params().Width, 23);
        EXPECT_EQ(IOOf(facts)->Params().Height, 37);
    }
    WriteBytes(Path("junk.png"), {'n', 'o', 'p', 'e'});
    EXPECT_FALSE(IOOf(src)->ParamsFromFile(Path("junk.png")));
}

TEST_F(ParamsFromFile, HeadersAloneAreEnough) {
    // Pixel data cut off or garbled (the PNG then fails to load): the facts are there all the same.
    TIEViewBase src;
    FillGradient(*src.IEBitmap(), 640, 480);
    for (int type : {ioJPEG, ioPNG}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(IOOf(src)->SaveToBuffer(bytes, type));
        if (type == ioJPEG) {
            bytes.resize(700);  // cut after the frame header
        } else {
            // The first image data chunk's compressed bytes garbled, its checksum made right again.
            size_t pos = 8;
            while (std::memcmp(&bytes[pos + 4], "IDAT", 4) != 0)
                pos += 12 + (size_t(bytes[pos]) << 24 | size_t(bytes[pos + 1]) << 16 | size_t(bytes[pos + 2]) << 8 | bytes[pos + 3]);
            const size_t len = size_t(bytes[pos]) << 24 | size_t(bytes[pos + 1]) << 16 | size_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
            for (size_t i = 0; i < len; ++i) bytes[pos + 8 + i] = uint8_t(0xFF - i);
            const uint32_t crc = uint32_t(crc32(0, &bytes[pos + 4], uInt(len + 4)));
            for (int i = 0; i < 4; ++i) bytes[pos + 8 + len + i] = uint8_t(crc >> (24 - 8 * i));
        }
        WriteBytes(Path("broken"), bytes);
        if (type == ioPNG) {
            TIEViewBase l;
            EXPECT_FALSE(IOOf(l)->LoadFromFile(Path("broken")));
        }
        TIEViewBase v;
        TIEPixelFormat f = ieNoFormat;
        ASSERT_TRUE(IOOf(v)->ParamsFromFile(Path("broken"), &f));
        EXPECT_EQ(IOOf(v)->Params().Width, 640);
        EXPECT_EQ(IOOf(v)->Params().Height, 480);
        EXPECT_EQ(f, ie24RGB);
        EXPECT_FALSE(v.IEBitmap()->IsAllocated());
    }
}

}  // namespace
