#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/temp_file.h"

namespace {

struct FormatCase {
    TIEPixelFormat format;
    int width;
    int bits, channels;
    int64_t rowLen;
};

TEST(Bitmap, FormatSizesAndRowLength) {
    const FormatCase cases[] = {
        {ie1g, 10, 1, 1, 4},      {ie1g, 33, 1, 1, 8},     {ie8p, 5, 8, 1, 8},      {ie8g, 4, 8, 1, 4},
        {ie16g, 3, 16, 1, 8},     {ie24RGB, 3, 24, 3, 12}, {ie24RGB, 4, 24, 3, 12}, {ie32f, 3, 32, 1, 12},
        {ieCMYK, 2, 32, 4, 8},    {ieRGB48, 3, 48, 3, 20}, {ieCIELab, 1, 24, 3, 4}, {ie32RGB, 5, 32, 4, 20},
    };
    for (const auto& c : cases) {
        TIEBitmap b;
        ASSERT_TRUE(b.Allocate(c.width, 2, c.format)) << IEPixelFormatName(c.format);
        EXPECT_EQ(b.BitCount(), c.bits) << IEPixelFormatName(c.format);
        EXPECT_EQ(b.ChannelCount(), c.channels) << IEPixelFormatName(c.format);
        EXPECT_EQ(b.RowLen(), c.rowLen) << IEPixelFormatName(c.format) << " width " << c.width;
    }
}

TEST(Bitmap, AllocateRefusesEmptySizesAndNoFormat) {
    TIEBitmap b;
    EXPECT_FALSE(b.Allocate(0, 5, ie24RGB));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_FALSE(b.Allocate(5, -1, ie24RGB));
    EXPECT_FALSE(b.Allocate(5, 5, ieNoFormat));
    EXPECT_FALSE(b.IsAllocated());
}

TEST(Bitmap, MemoryRowsAreBottomUp) {
    TIEBitmap b;
    b.SetLocation(ieMemory);
    ASSERT_TRUE(b.Allocate(3, 4, ie24RGB));
    ASSERT_EQ(b.ActualLocation(), ieMemory);
    // Row 0 is the last row of the block; row r starts (H-1-r) rows in.
    EXPECT_EQ(b.ScanLine(0), b.ScanLine(3) + 3 * b.RowLen());
    EXPECT_EQ(b.ScanLine(1) + b.RowLen(), b.ScanLine(0));
}

TEST(Bitmap, StorageRuleFollowsMinFileSize) {
    {
        TIEBitmap b;  // asked for memory, but larger than the limit -> file
        b.SetLocation(ieMemory);
        b.SetMinFileSize(100);
        ASSERT_TRUE(b.Allocate(10, 10, ie24RGB));
        EXPECT_EQ(b.ActualLocation(), ieFile);
    }
    {
        TIEBitmap b;  // asked for a file, but fits -> memory
        b.SetLocation(ieFile);
        b.SetMinFileSize(1 << 20);
        ASSERT_TRUE(b.Allocate(10, 10, ie24RGB));
        EXPECT_EQ(b.ActualLocation(), ieMemory);
    }
    {
        TIEBitmap b;  // MinFileSize 0: always a file (undo snapshots)
        b.SetMinFileSize(0);
        ASSERT_TRUE(b.Allocate(1, 1, ie8g));
        EXPECT_EQ(b.ActualLocation(), ieFile);
    }
}

TEST(Bitmap, DefaultMinFileSizeComesFromPhysicalMemory) {
    const int64_t expected = static_cast<int64_t>(
        static_cast<long double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) / 1.1L);
    EXPECT_EQ(IEDefaultMinFileSize(), expected);
    TIEBitmap b;
    EXPECT_EQ(b.MinFileSize(), expected);
    EXPECT_EQ(b.Location(), ieFile);
}

