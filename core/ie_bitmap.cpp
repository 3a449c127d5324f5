#include "core/ie_bitmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "core/temp_file.h"

namespace {

struct FormatInfo {
    int bits, channels;
    const char* name;
};
constexpr FormatInfo kFormats[IEPixelFormatCount] = {
    {0, 0, "ieNoFormat"}, {1, 1, "ie1g"},     {8, 1, "ie8p"},     {8, 1, "ie8g"},
    {16, 1, "ie16g"},     {24, 3, "ie24RGB"}, {32, 1, "ie32f"},   {32, 4, "ieCMYK"},
    {48, 3, "ieRGB48"},   {24, 3, "ieCIELab"}, {32, 4, "ie32RGB"},
};

// Conversion preference per source format, padded with ieNoFormat to seven entries.
constexpr TIEPixelFormat kPreference[IEPixelFormatCount][7] = {
    {},
    {ie8g, ie16g, ie32f, ie24RGB},
    {ie24RGB, ieCMYK, ieRGB48, ieCIELab},
    {ie16g, ie32f, ie24RGB, ieCMYK, ieRGB48},
    {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK},
    {ieCMYK, ieCIELab, ieRGB48, ie8p, ie16g, ie8g},
    {ie16g, ie8g, ie24RGB, ieRGB48, ieCIELab},
    {ie24RGB, ieRGB48, ieCIELab, ie8g},
    {ie24RGB, ieCMYK, ieCIELab, ie16g},
    {ie24RGB, ieCMYK, ieRGB48, ie8g},
    {ie24RGB, ieCMYK, ieRGB48, ie8g},
};

// The image core's grey weights, percent for red, green and blue.
constexpr int kGreyR = 21, kGreyG = 71, kGreyB = 8;

inline uint8_t clampByte(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v);
}

// CIE L*a*b* (D65) to sRGB. L byte holds L * 255 / 100; a and b are signed bytes.
TRGB labToRgb(uint8_t lb, uint8_t ab, uint8_t bb) {
    double L = lb * 100.0 / 255.0, a = static_cast<int8_t>(ab), b = static_cast<int8_t>(bb);
    double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    auto finv = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
    double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    double bl = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    auto gamma = [](double c) {
        c = std::clamp(c, 0.0, 1.0);
        return 255.0 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055) + 0.5;
    };
    return CreateRGB(clampByte(gamma(r)), clampByte(gamma(g)), clampByte(gamma(bl)));
}

void rgbToLab(TRGB c, uint8_t* out) {
    auto lin = [](int v) {
        double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    double r = lin(c.r), g = lin(c.g), b = lin(c.b);
    double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    double L = 116 * f(Y) - 16, A = 500 * (f(X) - f(Y)), B = 200 * (f(Y) - f(Z));
    out[0] = clampByte(L * 255.0 / 100.0 + 0.5);
    out[1] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::lround(A), -128L, 127L)));
    out[2] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::lround(B), -128L, 127L)));
}

inline int greyOf(TRGB c) { return (c.r * kGreyR + c.g * kGreyG + c.b * kGreyB) / 100; }

}  // namespace

int IEBitsPerPixel(TIEPixelFormat f) { return f < IEPixelFormatCount ? kFormats[f].bits : 0; }
int IEChannelsPerPixel(TIEPixelFormat f) { return f < IEPixelFormatCount ? kFormats[f].channels : 0; }
const char* IEPixelFormatName(TIEPixelFormat f) { return f < IEPixelFormatCount ? kFormats[f].name : "?"; }

TIEBitmap::TIEBitmap() : minFileSize_(IEDefaultMinFileSize()) {}

TIEBitmap::~TIEBitmap() { releasePixels(); }

TIELocation TIEBitmap::ActualLocation() const {
    switch (storage_) {
        case Storage::File: return ieFile;
        case Storage::Platform: return ieTBitmap;
        default: return ieMemory;
    }
}

TIEPixelFormat TIEBitmap::CheckPlatformFormat(TIEPixelFormat f) {
    switch (f) {
        case ie32f:
        case ieCMYK:
        case ieRGB48:
        case ieCIELab:
            throw EIEException(std::string(IEPixelFormatName(f)) +
                               " pixel format not allowed when IEBitmap.Location=ieTBitmap");
        case ie16g: return ie8g;
        default: return f;
    }
}

