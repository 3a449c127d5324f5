// TIEBitmap: the raster that holds the picture, its undo snapshots and the alpha channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ie_object.h"

enum TIEPixelFormat : uint8_t {
    ieNoFormat = 0,
    ie1g = 1,      // 1 bit, MSB = leftmost, 1 white
    ie8p = 2,      // index into Palette
    ie8g = 3,      // grey 0..255
    ie16g = 4,     // 16-bit grey
    ie24RGB = 5,   // bytes blue, green, red
    ie32f = 6,     // float 0.0 .. 1.0
    ieCMYK = 7,    // cyan, magenta, yellow, black
    ieRGB48 = 8,   // three uint16 red, green, blue
    ieCIELab = 9,  // L, a, b
    ie32RGB = 10,  // blue, green, red, fourth byte
};
constexpr int IEPixelFormatCount = 11;

// Storage kind of a buffer's pixels.
enum TIELocation : uint8_t { ieMemory = 0, ieFile = 1, ieTBitmap = 2 };

// One bit per pixel-format ordinal; the empty set allows every format.
using TIEPixelFormatSet = uint16_t;
constexpr TIEPixelFormatSet IEFormatBit(TIEPixelFormat f) { return static_cast<TIEPixelFormatSet>(1u << f); }

// One pixel of an ie24RGB row, and a palette entry.
struct TRGB {
    uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

int IEBitsPerPixel(TIEPixelFormat f);
int IEChannelsPerPixel(TIEPixelFormat f);
const char* IEPixelFormatName(TIEPixelFormat f);
// Bytes per row for a width and bit count, padded to 4 bytes.
inline int64_t IERowLen(int width, int bitCount) {
    return ((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4;
}

class TIEBitmap : public TObject {
public:
    TIEBitmap();
    ~TIEBitmap() override;
    TIEBitmap(const TIEBitmap&) = delete;
    TIEBitmap& operator=(const TIEBitmap&) = delete;

    // Sets size and format and allocates by the storage rule; content undefined. Same size and
    // format on an allocated buffer keeps the pixels. False (and 0 x 0) on failure.
    bool Allocate(int width, int height, TIEPixelFormat format);
    // Frees pixels and alpha channel; the buffer becomes empty.
    void FreeImage();

    int Width() const { return width_; }
    int Height() const { return height_; }
    TIEPixelFormat PixelFormat() const { return format_; }
    int BitCount() const { return bitCount_; }
    int ChannelCount() const { return channels_; }
    int64_t RowLen() const { return rowLen_; }
    bool IsAllocated() const { return storage_ != Storage::None; }

    // Where the next allocation goes; the current one stays where it is until reallocated.
    TIELocation Location() const { return location_; }
    void SetLocation(TIELocation loc) { location_ = loc; }
    int64_t MinFileSize() const { return minFileSize_; }
    void SetMinFileSize(int64_t v) { minFileSize_ = v; }
    // Where the pixels live now (ieMemory, ieFile or ieTBitmap); meaningless when not allocated.
    TIELocation ActualLocation() const;

    // Address of row `row` (0 = top). File-backed rows are mapped: the address stays valid until
    // the buffer is reallocated, which more than meets the one-row-at-a-time contract.
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;

    // Becomes a copy of `source`: size, format, pixels, palette, alpha, display range, profile.
    // nullptr or this: no effect.
    void Assign(const TIEBitmap* source);
    // Takes over `source`'s pixels, size, format, alpha channel, palette, grey range and profile
    // without copying a byte; `source` is left empty. The pixels stay where they are (memory or
    // temporary file); this buffer's Location and MinFileSize, which rule its next allocation,
    // are kept. nullptr or this: no effect.
    void MoveFrom(TIEBitmap* source);
    // Exchanges pixels, palette, grey range, profile and alpha pixels with `other`, which must have
    // the same size, format and alpha layout; each buffer keeps its storage (a file-backed one
    // stays in its file), so nothing is allocated. False, and nothing changed, when they differ.
    bool SwapContent(TIEBitmap& other);

    bool EnsurePixelFormat(TIEPixelFormatSet allowed, bool mayConvert);
    void ConvertPixelFormat(TIEPixelFormat newFormat);

    TIEBitmap* AlphaChannel();
    bool HasAlphaChannel() const { return alpha_ != nullptr; }
    const TIEBitmap* AlphaChannelOrNull() const { return alpha_.get(); }
    void RemoveAlphaChannel(bool merge = false, TRGB background = TRGB{255, 255, 255});

    // Sets every pixel: ie1g 0/1, ie8g/ie8p the byte, ie16g the level, ie32f value/255,
    // ie24RGB/ie32RGB 0xRRGGBB, ieCMYK/ieCIELab/ieRGB48 every byte/word from the low bits.
    void Fill(uint32_t value);
    void FillColor(TRGB colour);
    // True after Fill(255) until the pixels are reallocated or NotifyChanged runs.
    bool Full() const { return full_; }

    void NotifyChanged();

    // Platform-bitmap refusal check (raises EIEException for formats it cannot hold).
    static TIEPixelFormat CheckPlatformFormat(TIEPixelFormat f);

    // Name the temporary file had (for diagnostics and tests); empty when not file-backed.
    const std::string& TempFileName() const { return tempName_; }
    int TempFileDescriptor() const { return fd_; }

    std::array<TRGB, 256> Palette{};
    int PaletteLength = 256;
    // Grey display range for ie8g/ie16g; used when GreyMin < GreyMax.
    double GreyMin = 0, GreyMax = 0;
    std::vector<uint8_t> ColorProfile;  // ICC data, if any
    bool Modified = false;
    TNotifyEvent OnChange;

private:
    enum class Storage : uint8_t { None, Memory, File, Platform };
    bool allocatePixels();  // obtainPixels, then the row padding zeroed
    bool obtainPixels();
    void releasePixels();
    bool tryFile(int64_t size);
    bool tryMemory(int64_t size);
    void mapFile() const;
    void convertTo24(TIEBitmap& target) const;  // target already allocated as ie24RGB
    void convertFrom24(TIEBitmap& target) const;  // this is ie24RGB; target allocated
    void convert24To1g(TIEBitmap& target) const;

    int width_ = 0, height_ = 0;
    TIEPixelFormat format_ = ieNoFormat;
    int bitCount_ = 0, channels_ = 0;
    int64_t rowLen_ = 0;
    TIELocation location_ = ieFile;
    int64_t minFileSize_;
    Storage storage_ = Storage::None;
    uint8_t* memory_ = nullptr;  // Memory: bottom-up block; Platform: top-down block
    int fd_ = -1;
    mutable uint8_t* map_ = nullptr;  // File: mapping created on first row access
    int64_t size_ = 0;
    std::string tempName_;
    std::unique_ptr<TIEBitmap> alpha_;
    bool isAlpha_ = false;
    bool full_ = false;
};