TEST(Bitmap, TemporaryFileIsNamedCreatedExclusivelyAndGoneAtOnce) {
    TIEBitmap b;
    b.SetMinFileSize(0);
    ASSERT_TRUE(b.Allocate(7, 5, ie24RGB));
    ASSERT_EQ(b.ActualLocation(), ieFile);
    const std::string name = b.TempFileName();
    const std::string base = std::filesystem::path(name).filename().string();
    ASSERT_EQ(base.size(), 16u) << name;
    EXPECT_EQ(base.substr(0, 4), "IMG-");
    EXPECT_EQ(base.substr(12), ".tmp");
    EXPECT_EQ(base.substr(4, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
    EXPECT_FALSE(std::filesystem::exists(name)) << "the file must be unlinked at once";
    // Rows are laid out top-down in the file and keep what is written to them.
    for (int y = 0; y < 5; ++y) std::memset(b.ScanLine(y), 10 + y, b.RowLen());
    for (int y = 0; y < 5; ++y) EXPECT_EQ(b.ScanLine(y)[0], 10 + y);
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), b.RowLen());
    struct stat st{};
    ASSERT_EQ(fstat(b.TempFileDescriptor(), &st), 0);
    EXPECT_EQ(st.st_size, b.RowLen() * 5);
}

TEST(Bitmap, FreeingClosesTheTemporaryFile) {
    int fd;
    {
        TIEBitmap b;
        b.SetMinFileSize(0);
        ASSERT_TRUE(b.Allocate(4, 4, ie24RGB));
        fd = b.TempFileDescriptor();
        ASSERT_GE(fd, 0);
    }
    // The descriptor is closed (it may be reused later, but not while nothing else opened it).
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(Bitmap, UnwritableTempFolderFallsBackToMemory) {
    const std::string saved = IEGlobalSettings().TempFolder;
    IEGlobalSettings().TempFolder = "/nonexistent-folder-for-tessaro-tests";
    TIEBitmap b;
    b.SetMinFileSize(0);
    EXPECT_TRUE(b.Allocate(8, 8, ie24RGB));
    EXPECT_EQ(b.ActualLocation(), ieMemory);
    IEGlobalSettings().TempFolder = saved;
}

TEST(Bitmap, SameSizeAndFormatKeepsPixels) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(4, 3, ie24RGB));
    b.FillColor(CreateRGB(1, 2, 3));
    const uint8_t* before = b.ScanLine(0);
    ASSERT_TRUE(b.Allocate(4, 3, ie24RGB));
    EXPECT_EQ(b.ScanLine(0), before);
    EXPECT_EQ(b.ScanLine(2)[2], 1);
}

void fillPattern(TIEBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7);
    }
}

TEST(Bitmap, AssignCopiesEverythingBetweenEveryStoragePair) {
    for (int64_t srcMin : {int64_t{0}, int64_t{1} << 30}) {
        for (int64_t dstMin : {int64_t{0}, int64_t{1} << 30}) {
            TIEBitmap src;
            src.SetMinFileSize(srcMin);
            ASSERT_TRUE(src.Allocate(37, 11, ie8p));
            fillPattern(src);
            src.Palette[5] = CreateRGB(9, 8, 7);
            src.AlphaChannel()->ScanLine(3)[4] = 17;
            src.ColorProfile = {1, 2, 3};
            TIEBitmap dst;
            dst.SetMinFileSize(dstMin);
            dst.Assign(&src);
            ASSERT_EQ(dst.Width(), 37);
            ASSERT_EQ(dst.Height(), 11);
            ASSERT_EQ(dst.PixelFormat(), ie8p);
            EXPECT_EQ(dst.ActualLocation(), dstMin == 0 ? ieFile : ieMemory);
            for (int y = 0; y < 11; ++y)
                ASSERT_EQ(std::memcmp(dst.ScanLine(y), src.ScanLine(y), 37), 0) << "row " << y;
            EXPECT_EQ(dst.Palette[5], CreateRGB(9, 8, 7));
            ASSERT_TRUE(dst.HasAlphaChannel());
            EXPECT_EQ(dst.AlphaChannel()->ScanLine(3)[4], 17);
            EXPECT_EQ(dst.ColorProfile, src.ColorProfile);
        }
    }
}