void TIEBitmap::releasePixels() {
    if (map_) {
        ::munmap(map_, static_cast<size_t>(size_));
        map_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    std::free(memory_);
    memory_ = nullptr;
    storage_ = Storage::None;
    size_ = 0;
    tempName_.clear();
    full_ = false;
}

bool TIEBitmap::tryFile(int64_t size) {
    std::string name;
    int fd = IECreateTempFile("IMG", &name);
    if (fd < 0) return false;
    // Reserve the blocks now: a full disk then fails here instead of faulting on a later write.
    int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc == EOPNOTSUPP || rc == EINVAL) rc = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    tempName_ = name;
    storage_ = Storage::File;
    size_ = size;
    return true;
}

namespace {
// Transparent huge pages for picture buffers: none by default. Measured with
// bench/big_pictures.sh (whole-picture mosaic PPM -> PPM, huge pages against none in turns, 7 or
// 9 runs each, ratio of the medians / of the 90th percentiles, four runs on the machine shared
// with other builds, load 13-56):
//             all 15 cores                 2 cores
//    24 MP    0.72 / 0.73, 0.85 / 0.83     0.75 / 0.48, 0.83 / 1.40
//   100 MP    0.91 / 1.41, 0.88 / 1.21     0.91 / 1.27, 0.96 / 1.24
//   400 MP    0.97 / 1.20, 1.30 / 1.74     1.15 / 1.23, 0.90 / 1.16
// Fewer page faults make the typical run faster, but the slowest runs wait in the kernel until
// free huge pages are made (compaction), at every size from 100 MP and at times at 24 MP: not
// faster everywhere in median and slowest runs, so not used.
// IEGlobalSettings().HugePages asks for them from 4 MiB on; TESSARO_HUGE_PAGES=1 or =0 decides
// whatever the setting says (the benchmark measures one against the other with one program).
bool hugePagesFor(int64_t size) {
    static const int forced = [] {
        const char* v = std::getenv("TESSARO_HUGE_PAGES");
        return v && (*v == '0' || *v == '1') && v[1] == 0 ? *v - '0' : -1;
    }();
    if (size < (int64_t{4} << 20)) return false;
    return forced >= 0 ? forced == 1 : IEGlobalSettings().HugePages;
}
}  // namespace

bool TIEBitmap::tryMemory(int64_t size) {
    if (static_cast<uint64_t>(size) > SIZE_MAX / 2) return false;
    constexpr size_t huge = size_t{2} << 20;
    void* p = nullptr;
    if (hugePagesFor(size)) {
        // Aligned to a huge page and a whole number of them, so that every part can be one.
        const size_t rounded = (static_cast<size_t>(size) + huge - 1) / huge * huge;
        p = std::aligned_alloc(huge, rounded);
        if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    }
    if (!p) p = std::malloc(static_cast<size_t>(size));
    if (!p) return false;
    memory_ = static_cast<uint8_t*>(p);
    storage_ = Storage::Memory;
    size_ = size;
    return true;
}

bool TIEBitmap::obtainPixels() {
    if (width_ < 1 || height_ < 1 || format_ == ieNoFormat) return false;
    const int64_t size = rowLen_ * height_;
    if (location_ == ieTBitmap) {
        if (static_cast<uint64_t>(size) > SIZE_MAX / 2) return false;
        void* p = std::malloc(static_cast<size_t>(size));
        if (!p) return false;
        memory_ = static_cast<uint8_t*>(p);
        storage_ = Storage::Platform;
        size_ = size;
        return true;
    }
    TIELocation loc = location_;
    if (loc == ieFile && size <= minFileSize_) loc = ieMemory;
    if (loc == ieMemory && size > minFileSize_) loc = ieFile;
    if (loc == ieFile && tryFile(size)) return true;
    if (tryMemory(size)) return true;
    // Memory not obtainable: a temporary file when allowed (and not already tried).
    if (loc == ieMemory && IEGlobalSettings().FallbackToFile && tryFile(size)) return true;
    return false;
}

bool TIEBitmap::allocatePixels() {
    if (!obtainPixels()) return false;
    // Row padding (and the unused bits of a last partial byte) never holds a pixel, so nothing
    // writes it: zeroed once here, a buffer's bytes never depend on what the allocator left there,
    // and no writer that copies whole rows can pass on old heap bytes. A temporary file starts
    // out zeroed already.
    if (storage_ == Storage::Memory || storage_ == Storage::Platform) {
        const int64_t used = static_cast<int64_t>(width_) * bitCount_ / 8;
        if (used < rowLen_)
            for (int64_t r = 0; r < height_; ++r) std::memset(memory_ + r * rowLen_ + used, 0, rowLen_ - used);
    }
    return true;
}

