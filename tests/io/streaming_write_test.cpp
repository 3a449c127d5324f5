// Writers that write into the file being saved as they encode: the file must be the very bytes
// the same writer produces in memory, also when it is larger than the writer's buffer and a
// header field is filled in after the rows (PSD's row byte counts), and the progress must rise.
#include <gtest/gtest.h>

#include <random>

#include "io_test_util.h"

namespace {

using namespace iotest;

class StreamingWrite : public ScratchDir {};

void FillNoisy(TIEBitmap& b, int w, int h, bool alpha) {
    ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int x = 0; x < w * 3; ++x) r[x] = uint8_t((x / 3 + y) / 4 + (rng() & 7));
    }
    if (alpha) {
        TIEBitmap* a = b.AlphaChannel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) a->ScanLine(y)[x] = uint8_t(x + y);
    }
}

TEST_F(StreamingWrite, TheFileHoldsTheBytesTheWriterMakesInMemory) {
    struct Pic {
        const char* name;
        int w, h;
        bool alpha, oneBit;
    } pics[] = {
        {"colour", 700, 650, false, false},  // more than the buffer of a megabyte in every format
        {"alpha", 640, 600, true, false},
        {"bw", 1003, 1201, false, true},
        {"tiny", 3, 2, false, false},
    };
    struct Fmt {
        int type;
        const char* ext;
    } formats[] = {{ioPXM, "ppm"}, {ioBMP, "bmp"}, {ioTGA, "tga"}, {ioPCX, "pcx"}, {ioDCX, "dcx"},
                   {ioPSD, "psd"}, {ioICO, "ico"}, {ioWBMP, "wbmp"}, {ioJPEG, "jpg"}, {ioPNG, "png"}, {ioTIFF, "tif"}};
    for (const Pic& p : pics) {
        TIEViewBase v;
        FillNoisy(*v.IEBitmap(), p.w, p.h, p.alpha);
        if (p.oneBit) v.IEBitmap()->ConvertPixelFormat(ie1g);
        TIEIO* io = IOOf(v);
        for (const Fmt& f : formats) {
            SCOPED_TRACE(::testing::Message() << p.name << " as " << f.ext);
            std::vector<uint8_t> mem;
            ASSERT_TRUE(io->SaveToBuffer(mem, f.type));
            const std::string file = Path(std::string(p.name) + "." + f.ext);
            io->SaveToFile(file, f.type);
            ASSERT_FALSE(io->Aborting);
            EXPECT_EQ(ReadBytes(file), mem);
        }
    }
    EXPECT_EQ(Entries().size(), 4u * 11u) << "temporary files left behind";
}

// A program that ends after the save lets the picture go while the file is synced: the file is
// the same, the view empty afterwards; a save refused before encoding keeps the picture.
TEST_F(StreamingWrite, APictureFreedWhileTheFileIsSyncedLeavesTheSameFile) {
    for (int type : {ioPXM, ioPNG, ioJPEG, ioBMP}) {
        SCOPED_TRACE(type);
        TIEViewBase v;
        FillNoisy(*v.IEBitmap(), 1500, 900, false);
        TIEIO* io = IOOf(v);
        std::vector<uint8_t> mem;
        ASSERT_TRUE(io->SaveToBuffer(mem, type));
        io->FreePictureWhenEncoded = true;
        EXPECT_THROW(io->SaveToFile(dir_ + "/no-such-folder/p", type), EFCreateError);
        ASSERT_TRUE(v.IEBitmap()->IsAllocated());
        io->SaveToFile(Path("p"), type);
        EXPECT_FALSE(io->Aborting);
        EXPECT_EQ(ReadBytes(Path("p")), mem);
        EXPECT_FALSE(v.IEBitmap()->IsAllocated());
    }
}

TEST_F(StreamingWrite, ProgressRisesRowByRow) {
    TIEViewBase v;
    FillNoisy(*v.IEBitmap(), 300, 400, false);
    TIEIO* io = IOOf(v);
    for (int type : {ioPXM, ioBMP, ioTGA, ioPCX, ioPSD}) {
        SCOPED_TRACE(type);
        std::vector<int> seen;
        io->OnProgress = [&](TObject*, int per) { seen.push_back(per); };
        io->SaveToFile(Path("p"), type);
        ASSERT_GE(seen.size(), 50u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 100);
    }
}

}  // namespace