TEST(Bitmap, MoveFromTakesTheVeryPixelsOfEveryStorageAndLeavesTheSourceEmpty) {
    for (int64_t srcMin : {int64_t{0}, int64_t{1} << 30}) {
        TIEBitmap src;
        src.SetMinFileSize(srcMin);
        ASSERT_TRUE(src.Allocate(37, 11, ie8p));
        fillPattern(src);
        src.Palette[5] = CreateRGB(9, 8, 7);
        src.PaletteLength = 16;
        src.GreyMin = 3;
        src.AlphaChannel()->ScanLine(3)[4] = 17;
        src.ColorProfile = {1, 2, 3};
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < 11; ++y) rows.emplace_back(src.ScanLine(y), src.ScanLine(y) + 37);
        const uint8_t* pixels = src.ScanLine(0);
        const std::string file = src.TempFileName();

        TIEBitmap dst;
        dst.SetLocation(ieMemory);
        dst.SetMinFileSize(12345);
        ASSERT_TRUE(dst.Allocate(2, 2, ie24RGB));
        dst.AlphaChannel();
        int changes = 0;
        dst.OnChange = [&](TObject*) { ++changes; };
        dst.MoveFrom(&src);
        EXPECT_EQ(changes, 1);
        ASSERT_EQ(dst.Width(), 37);
        ASSERT_EQ(dst.Height(), 11);
        ASSERT_EQ(dst.PixelFormat(), ie8p);
        EXPECT_EQ(dst.ScanLine(0), pixels) << "the same storage, not a copy";
        EXPECT_EQ(dst.ActualLocation(), srcMin == 0 ? ieFile : ieMemory);
        EXPECT_EQ(dst.TempFileName(), file);
        for (int y = 0; y < 11; ++y) ASSERT_EQ(std::memcmp(dst.ScanLine(y), rows[y].data(), 37), 0) << "row " << y;
        EXPECT_EQ(dst.Palette[5], CreateRGB(9, 8, 7));
        EXPECT_EQ(dst.PaletteLength, 16);
        EXPECT_EQ(dst.GreyMin, 3);
        ASSERT_TRUE(dst.HasAlphaChannel());
        EXPECT_EQ(dst.AlphaChannel()->Width(), 37);
        EXPECT_EQ(dst.AlphaChannel()->ScanLine(3)[4], 17);
        EXPECT_EQ(dst.ColorProfile, (std::vector<uint8_t>{1, 2, 3}));
        // Its own allocation rule stays.
        EXPECT_EQ(dst.Location(), ieMemory);
        EXPECT_EQ(dst.MinFileSize(), 12345);

        EXPECT_FALSE(src.IsAllocated());
        EXPECT_EQ(src.Width(), 0);
        EXPECT_FALSE(src.HasAlphaChannel());
        EXPECT_TRUE(src.ColorProfile.empty());
        EXPECT_EQ(src.TempFileDescriptor(), -1);
        // Both stay usable: the source allocates anew, the target frees its taken pixels.
        ASSERT_TRUE(src.Allocate(4, 4, ie24RGB));
        src.Fill(0x102030);
        EXPECT_EQ(dst.ScanLine(3)[4], rows[3][4]);
        dst.FreeImage();
        EXPECT_FALSE(dst.IsAllocated());
    }
    // A move from a source without alpha drops the target's; null and itself are ignored.
    TIEBitmap a, b;
    ASSERT_TRUE(a.Allocate(3, 3, ie24RGB));
    ASSERT_TRUE(b.Allocate(2, 2, ie24RGB));
    b.AlphaChannel();
    b.MoveFrom(&a);
    EXPECT_FALSE(b.HasAlphaChannel());
    b.MoveFrom(nullptr);
    b.MoveFrom(&b);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_TRUE(b.IsAllocated());
}

TEST(Bitmap, AssignWithoutAlphaRemovesTargetAlphaAndNullIsIgnored) {
    TIEBitmap src, dst;
    ASSERT_TRUE(src.Allocate(3, 3, ie24RGB));
    ASSERT_TRUE(dst.Allocate(2, 2, ie24RGB));
    dst.AlphaChannel();
    dst.Assign(&src);
    EXPECT_FALSE(dst.HasAlphaChannel());
    dst.Assign(nullptr);
    EXPECT_EQ(dst.Width(), 3);
}

TEST(Bitmap, AlphaChannelIsCreatedOpaqueAndHasNoAlphaOfItsOwn) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(5, 2, ie24RGB));
    EXPECT_FALSE(b.HasAlphaChannel());
    TIEBitmap* a = b.AlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(a->PixelFormat(), ie8g);
    EXPECT_EQ(a->Width(), 5);
    EXPECT_TRUE(a->Full());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(a->ScanLine(y)[x], 255);
    EXPECT_EQ(a->AlphaChannel(), nullptr);
}

TEST(Bitmap, RemoveAlphaChannelMergesOverBackground) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(2, 1, ie24RGB));
    b.FillColor(CreateRGB(200, 100, 0));
    b.AlphaChannel()->ScanLine(0)[0] = 0;
    b.AlphaChannel()->ScanLine(0)[1] = 255;
    b.RemoveAlphaChannel(true, CreateRGB(10, 20, 30));
    EXPECT_FALSE(b.HasAlphaChannel());
    const uint8_t* p = b.ScanLine(0);
    EXPECT_EQ(p[0], 30);  // blue of the background
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3 + 2], 200);
}