bool TIEBitmap::Allocate(int width, int height, TIEPixelFormat format) {
    if (location_ == ieTBitmap) format = CheckPlatformFormat(format);
    const bool same = storage_ != Storage::None && width == width_ && height == height_ && format == format_;
    if (!same) {
        releasePixels();
        width_ = width;
        height_ = height;
        format_ = format;
        bitCount_ = IEBitsPerPixel(format);
        channels_ = IEChannelsPerPixel(format);
        rowLen_ = IERowLen(width, bitCount_);
        if (!allocatePixels()) {
            width_ = height_ = 0;
            rowLen_ = 0;
            NotifyChanged();
            return false;
        }
    }
    if (alpha_ && (alpha_->Width() != width_ || alpha_->Height() != height_)) alpha_.reset();
    full_ = false;
    NotifyChanged();
    return true;
}

void TIEBitmap::FreeImage() {
    releasePixels();
    alpha_.reset();
    width_ = height_ = 0;
    format_ = ieNoFormat;
    bitCount_ = channels_ = 0;
    rowLen_ = 0;
}

void TIEBitmap::mapFile() const {
    if (map_ || fd_ < 0) return;
    void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) throw EIEException("Unable to map temporary image file");
    map_ = static_cast<uint8_t*>(p);
}

uint8_t* TIEBitmap::ScanLine(int row) {
    return const_cast<uint8_t*>(static_cast<const TIEBitmap*>(this)->ScanLine(row));
}

const uint8_t* TIEBitmap::ScanLine(int row) const {
    switch (storage_) {
        case Storage::Memory: return memory_ + static_cast<int64_t>(height_ - 1 - row) * rowLen_;
        case Storage::Platform: return memory_ + static_cast<int64_t>(row) * rowLen_;
        case Storage::File:
            mapFile();
            return map_ + static_cast<int64_t>(row) * rowLen_;
        default: return nullptr;
    }
}

namespace {
// Moves `total` bytes between the file at `offset` and the memory the iovecs describe, in as many
// preadv/pwritev calls as the kernel needs (each may stop short); the iovecs are used up.
bool transferAll(int fd, std::vector<iovec>& iov, int64_t offset, int64_t total, bool write) {
    int64_t done = 0;
    size_t idx = 0;
    while (done < total) {
        const int count = static_cast<int>(iov.size() - idx);
        ssize_t n = write ? ::pwritev(fd, iov.data() + idx, count, offset + done)
                          : ::preadv(fd, iov.data() + idx, count, offset + done);
        if (n <= 0) return false;
        done += n;
        while (n > 0 && idx < iov.size()) {
            if (static_cast<size_t>(n) >= iov[idx].iov_len) {
                n -= static_cast<ssize_t>(iov[idx].iov_len);
                ++idx;
            } else {
                iov[idx].iov_base = static_cast<uint8_t*>(iov[idx].iov_base) + n;
                iov[idx].iov_len -= static_cast<size_t>(n);
                n = 0;
            }
        }
    }
    return true;
}

// Copies rows between a file (row r at r * fileRowLen) and a buffer in batches of 512 rows, without
// mapping the file. Rows of different lengths go one by one.
bool fileRows(int fd, const TIEBitmap& mem, int64_t fileRowLen, int64_t bytes, int first, int rows, bool write) {
    std::vector<iovec> iov;
    iov.reserve(static_cast<size_t>(std::min(rows, 512)));
    for (int r0 = 0; r0 < rows; r0 += 512) {
        const int n = std::min(512, rows - r0);
        const int64_t offset = (static_cast<int64_t>(first) + r0) * fileRowLen;
        if (bytes != fileRowLen) {
            for (int r = 0; r < n; ++r) {
                uint8_t* row = const_cast<uint8_t*>(mem.ScanLine(first + r0 + r));
                const ssize_t k = write ? ::pwrite(fd, row, bytes, offset + r * fileRowLen)
                                        : ::pread(fd, row, bytes, offset + r * fileRowLen);
                if (k != bytes) return false;
            }
            continue;
        }
        iov.clear();
        for (int r = 0; r < n; ++r)
            iov.push_back({const_cast<uint8_t*>(mem.ScanLine(first + r0 + r)), static_cast<size_t>(bytes)});
        if (!transferAll(fd, iov, offset, n * bytes, write)) return false;
    }
    return true;
}

bool fileWriteRows(int fd, const TIEBitmap& src, int64_t dstRowLen, int64_t bytes, int height) {
    return fileRows(fd, src, dstRowLen, bytes, 0, height, true);
}

// Writes rows first..first+rows-1 of `src` to the file at first * rowLen.
bool fileWriteRowRange(int fd, const TIEBitmap& src, int first, int rows, int64_t rowLen) {
    return fileRows(fd, src, rowLen, rowLen, first, rows, true);
}

// Reads rows 0..height-1 of a file (row r at r * srcRowLen) into a buffer.
bool fileReadRows(int fd, TIEBitmap& dst, int64_t srcRowLen, int64_t bytes, int height) {
    return fileRows(fd, dst, srcRowLen, bytes, 0, height, false);
}
}  // namespace

