#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/detect.h"
#include "io/file_formats.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s, size_t padTo = 0) {
    std::vector<uint8_t> v(s.begin(), s.end());
    if (v.size() < padTo) v.resize(padTo, 0x20);
    return v;
}

// A little-endian TIFF whose first directory holds the given (tag, value) SHORT entries.
std::vector<uint8_t> tiff(const std::vector<std::pair<uint16_t, uint16_t>>& tags, const char* mark = nullptr) {
    std::vector<uint8_t> v = {'I', 'I', 42, 0, 16, 0, 0, 0};
    v.resize(16, 0);
    if (mark) std::copy(mark, mark + 2, v.begin() + 8);
    v.push_back(static_cast<uint8_t>(tags.size()));
    v.push_back(0);
    for (auto [tag, value] : tags) {
        const uint8_t e[12] = {uint8_t(tag), uint8_t(tag >> 8), 3, 0, 1, 0, 0, 0, uint8_t(value), uint8_t(value >> 8), 0, 0};
        v.insert(v.end(), e, e + 12);
    }
    v.insert(v.end(), 4, 0);
    v.resize(v.size() + 64, 0);
    return v;
}

struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int expected;
};

TEST(ContentDetection, SignaturesInOrder) {
    std::vector<uint8_t> jpegLate(200, 0x20);
    jpegLate[40] = 0xFF;
    jpegLate[41] = 0xD8;
    jpegLate[42] = 0xFF;
    std::vector<uint8_t> jpegTooLate(200, 0x20);
    jpegTooLate[150] = 0xFF;
    jpegTooLate[151] = 0xD8;
    jpegTooLate[152] = 0xFF;
    std::vector<uint8_t> pcx(129, 0);
    pcx[0] = 10;
    pcx[1] = 5;
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    std::vector<uint8_t> gif14 = bytes("GIF89a", 14), gif13 = bytes("GIF89a", 13);
    const std::vector<Case> cases = {
        {"JFIF string", bytes(std::string("JFIF\0xyz", 8)), ioJPEG},
        {"JFIF without terminator", bytes("JFIFX...."), 0},
        {"GIF, 14 bytes", gif14, ioGIF},
        {"GIF, 13 bytes", gif13, 0},
        {"PCX2", bytes(std::string("PCX2\0", 5), 20), ioPCX},
        {"BM, 15 bytes", bytes("BM", 15), ioBMP},
        {"BM, 14 bytes", bytes("BM", 14), 0},
        {"PCX header", pcx, ioPCX},
        {"TIFF string", bytes(std::string("TIFF\0", 5), 10), ioTIFF},
        {"TIFF structure", tiff({{256, 10}, {257, 10}}), ioTIFF},
        {"TIFF without length", tiff({{256, 10}}), 0},
        {"Canon raw mark", tiff({{256, 10}, {257, 10}}, "CR"), ioRAW},
        {"PNG", png, ioPNG},
        {"AVI", bytes(std::string("RIFF\x10\0\0\0AVI LIST", 16), 40), ioAVI},
        {"JPEG start within 150 bytes", jpegLate, ioJPEG},
        {"JPEG start at 150", jpegTooLate, 0},
        {"empty", {}, 0},
        {"text", bytes("Hello, this is a plain text file.\n"), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(IEDetectFormat(c.data.data(), c.data.size()), c.expected) << c.what;
}

TEST(ContentDetection, RawCameraTiffIsNotTiff) {
    // DNG version tag, colour-filter-array photometric, TIFF/EP preview with sub-directories.
    const std::vector<std::vector<uint8_t>> raws = {
        tiff({{256, 10}, {257, 10}, {50706, 1}}),
        tiff({{256, 10}, {257, 10}, {262, 32803}}),
        tiff({{256, 10}, {257, 10}, {330, 100}, {37398, 1}}),
    };
    for (const auto& r : raws) EXPECT_NE(IEDetectFormat(r.data(), r.size()), ioTIFF);
}

}  // namespace