TEST(Bitmap, NotifyChangedSetsModifiedAndCallsBack) {
    TIEBitmap b;
    int calls = 0;
    b.OnChange = [&](TObject* s) {
        EXPECT_EQ(s, &b);
        ++calls;
    };
    b.Modified = false;
    b.NotifyChanged();
    EXPECT_TRUE(b.Modified);
    EXPECT_EQ(calls, 1);
    b.Allocate(2, 2, ie8g);
    EXPECT_EQ(calls, 2);
}

// ---- conversions ----

TRGB pixel24(const TIEBitmap& b, int x, int y) {
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return TRGB{p[0], p[1], p[2]};
}

TEST(Bitmap, OneBitByteA0BecomesWhiteBlackWhiteThenBlack) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(8, 1, ie1g));
    b.ScanLine(0)[0] = 0xA0;
    b.ConvertPixelFormat(ie24RGB);
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    const uint8_t expected[8] = {255, 0, 255, 0, 0, 0, 0, 0};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel24(b, x, 0), CreateRGB(expected[x], expected[x], expected[x])) << x;
}

TEST(Bitmap, ConversionToRgbFromEveryFormat) {
    struct Case {
        TIEPixelFormat f;
        std::vector<uint8_t> bytes;
        TRGB expected;
    } cases[] = {
        {ie8g, {77}, CreateRGB(77, 77, 77)},
        {ie16g, {0x34, 0x12}, CreateRGB(0x12, 0x12, 0x12)},           // high byte
        {ieRGB48, {0, 0xAA, 0, 0xBB, 0, 0xCC}, CreateRGB(0xAA, 0xBB, 0xCC)},
        {ie32RGB, {1, 2, 3, 4}, CreateRGB(3, 2, 1)},
        {ieCMYK, {0, 255, 255, 0}, CreateRGB(255, 0, 0)},
        {ieCMYK, {0, 0, 0, 255}, CreateRGB(0, 0, 0)},
        {ieCIELab, {255, 0, 0}, CreateRGB(255, 255, 255)},
        {ieCIELab, {0, 0, 0}, CreateRGB(0, 0, 0)},
    };
    for (const auto& c : cases) {
        TIEBitmap b;
        ASSERT_TRUE(b.Allocate(1, 1, c.f));
        std::memcpy(b.ScanLine(0), c.bytes.data(), c.bytes.size());
        b.ConvertPixelFormat(ie24RGB);
        EXPECT_EQ(pixel24(b, 0, 0), c.expected) << IEPixelFormatName(c.f);
    }
    TIEBitmap f;
    ASSERT_TRUE(f.Allocate(2, 1, ie32f));
    reinterpret_cast<float*>(f.ScanLine(0))[0] = 0.5f;
    reinterpret_cast<float*>(f.ScanLine(0))[1] = 1.0f;
    f.ConvertPixelFormat(ie24RGB);
    EXPECT_EQ(pixel24(f, 0, 0), CreateRGB(127, 127, 127));
    EXPECT_EQ(pixel24(f, 1, 0), CreateRGB(255, 255, 255));
}

TEST(Bitmap, GreyDisplayRangeStretchesAndIsReset) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(3, 1, ie8g));
    b.ScanLine(0)[0] = 10;
    b.ScanLine(0)[1] = 60;
    b.ScanLine(0)[2] = 200;
    b.GreyMin = 50;
    b.GreyMax = 100;
    b.ConvertPixelFormat(ie24RGB);
    EXPECT_EQ(pixel24(b, 0, 0).r, 0);    // clamped to min
    EXPECT_EQ(pixel24(b, 1, 0).r, 51);   // (60-50)/50*255
    EXPECT_EQ(pixel24(b, 2, 0).r, 255);  // clamped to max
    EXPECT_EQ(b.GreyMin, 0);
    EXPECT_EQ(b.GreyMax, 0);
}

TEST(Bitmap, PaletteConversionKeepsAlphaChannel) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(2, 2, ie8p));
    b.Palette[3] = CreateRGB(250, 128, 1);
    b.Fill(3);
    b.AlphaChannel()->ScanLine(1)[1] = 42;
    b.ConvertPixelFormat(ie24RGB);
    EXPECT_EQ(pixel24(b, 0, 0), CreateRGB(250, 128, 1));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel()->ScanLine(1)[1], 42);
}