void TIEBitmap::Assign(const TIEBitmap* source) {
    if (!source || source == this) return;
    const int64_t oldMin = minFileSize_;
    const TIELocation oldLoc = location_;
    const bool ok = Allocate(source->width_, source->height_, source->format_);
    location_ = oldLoc;
    minFileSize_ = oldMin;
    if (ok) {
        const int64_t bytes = std::min(rowLen_, source->rowLen_);
        bool copied = false;
        if (storage_ == Storage::File && source->storage_ == Storage::File && rowLen_ == source->rowLen_) {
            // Both file-backed: copy the file contents in one piece, inside the kernel.
            if (map_) ::msync(map_, size_, MS_SYNC);
            if (source->map_) ::msync(source->map_, source->size_, MS_SYNC);
            loff_t in = 0, out = 0;
            int64_t left = size_;
            copied = true;
            while (left > 0) {
                ssize_t n = ::copy_file_range(source->fd_, &in, fd_, &out, static_cast<size_t>(left), 0);
                if (n <= 0) {
                    copied = false;
                    break;
                }
                left -= n;
            }
        }
        if (!copied && storage_ == Storage::File && !map_) {
            copied = fileWriteRows(fd_, *source, rowLen_, bytes, height_);
        }
        if (!copied && source->storage_ == Storage::File && !source->map_ && storage_ != Storage::File) {
            // Read the file with system calls: no mapping of the source stays behind.
            copied = fileReadRows(source->fd_, *this, source->rowLen_, bytes, height_);
        }
        if (!copied) {
            for (int r = 0; r < height_; ++r) std::memcpy(ScanLine(r), source->ScanLine(r), bytes);
        }
    }
    if (source->alpha_) {
        if (!alpha_) {
            alpha_ = std::make_unique<TIEBitmap>();
            alpha_->isAlpha_ = true;
        }
        alpha_->location_ = storage_ == Storage::Platform ? ieMemory : location_;
        alpha_->minFileSize_ = minFileSize_;
        alpha_->Assign(source->alpha_.get());
    } else {
        alpha_.reset();
    }
    Palette = source->Palette;
    PaletteLength = source->PaletteLength;
    GreyMin = source->GreyMin;
    GreyMax = source->GreyMax;
    ColorProfile = source->ColorProfile;
    full_ = source->full_;
    NotifyChanged();
}

void TIEBitmap::MoveFrom(TIEBitmap* source) {
    if (!source || source == this) return;
    releasePixels();
    TIEBitmap& s = *source;
    width_ = std::exchange(s.width_, 0);
    height_ = std::exchange(s.height_, 0);
    format_ = std::exchange(s.format_, ieNoFormat);
    bitCount_ = std::exchange(s.bitCount_, 0);
    channels_ = std::exchange(s.channels_, 0);
    rowLen_ = std::exchange(s.rowLen_, 0);
    storage_ = std::exchange(s.storage_, Storage::None);
    memory_ = std::exchange(s.memory_, nullptr);
    fd_ = std::exchange(s.fd_, -1);
    map_ = std::exchange(s.map_, nullptr);
    size_ = std::exchange(s.size_, 0);
    tempName_ = std::exchange(s.tempName_, std::string());
    full_ = std::exchange(s.full_, false);
    alpha_ = std::move(s.alpha_);
    if (alpha_ && isAlpha_) alpha_.reset();  // an alpha channel never has one of its own
    Palette = s.Palette;
    PaletteLength = s.PaletteLength;
    GreyMin = s.GreyMin;
    GreyMax = s.GreyMax;
    ColorProfile = std::move(s.ColorProfile);
    s.ColorProfile.clear();
    NotifyChanged();
    s.NotifyChanged();
}

