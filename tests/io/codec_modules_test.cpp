// GDCM, libheif and LibRaw are loaded the first time a file of theirs is read or written, not
// at every start: until then none of them is mapped into the process.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "io_test_util.h"

namespace {

bool Mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos) return true;
    return false;
}

TEST(CodecModules, CostlyLibrariesWaitForTheirFirstFile) {
    TIEViewBase v;
    iotest::FillPattern(*v.IEBitmap(), 40, 30);
    std::vector<uint8_t> png;
    ASSERT_TRUE(IOOf(v)->SaveToBuffer(png, ioPNG));
    TIEViewBase back;
    ASSERT_TRUE(IOOf(back)->LoadFromBuffer(png.data(), png.size(), 0));  // content detection included
    // (libheif is not looked at: this test program uses it itself to make its HEIF files.)
    EXPECT_FALSE(Mapped("libgdcm"));
    EXPECT_FALSE(Mapped("libraw"));
#ifdef TESSARO_HAVE_GDCM
    std::vector<uint8_t> dcm;
    ASSERT_TRUE(IOOf(v)->SaveToBuffer(dcm, ioDICOM));
    EXPECT_TRUE(Mapped("libgdcm"));
    TIEViewBase d;
    ASSERT_TRUE(IOOf(d)->LoadFromBuffer(dcm.data(), dcm.size(), ioDICOM));
    EXPECT_EQ(d.IEBitmap()->Width(), 40);
    EXPECT_FALSE(Mapped("libraw"));
#endif
}

}  // namespace