TEST(Bitmap, ThresholdToOneBitUsesTheMeanGreyLevel) {
    // Mean colour of (0,0,0), (100,100,100), (200,200,200), (255,255,255) is grey 138:
    // pixels below are black, the others white.
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(4, 1, ie24RGB));
    const uint8_t levels[4] = {0, 100, 200, 255};
    for (int x = 0; x < 4; ++x) std::memset(b.ScanLine(0) + 3 * x, levels[x], 3);
    b.ConvertPixelFormat(ie1g);
    ASSERT_EQ(b.PixelFormat(), ie1g);
    EXPECT_EQ(b.ScanLine(0)[0] & 0xF0, 0x30);
}

TEST(Bitmap, ThresholdMeanIsPerRowIntegerDivision) {
    // Grey rows (3,1,0,2) and (5,1,0,4): row means 1.5 and 2.5 floored to 1 and 2, threshold
    // (1 + 2) div 2 = 1, so level 1 is white (the exact mean 2 would make it black).
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(4, 2, ie24RGB));
    const uint8_t levels[2][4] = {{3, 1, 0, 2}, {5, 1, 0, 4}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) std::memset(b.ScanLine(y) + 3 * x, levels[y][x], 3);
    b.ConvertPixelFormat(ie1g);
    EXPECT_EQ(b.ScanLine(0)[0] & 0xF0, 0xD0);
    EXPECT_EQ(b.ScanLine(1)[0] & 0xF0, 0xD0);
}

TEST(Bitmap, ABlackPictureStaysBlackInOneBit) {
    // The mean of these is level 0: black must not count as "at least the mean" and turn white.
    struct Case {
        int whiteX;  // -1: none
    } cases[] = {{-1}, {5}};
    for (const Case& c : cases) {
        TIEBitmap b;
        ASSERT_TRUE(b.Allocate(64, 40, ie24RGB));
        b.Fill(0);
        if (c.whiteX >= 0) std::memset(b.ScanLine(3) + 3 * c.whiteX, 255, 3);
        b.ConvertPixelFormat(ie1g);
        int white = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x) white += (b.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
        EXPECT_EQ(white, c.whiteX >= 0 ? 1 : 0);
        if (c.whiteX >= 0) {
            EXPECT_TRUE(b.ScanLine(3)[0] & (0x80 >> c.whiteX));
        }
    }
}

TEST(Bitmap, EnsurePixelFormatWalksThePreferenceTable) {
    struct Case {
        TIEPixelFormat from;
        TIEPixelFormatSet allowed;
        bool mayConvert;
        bool result;
        TIEPixelFormat after;
    } cases[] = {
        {ie8p, 0, false, true, ie8p},                                          // empty set allows all
        {ie8p, IEFormatBit(ie24RGB), false, false, ie8p},                      // not allowed, no convert
        {ie8p, IEFormatBit(ie24RGB), true, true, ie24RGB},
        {ie1g, IEFormatBit(ie24RGB) | IEFormatBit(ie16g), true, true, ie16g},  // ie8g, ie16g, ... first
        {ie24RGB, IEFormatBit(ie8g) | IEFormatBit(ieCMYK), true, true, ieCMYK},
        {ie24RGB, IEFormatBit(ie32RGB), true, true, ie32RGB},                  // fallback 10..0
        {ie24RGB, IEFormatBit(ie24RGB), true, true, ie24RGB},
    };
    for (const auto& c : cases) {
        TIEBitmap b;
        ASSERT_TRUE(b.Allocate(2, 2, c.from));
        b.Fill(1);
        EXPECT_EQ(b.EnsurePixelFormat(c.allowed, c.mayConvert), c.result) << IEPixelFormatName(c.from);
        EXPECT_EQ(b.PixelFormat(), c.after) << IEPixelFormatName(c.from);
    }
    for (int f = 1; f < IEPixelFormatCount; ++f) {
        TIEBitmap b;
        ASSERT_TRUE(b.Allocate(3, 2, static_cast<TIEPixelFormat>(f)));
        b.Fill(0);
        EXPECT_TRUE(b.EnsurePixelFormat(IEFormatBit(ie24RGB), true));
        EXPECT_EQ(b.PixelFormat(), ie24RGB) << "from " << IEPixelFormatName(static_cast<TIEPixelFormat>(f));
    }
}