bool TIEBitmap::SwapContent(TIEBitmap& o) {
    if (&o == this || !IsAllocated() || !o.IsAllocated() || width_ != o.width_ || height_ != o.height_ ||
        format_ != o.format_ || rowLen_ != o.rowLen_)
        return false;
    if ((alpha_ != nullptr) != (o.alpha_ != nullptr)) return false;
    if (alpha_ && (!alpha_->IsAllocated() || !o.alpha_->IsAllocated() || alpha_->width_ != o.alpha_->width_ ||
                   alpha_->height_ != o.alpha_->height_ || alpha_->format_ != o.alpha_->format_))
        return false;
    if (storage_ == o.storage_ && storage_ != Storage::Platform) {
        // Same kind of storage: exchange the blocks or files themselves.
        std::swap(memory_, o.memory_);
        std::swap(fd_, o.fd_);
        std::swap(map_, o.map_);
        std::swap(size_, o.size_);
        std::swap(tempName_, o.tempName_);
    } else {
        TIEBitmap* file = storage_ == Storage::File ? this : o.storage_ == Storage::File ? &o : nullptr;
        TIEBitmap* other = file == this ? &o : this;
        if (file && !file->map_) {
            // Through a small buffer, band by band: read the file's rows, write the other rows
            // over them (the file's blocks exist, so nothing is allocated), then copy the band.
            const int bandRows = static_cast<int>(std::max<int64_t>(1, (int64_t{1} << 20) / rowLen_));
            std::vector<uint8_t> band(static_cast<size_t>(bandRows * rowLen_));
            for (int y = 0; y < height_; y += bandRows) {
                const int rows = std::min(bandRows, height_ - y);
                const int64_t bytes = rows * rowLen_, offset = static_cast<int64_t>(y) * rowLen_;
                for (int64_t done = 0; done < bytes;) {
                    const ssize_t n = ::pread(file->fd_, band.data() + done, bytes - done, offset + done);
                    if (n <= 0) throw EIEException("Unable to read temporary image file");
                    done += n;
                }
                if (!fileWriteRowRange(file->fd_, *other, y, rows, rowLen_))
                    throw EIEException("Unable to write temporary image file");
                for (int r = 0; r < rows; ++r)
                    std::memcpy(other->ScanLine(y + r), band.data() + r * rowLen_, static_cast<size_t>(rowLen_));
            }
        } else {
            std::vector<uint8_t> tmp(static_cast<size_t>(rowLen_));
            for (int y = 0; y < height_; ++y) {
                uint8_t* a = ScanLine(y);
                uint8_t* b = o.ScanLine(y);
                std::memcpy(tmp.data(), a, tmp.size());
                std::memcpy(a, b, tmp.size());
                std::memcpy(b, tmp.data(), tmp.size());
            }
        }
    }
    if (alpha_) alpha_->SwapContent(*o.alpha_);
    std::swap(Palette, o.Palette);
    std::swap(PaletteLength, o.PaletteLength);
    std::swap(GreyMin, o.GreyMin);
    std::swap(GreyMax, o.GreyMax);
    std::swap(ColorProfile, o.ColorProfile);
    std::swap(full_, o.full_);
    NotifyChanged();
    o.NotifyChanged();
    return true;
}

TIEBitmap* TIEBitmap::AlphaChannel() {
    if (isAlpha_) return nullptr;  // an alpha channel never has one of its own
    if (!alpha_) {
        alpha_ = std::make_unique<TIEBitmap>();
        alpha_->isAlpha_ = true;
        alpha_->location_ = storage_ == Storage::Platform ? ieMemory : location_;
        alpha_->minFileSize_ = minFileSize_;
        if (alpha_->Allocate(std::max(width_, 1), std::max(height_, 1), ie8g)) alpha_->Fill(255);
    }
    return alpha_.get();
}

