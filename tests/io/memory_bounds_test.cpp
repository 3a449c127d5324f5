// Small files that declare huge pictures or elements are refused before memory is taken for
// them: the peak of the process that opens them stays far below what they declare.
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "io_test_util.h"

namespace {

using namespace iotest;

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x, bool bigEndian = false) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (bigEndian ? 24 - 8 * i : 8 * i));
}

size_t Find(const std::vector<uint8_t>& v, const std::vector<uint8_t>& what) {
    auto it = std::search(v.begin(), v.end(), what.begin(), what.end());
    return it == v.end() ? std::string::npos : static_cast<size_t>(it - v.begin());
}

// A 1-bit PNG of w x h white pixels, deflated as far as zlib goes.
std::vector<uint8_t> BilevelPng(uint32_t w, uint32_t h) {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> row(1 + (w + 7) / 8, 0);
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<uint8_t> idat(1 << 20);
    z.next_out = idat.data();
    z.avail_out = static_cast<uInt>(idat.size());
    for (uint32_t y = 0; y < h; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        deflate(&z, Z_NO_FLUSH);
    }
    deflate(&z, Z_FINISH);
    idat.resize(z.total_out);
    deflateEnd(&z);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& d) {
        std::vector<uint8_t> c(8 + d.size() + 4);
        Put32(c, 0, static_cast<uint32_t>(d.size()), true);
        std::memcpy(c.data() + 4, type, 4);
        std::copy(d.begin(), d.end(), c.begin() + 8);
        Put32(c, 8 + d.size(), static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(4 + d.size()))), true);
        png.insert(png.end(), c.begin(), c.end());
    };
    std::vector<uint8_t> ihdr(13, 0);
    Put32(ihdr, 0, w, true);
    Put32(ihdr, 4, h, true);
    ihdr[8] = 1;  // bit depth 1, grey
    chunk("IHDR", ihdr);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

class MemoryBounds : public ScratchDir {
protected:
    // Opens `path` in a child; the child's answer, and how far its peak resident size, or that
    // of a decoder process it started, rose above what it had from the fork (MB).
    static std::pair<bool, long> OpenInChild(const std::string& path) {
        const TChildPeak p = PeakOfLoadInChild([&](TIEViewBase& view) { return IOOf(view)->LoadFromFile(path, true); });
        if (p.self < 0) return {false, -1};
        return {p.ok, (std::max(p.self, p.children) - p.before) / 1024};
    }
};

TEST_F(MemoryBounds, SmallFilesDeclaringGigabytesAreRefusedUnder200MB) {
    TIEBitmap picture;
    FillPattern(picture, 128, 128);
    const std::vector<uint8_t> dicom = Encode(picture, ioDICOM);
    if (dicom.empty()) GTEST_SKIP() << "no DICOM in this build";
    const size_t pixelData = Find(dicom, {0xE0, 0x7F, 0x10, 0x00, 'O', 'B'});
    const size_t rows = Find(dicom, {0x28, 0x00, 0x10, 0x00, 'U', 'S'});
    const size_t columns = Find(dicom, {0x28, 0x00, 0x11, 0x00, 'U', 'S'});
    ASSERT_NE(pixelData, std::string::npos);
    ASSERT_NE(rows, std::string::npos);
    ASSERT_NE(columns, std::string::npos);
    WriteBytes(Path("plain.dcm"), dicom);

    // Padded to 353 KB, as found: a pixel element declaring 2.75 GiB ...
    std::vector<uint8_t> longElement = dicom;
    Put32(longElement, pixelData + 8, 0xB0000000u);
    longElement.resize(353 << 10, 0);
    WriteBytes(Path("long-element.dcm"), longElement);
    // ... and 40000 x 25000 pixels declared over the 48 KB of a 128 x 128 picture.
    std::vector<uint8_t> bigFrame = dicom;
    bigFrame[rows + 8] = 40000 & 0xFF, bigFrame[rows + 9] = 40000 >> 8;
    bigFrame[columns + 8] = 25000 & 0xFF, bigFrame[columns + 9] = 25000 >> 8;
    bigFrame.resize(353 << 10, 0);
    WriteBytes(Path("big-frame.dcm"), bigFrame);
    // 32000 x 32000 1-bit pixels in 124 KB.
    WriteBytes(Path("bilevel.png"), BilevelPng(32000, 32000));

    EXPECT_TRUE(OpenInChild(Path("plain.dcm")).first);
    for (const char* name : {"long-element.dcm", "big-frame.dcm", "bilevel.png"}) {
        SCOPED_TRACE(name);
        const auto [opened, peakMB] = OpenInChild(Path(name));
        EXPECT_FALSE(opened);
        EXPECT_GE(peakMB, 0);
        EXPECT_LT(peakMB, 200);
    }
}

}  // namespace