TEST(Bitmap, PlatformLocationRefusesWideFormatsAndNarrowsSixteenBitGrey) {
    for (TIEPixelFormat f : {ie32f, ieCMYK, ieRGB48, ieCIELab}) {
        TIEBitmap b;
        b.SetLocation(ieTBitmap);
        try {
            b.Allocate(2, 2, f);
            ADD_FAILURE() << "no exception for " << IEPixelFormatName(f);
        } catch (const EIEException& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string(IEPixelFormatName(f)) + " pixel format not allowed when IEBitmap.Location=ieTBitmap");
        }
    }
    TIEBitmap g;
    g.SetLocation(ieTBitmap);
    ASSERT_TRUE(g.Allocate(2, 2, ie16g));
    EXPECT_EQ(g.PixelFormat(), ie8g);
    EXPECT_EQ(g.ActualLocation(), ieTBitmap);
    EXPECT_EQ(g.ScanLine(1) - g.ScanLine(0), g.RowLen());  // platform rows run top-down
    // Its alpha channel lives in memory.
    EXPECT_EQ(g.AlphaChannel()->ActualLocation(), ieMemory);
}

TEST(Bitmap, FileBackedConversionRoundTripKeepsPixels) {
    TIEBitmap b;
    b.SetMinFileSize(0);
    ASSERT_TRUE(b.Allocate(9, 7, ie24RGB));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            uint8_t v = ((x + y) % 2) ? 255 : 0;
            std::memset(b.ScanLine(y) + 3 * x, v, 3);
        }
    b.ConvertPixelFormat(ie1g);
    EXPECT_EQ(b.ActualLocation(), ieFile);
    b.ConvertPixelFormat(ie24RGB);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(pixel24(b, x, y).g, ((x + y) % 2) ? 255 : 0) << x << "," << y;
}

}  // namespace

namespace {

// Fills and frees blocks of `size` bytes, so that the next allocation of that size is likely to
// get one back with 0xAB in it.
void dirtyTheHeap(size_t size) {
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
        void* p = std::malloc(size);
        std::memset(p, 0xAB, size);
        blocks.push_back(p);
    }
    for (void* p : blocks) std::free(p);
}

// The bits of each row past the last pixel, and the bytes up to the row's end.
void expectZeroPadding(TIEBitmap& b, const std::string& what) {
    const int64_t usedBits = static_cast<int64_t>(b.Width()) * b.BitCount();
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.ScanLine(y);
        if (usedBits % 8) {
            EXPECT_EQ(row[usedBits / 8] & (0xFF >> (usedBits % 8)), 0) << what << " row " << y;
        }
        for (int64_t i = (usedBits + 7) / 8; i < b.RowLen(); ++i)
            ASSERT_EQ(row[i], 0) << what << " row " << y << " byte " << i;
    }
}

}  // namespace

TEST(Bitmap, RowPaddingIsZeroWhateverTheAllocatorLeft) {
    struct Case {
        TIEPixelFormat format;
        int width;
        TIELocation location;
    };
    const Case cases[] = {{ie24RGB, 5, ieMemory}, {ie24RGB, 7, ieTBitmap}, {ie1g, 13, ieMemory},
                          {ie1g, 3, ieTBitmap},   {ie8g, 6, ieMemory},     {ieRGB48, 3, ieMemory},
                          {ie24RGB, 5, ieFile}};
    for (const Case& c : cases) {
        const std::string what = std::string(IEPixelFormatName(c.format)) + " width " + std::to_string(c.width) +
                                 " location " + std::to_string(c.location);
        TIEBitmap b;
        b.SetLocation(c.location);
        if (c.location == ieFile) b.SetMinFileSize(0);
        dirtyTheHeap(static_cast<size_t>(IERowLen(c.width, IEBitsPerPixel(c.format)) * 9));
        ASSERT_TRUE(b.Allocate(c.width, 9, c.format)) << what;
        expectZeroPadding(b, what);
    }
    // A converted picture gets new rows: a 1-bit picture becoming 24-bit, as after a mosaic.
    TIEBitmap mono;
    mono.SetLocation(ieMemory);
    ASSERT_TRUE(mono.Allocate(5, 9, ie1g));
    mono.Fill(0);
    dirtyTheHeap(static_cast<size_t>(IERowLen(5, 24) * 9));
    mono.ConvertPixelFormat(ie24RGB);
    ASSERT_EQ(mono.PixelFormat(), ie24RGB);
    expectZeroPadding(mono, "converted");
}