void TIEBitmap::RemoveAlphaChannel(bool merge, TRGB bg) {
    if (!alpha_) return;
    if (merge && (format_ == ie24RGB || format_ == ie32RGB) && alpha_->Width() == width_ &&
        alpha_->Height() == height_) {
        const int step = format_ == ie24RGB ? 3 : 4;
        const uint8_t bgc[3] = {bg.b, bg.g, bg.r};
        for (int y = 0; y < height_; ++y) {
            uint8_t* p = ScanLine(y);
            const uint8_t* a = alpha_->ScanLine(y);
            for (int x = 0; x < width_; ++x, p += step) {
                const int al = a[x];
                if (al == 255) continue;
                for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * al + bgc[c] * (255 - al) + 127) / 255);
            }
        }
    }
    alpha_.reset();
}

void TIEBitmap::Fill(uint32_t value) {
    if (!IsAllocated()) return;
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = ScanLine(y);
        switch (format_) {
            case ie1g: std::memset(row, (value & 1) ? 0xFF : 0x00, rowLen_); break;
            case ie8p:
            case ie8g: std::memset(row, static_cast<int>(value & 0xFF), rowLen_); break;
            case ie16g: {
                auto* p = reinterpret_cast<uint16_t*>(row);
                std::fill(p, p + width_, static_cast<uint16_t>(value));
                break;
            }
            case ie32f: {
                auto* p = reinterpret_cast<float*>(row);
                std::fill(p, p + width_, static_cast<float>(value) / 255.0f);
                break;
            }
            case ie24RGB:
            case ie32RGB: {
                const int step = format_ == ie24RGB ? 3 : 4;
                for (int x = 0; x < width_; ++x) {
                    row[x * step] = value & 0xFF;
                    row[x * step + 1] = (value >> 8) & 0xFF;
                    row[x * step + 2] = (value >> 16) & 0xFF;
                    if (step == 4) row[x * step + 3] = (value >> 24) & 0xFF;
                }
                break;
            }
            case ieRGB48: {
                auto* p = reinterpret_cast<uint16_t*>(row);
                std::fill(p, p + 3 * width_, static_cast<uint16_t>(value));
                break;
            }
            default: std::memset(row, static_cast<int>(value & 0xFF), rowLen_); break;
        }
    }
    full_ = value == 255;
}

void TIEBitmap::FillColor(TRGB c) { Fill(static_cast<uint32_t>(c.b) | (c.g << 8) | (c.r << 16)); }

void TIEBitmap::NotifyChanged() {
    Modified = true;
    if (OnChange) OnChange(this);
}

bool TIEBitmap::EnsurePixelFormat(TIEPixelFormatSet allowed, bool mayConvert) {
    const bool isAllowed = allowed == 0 || (allowed & IEFormatBit(format_)) != 0;
    if (isAllowed || !mayConvert) return isAllowed;
    for (TIEPixelFormat f : kPreference[format_]) {
        if (f != ieNoFormat && (allowed & IEFormatBit(f))) {
            ConvertPixelFormat(f);
            return true;
        }
    }
    for (int f = IEPixelFormatCount - 1; f >= 0; --f) {
        if (allowed & (1u << f)) {
            ConvertPixelFormat(static_cast<TIEPixelFormat>(f));
            return true;
        }
    }
    return false;
}

void TIEBitmap::convertTo24(TIEBitmap& t) const {
    const bool range = GreyMin < GreyMax;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = ScanLine(y);
        uint8_t* d = t.ScanLine(y);
        auto put = [&](int x, uint8_t r, uint8_t g, uint8_t b) {
            d[3 * x] = b;
            d[3 * x + 1] = g;
            d[3 * x + 2] = r;
        };
        auto grey = [&](double level) -> uint8_t {
            if (!range) return static_cast<uint8_t>(level);
            level = std::clamp(level, GreyMin, GreyMax);
            return clampByte((level - GreyMin) / (GreyMax - GreyMin) * 255.0);
        };
        for (int x = 0; x < width_; ++x) {
            switch (format_) {
                case ie1g: {
                    const uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                    put(x, v, v, v);
                    break;
                }
                case ie8p: {
                    const TRGB c = Palette[s[x]];
                    put(x, c.r, c.g, c.b);
                    break;
                }
                case ie8g: {
                    const uint8_t v = grey(s[x]);
                    put(x, v, v, v);
                    break;
                }
                case ie16g: {
                    const uint16_t l = reinterpret_cast<const uint16_t*>(s)[x];
                    const uint8_t v = range ? grey(l) : static_cast<uint8_t>(l >> 8);
                    put(x, v, v, v);
                    break;
                }
                case ie32f: {
                    const uint8_t v = clampByte(reinterpret_cast<const float*>(s)[x] * 255.0);
                    put(x, v, v, v);
                    break;
                }
                case ieRGB48: {
                    const uint16_t* p = reinterpret_cast<const uint16_t*>(s) + 3 * x;
                    put(x, p[0] >> 8, p[1] >> 8, p[2] >> 8);
                    break;
                }
                case ie32RGB: put(x, s[4 * x + 2], s[4 * x + 1], s[4 * x]); break;
                case ieCMYK: {
                    const uint8_t* p = s + 4 * x;
                    const int k = 255 - p[3];
                    put(x, static_cast<uint8_t>((255 - p[0]) * k / 255), static_cast<uint8_t>((255 - p[1]) * k / 255),
                        static_cast<uint8_t>((255 - p[2]) * k / 255));
                    break;
                }
                case ieCIELab: {
                    const TRGB c = labToRgb(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
                    put(x, c.r, c.g, c.b);
                    break;
                }
                case ie24RGB: std::memcpy(d + 3 * x, s + 3 * x, 3); break;
                default: break;
            }
        }
    }
}

void TIEBitmap::convert24To1g(TIEBitmap& t) const {
    // Threshold at the grey level of the picture's mean colour; no dithering.
    int64_t totR = 0, totG = 0, totB = 0;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = ScanLine(y);
        int64_t r = 0, g = 0, b = 0;
        for (int x = 0; x < width_; ++x) {
            b += s[3 * x];
            g += s[3 * x + 1];
            r += s[3 * x + 2];
        }
        totR += r / width_;
        totG += g / width_;
        totB += b / width_;
    }
    const int64_t mr = totR / height_, mg = totG / height_, mb = totB / height_;
    // At least 1: the mean of a picture (nearly) all black is level 0, and "g >= 0" would turn
    // every black pixel white.
    const int64_t threshold = std::max<int64_t>((mr * kGreyR + mg * kGreyG + mb * kGreyB) / 100, 1);
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = ScanLine(y);
        uint8_t* d = t.ScanLine(y);
        std::memset(d, 0, t.RowLen());
        for (int x = 0; x < width_; ++x) {
            const int g = (s[3 * x + 2] * kGreyR + s[3 * x + 1] * kGreyG + s[3 * x] * kGreyB) / 100;
            if (g >= threshold) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
}

void TIEBitmap::convertFrom24(TIEBitmap& t) const {
    const TIEPixelFormat f = t.PixelFormat();
    if (f == ie1g) {
        convert24To1g(t);
        return;
    }
    if (f == ie8p) {
        // Exact palette when the picture has at most 256 colours, else a 6x6x6 colour cube.
        std::map<uint32_t, uint8_t> colours;
        bool exact = true;
        for (int y = 0; y < height_ && exact; ++y) {
            const uint8_t* s = ScanLine(y);
            for (int x = 0; x < width_; ++x) {
                uint32_t key = s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16);
                if (colours.count(key)) continue;
                if (colours.size() == 256) {
                    exact = false;
                    break;
                }
                const uint8_t idx = static_cast<uint8_t>(colours.size());
                colours[key] = idx;
                t.Palette[idx] = TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]};
            }
        }
        if (exact) {
            t.PaletteLength = static_cast<int>(colours.size());
        } else {
            for (int i = 0; i < 216; ++i)
                t.Palette[i] = CreateRGB(static_cast<uint8_t>(i / 36 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
                                         static_cast<uint8_t>(i % 6 * 51));
            t.PaletteLength = 216;
        }
        for (int y = 0; y < height_; ++y) {
            const uint8_t* s = ScanLine(y);
            uint8_t* d = t.ScanLine(y);
            for (int x = 0; x < width_; ++x) {
                if (exact) {
                    d[x] = colours[s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16)];
                } else {
                    auto q = [](int v) { return (v + 25) / 51; };
                    d[x] = static_cast<uint8_t>(q(s[3 * x + 2]) * 36 + q(s[3 * x + 1]) * 6 + q(s[3 * x]));
                }
            }
        }
        return;
    }
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = ScanLine(y);
        uint8_t* d = t.ScanLine(y);
        for (int x = 0; x < width_; ++x) {
            const TRGB c{s[3 * x], s[3 * x + 1], s[3 * x + 2]};
            switch (f) {
                case ie8g: d[x] = static_cast<uint8_t>(greyOf(c)); break;
                case ie16g: reinterpret_cast<uint16_t*>(d)[x] = static_cast<uint16_t>(greyOf(c) * 257); break;
                case ie32f: reinterpret_cast<float*>(d)[x] = greyOf(c) / 255.0f; break;
                case ieRGB48: {
                    uint16_t* p = reinterpret_cast<uint16_t*>(d) + 3 * x;
                    p[0] = c.r * 257;
                    p[1] = c.g * 257;
                    p[2] = c.b * 257;
                    break;
                }
                case ie32RGB:
                    d[4 * x] = c.b;
                    d[4 * x + 1] = c.g;
                    d[4 * x + 2] = c.r;
                    d[4 * x + 3] = 255;
                    break;
                case ieCMYK: {
                    const int k = 255 - std::max({c.r, c.g, c.b});
                    uint8_t* p = d + 4 * x;
                    if (k == 255) {
                        p[0] = p[1] = p[2] = 0;
                    } else {
                        p[0] = static_cast<uint8_t>((255 - c.r - k) * 255 / (255 - k));
                        p[1] = static_cast<uint8_t>((255 - c.g - k) * 255 / (255 - k));
                        p[2] = static_cast<uint8_t>((255 - c.b - k) * 255 / (255 - k));
                    }
                    p[3] = static_cast<uint8_t>(k);
                    break;
                }
                case ieCIELab: rgbToLab(c, d + 3 * x); break;
                default: break;
            }
        }
    }
}

void TIEBitmap::ConvertPixelFormat(TIEPixelFormat newFormat) {
    if (newFormat == format_ || !IsAllocated() || newFormat == ieNoFormat) return;
    const bool wasPlatform = storage_ == Storage::Platform;
    if (wasPlatform) newFormat = CheckPlatformFormat(newFormat);
    if (newFormat == format_) return;
    // Move the old pixels aside, then fill the reallocated buffer from them.
    auto old = std::make_unique<TIEBitmap>();
    old->width_ = width_;
    old->height_ = height_;
    old->format_ = format_;
    old->bitCount_ = bitCount_;
    old->channels_ = channels_;
    old->rowLen_ = rowLen_;
    old->storage_ = storage_;
    old->memory_ = memory_;
    old->fd_ = fd_;
    old->map_ = map_;
    old->size_ = size_;
    old->Palette = Palette;
    old->PaletteLength = PaletteLength;
    old->GreyMin = GreyMin;
    old->GreyMax = GreyMax;
    memory_ = nullptr;
    fd_ = -1;
    map_ = nullptr;
    storage_ = Storage::None;
    std::unique_ptr<TIEBitmap> alpha = std::move(alpha_);

    const TIELocation keepLoc = location_;
    if (wasPlatform) location_ = ieTBitmap;
    const int w = width_, h = height_;
    if (!Allocate(w, h, newFormat)) {
        // Could not allocate the new format: keep the old pixels.
        width_ = old->width_;
        height_ = old->height_;
        format_ = old->format_;
        bitCount_ = old->bitCount_;
        channels_ = old->channels_;
        rowLen_ = old->rowLen_;
        storage_ = old->storage_;
        memory_ = old->memory_;
        fd_ = old->fd_;
        map_ = old->map_;
        size_ = old->size_;
        old->storage_ = Storage::None;
        old->memory_ = nullptr;
        old->fd_ = -1;
        old->map_ = nullptr;
        alpha_ = std::move(alpha);
        location_ = keepLoc;
        throw EIEException("Not enough memory to convert the pixel format");
    }
    location_ = keepLoc;
    if (newFormat == ie24RGB) {
        old->convertTo24(*this);
        if (old->format_ == ie8g || old->format_ == ie16g) GreyMin = GreyMax = 0;
    } else if (old->format_ == ie24RGB) {
        old->convertFrom24(*this);
    } else {
        TIEBitmap mid;
        mid.SetLocation(ieMemory);
        mid.SetMinFileSize(minFileSize_);
        if (!mid.Allocate(w, h, ie24RGB)) throw EIEException("Not enough memory to convert the pixel format");
        old->convertTo24(mid);
        mid.convertFrom24(*this);
        GreyMin = GreyMax = 0;
    }
    alpha_ = std::move(alpha);
    NotifyChanged();
}
