#include "io/dialogs/image_preview.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/ie_bitmap.h"
#include "core/orientation.h"
#include "core/view_base.h"
#include "io/codecs/jpeg_reduced.h"
#include "io/codecs/main_metadata.h"
#include "io/dialogs/image_filters.h"
#include "io/file_formats.h"
#include "io/ie_io.h"

namespace {

uint32_t rd16(const uint8_t* p, bool le) {
    return le ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
}
uint32_t rd32(const uint8_t* p, bool le) {
    return le ? p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)
              : (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Offset and length of the thumbnail in the TIFF structure of an EXIF block (IFD1 tags 0x0201 and
// 0x0202), relative to the structure's start.
bool exifThumbnailRange(const uint8_t* t, size_t n, size_t& off, size_t& len) {
    if (n < 8) return false;
    bool le;
    if (t[0] == 'I' && t[1] == 'I')
        le = true;
    else if (t[0] == 'M' && t[1] == 'M')
        le = false;
    else
        return false;
    if (rd16(t + 2, le) != 42) return false;
    size_t ifd0 = rd32(t + 4, le);
    if (ifd0 + 2 > n) return false;
    size_t count0 = rd16(t + ifd0, le);
    size_t next = ifd0 + 2 + count0 * 12;
    if (next + 4 > n) return false;
    size_t ifd1 = rd32(t + next, le);
    if (ifd1 == 0 || ifd1 == ifd0 || ifd1 + 2 > n) return false;
    size_t count1 = rd16(t + ifd1, le);
    size_t o = 0, l = 0;
    bool haveO = false, haveL = false;
    for (size_t i = 0; i < count1; ++i) {
        size_t e = ifd1 + 2 + i * 12;
        if (e + 12 > n) break;
        uint32_t tag = rd16(t + e, le), type = rd16(t + e + 2, le);
        uint32_t v = type == 3 ? rd16(t + e + 8, le) : rd32(t + e + 8, le);
        if (tag == 0x0201) o = v, haveO = true;
        if (tag == 0x0202) l = v, haveL = true;
    }
    if (!haveO || !haveL || l < 4 || o > n || l > n - o) return false;
    off = o;
    len = l;
    return true;
}

// True when a thumbnail of tw x th can be a picture of w x h: the sides' ratios differ by less
// than a half (thumbnails are often padded to 4:3, but never turned by a quarter).
bool shapesAgree(int tw, int th, int w, int h) {
    if (tw <= 0 || th <= 0 || w <= 0 || h <= 0) return false;
    const double a = double(tw) / th, b = double(w) / h;
    return std::max(a / b, b / a) < 1.5;
}

QString formatName(int fileType) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(fileType);
    return info ? QString::fromStdString(info->FullName) : QString();
}

// The format's name, and the file's own description after it (cut to 80 characters).
QString describe(int fileType, const std::string& own) {
    QString d = formatName(fileType);
    if (!own.empty()) {
        QString text = QString::fromStdString(own).simplified();
        if (text.size() > 80) text = text.left(80) + "…";
        d += (d.isEmpty() ? "" : " — ") + text;
    }
    return d;
}

// A regular file mapped read-only for the time of one preview (empty when it cannot be).
class MappedFile {
public:
    explicit MappedFile(const std::string& fileName) {
        // Non-blocking: the name may have become a named pipe since it was listed.
        const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const uint8_t*>(p);
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// A file named as a JPEG file, decoded straight at the size the preview needs (the I/O object
// would decode the same pixels, with more around them). False when the file is not one the
// reduced decoder reads: the I/O object then reads it.
bool previewJpeg(const MappedFile& file, int maxSide, TIEPreviewInfo& info, QImage& image) {
    if (!file.data()) return false;
    TIEBitmap bmp;
    TIEJpegReducedInfo j;
    if (!IEReadJpegReduced(file.data(), file.size(), maxSide, bmp, j)) return false;
    if (j.Orientation != 1 && !IEOrientBitmap(bmp, j.Orientation)) return false;
    int w = j.Width, h = j.Height;
    if (IEOrientationSwapsSides(j.Orientation)) std::swap(w, h);
    image = IEBitmapToQImage(bmp, maxSide);
    info.Valid = true;
    info.FileType = ioJPEG;
    info.Description = describe(ioJPEG, j.Comment);
    info.Frames = 1;
    info.Width = w;
    info.Height = h;
    info.MemorySize = IEPreviewMemorySize(w, h, false);
    info.Reduced = image.width() < w || image.height() < h;
    return true;
}

bool jpegExifThumbnail(const uint8_t* data, size_t n, std::vector<uint8_t>& thumbnail, int& width, int& height,
                       int& components, int* orientation);

}  // namespace

bool IEJpegExifThumbnail(const std::vector<uint8_t>& data, std::vector<uint8_t>& thumbnail, int& width,
                         int& height, int& components, int* orientation) {
    return jpegExifThumbnail(data.data(), data.size(), thumbnail, width, height, components, orientation);
}

namespace {

bool jpegExifThumbnail(const uint8_t* data, size_t n, std::vector<uint8_t>& thumbnail, int& width, int& height,
                       int& components, int* orientation) {
    if (orientation) *orientation = 1;
    if (n < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    bool haveThumb = false, haveSize = false;
    size_t pos = 2;
    while (pos + 4 <= n && !(haveThumb && haveSize)) {
        if (data[pos] != 0xFF) return haveThumb && haveSize;
        uint8_t m = data[pos + 1];
        if (m == 0xFF) {
            ++pos;
            continue;
        }
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            pos += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) break;
        size_t len = (data[pos + 2] << 8) | data[pos + 3];
        if (len < 2 || pos + 2 + len > n) break;
        const uint8_t* seg = data + pos + 4;
        size_t segLen = len - 2;
        if (m == 0xE1 && !haveThumb && segLen > 6 && std::equal(seg, seg + 6, "Exif\0\0")) {
            size_t off = 0, tl = 0;
            if (exifThumbnailRange(seg + 6, segLen - 6, off, tl)) {
                const uint8_t* th = seg + 6 + off;
                if (tl >= 4 && th[0] == 0xFF && th[1] == 0xD8) {
                    thumbnail.assign(th, th + tl);
                    haveThumb = true;
                    const int o = IEExifOrientation(seg + 6, segLen - 6);
                    if (orientation && o != 0) *orientation = o;
                }
            }
        }
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof && segLen >= 6) {
            height = static_cast<int>((seg[1] << 8) | seg[2]);
            width = static_cast<int>((seg[3] << 8) | seg[4]);
            components = seg[5];
            haveSize = width > 0 && height > 0;
        }
        pos += 2 + len;
    }
    return haveThumb && haveSize;
}

}  // namespace

QImage IEBitmapToQImage(TIEBitmap& bmp, int maxSide) {
    const int w = bmp.Width(), h = bmp.Height();
    if (w <= 0 || h <= 0 || !bmp.IsAllocated()) return {};
    if (bmp.PixelFormat() != ie24RGB && bmp.PixelFormat() != ie1g) {
        TIEBitmap copy;
        copy.Assign(&bmp);
        copy.ConvertPixelFormat(ie24RGB);
        return IEBitmapToQImage(copy, maxSide);
    }
    // Output size: the picture's, or fitted into the square.
    int ow = w, oh = h;
    if (maxSide > 0 && std::max(w, h) > maxSide) {
        if (w >= h) {
            ow = maxSide;
            oh = std::max(1, static_cast<int>((static_cast<int64_t>(h) * maxSide + w / 2) / w));
        } else {
            oh = maxSide;
            ow = std::max(1, static_cast<int>((static_cast<int64_t>(w) * maxSide + h / 2) / h));
        }
    }
    TIEBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
    QImage img(ow, oh, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull()) return {};
    const bool oneBit = bmp.PixelFormat() == ie1g;
    auto pixel = [&](const uint8_t* src, int x, uint32_t& r, uint32_t& g, uint32_t& b) {
        if (oneBit) {
            r = g = b = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else {
            b = src[x * 3];
            g = src[x * 3 + 1];
            r = src[x * 3 + 2];
        }
    };
    if (ow == w && oh == h) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = bmp.ScanLine(y);
            const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
            QRgb* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                uint32_t r, g, b;
                pixel(src, x, r, g, b);
                dst[x] = qRgba(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b), a ? a[x] : 255);
            }
        }
        return img;
    }
    // Box filter: output pixel (i, j) is the mean of source columns [col[i], col[i + 1]) and rows
    // [j * h / oh, (j + 1) * h / oh); the picture is read once, row by row.
    std::vector<int> col(static_cast<size_t>(ow) + 1), colOf(static_cast<size_t>(w));
    for (int i = 0; i <= ow; ++i) col[static_cast<size_t>(i)] = static_cast<int>(static_cast<int64_t>(i) * w / ow);
    for (int i = 0; i < ow; ++i)
        for (int x = col[static_cast<size_t>(i)]; x < col[static_cast<size_t>(i) + 1]; ++x) colOf[static_cast<size_t>(x)] = i;
    std::vector<uint32_t> sum(static_cast<size_t>(ow) * 4);
    for (int j = 0; j < oh; ++j) {
        const int y0 = static_cast<int>(static_cast<int64_t>(j) * h / oh);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(j + 1) * h / oh));
        std::fill(sum.begin(), sum.end(), 0u);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = bmp.ScanLine(y);
            const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                uint32_t r, g, b;
                pixel(src, x, r, g, b);
                uint32_t* s = sum.data() + static_cast<size_t>(colOf[static_cast<size_t>(x)]) * 4;
                s[0] += r;
                s[1] += g;
                s[2] += b;
                s[3] += a ? a[x] : 255;
            }
        }
        QRgb* dst = reinterpret_cast<QRgb*>(img.scanLine(j));
        for (int i = 0; i < ow; ++i) {
            const uint32_t n = static_cast<uint32_t>(col[static_cast<size_t>(i) + 1] - col[static_cast<size_t>(i)]) *
                               static_cast<uint32_t>(y1 - y0);
            const uint32_t* s = sum.data() + static_cast<size_t>(i) * 4;
            dst[i] = qRgba(static_cast<int>((s[0] + n / 2) / n), static_cast<int>((s[1] + n / 2) / n),
                           static_cast<int>((s[2] + n / 2) / n), static_cast<int>((s[3] + n / 2) / n));
        }
    }
    return img;
}

TIEPreviewInfo IELoadPreview(const std::string& fileName, bool exifThumbnail, int frame, QImage& image,
                             int maxSide) {
    TIEPreviewInfo info;
    image = QImage();
    struct stat st {};
    if (stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return info;
    info.FileSize = static_cast<long long>(st.st_size);
    try {
        // Mapped once for the thumbnail and the reduced JPEG decode; only the pages read come in.
        const MappedFile file(fileName);
        if (exifThumbnail && frame == 0) {
            std::vector<uint8_t> thumb;
            int w = 0, h = 0, comps = 0, orientation = 1;
            // The EXIF block is at the start of the file: the first megabyte is searched.
            if (jpegExifThumbnail(file.data(), std::min<size_t>(file.size(), 1 << 20), thumb, w, h, comps, &orientation)) {
                TIEViewBase view;
                // The thumbnail is stored the way the picture is and is turned the same way. One
                // whose shape is not the stored picture's (a tool turned the picture and left the
                // old thumbnail) would show something else: the picture itself is decoded instead.
                if (TIEIO::Of(view)->LoadFromBuffer(thumb.data(), thumb.size(), ioJPEG) &&
                    shapesAgree(view.IEBitmap()->Width(), view.IEBitmap()->Height(), w, h) &&
                    IEOrientBitmap(*view.IEBitmap(), orientation)) {
                    if (IEOrientationSwapsSides(orientation)) std::swap(w, h);
                    image = IEBitmapToQImage(*view.IEBitmap());
                    info.Valid = true;
                    info.FromThumbnail = true;
                    info.FileType = ioJPEG;
                    info.Description = formatName(ioJPEG);
                    info.Width = w;
                    info.Height = h;
                    info.Frames = 1;
                    info.MemorySize = IEPreviewMemorySize(w, h, false);
                    info.Reduced = image.width() < w || image.height() < h;
                    return info;
                }
            }
        }
        if (frame == 0 && maxSide > 0 && IEExtToFileFormat(fileName) == ioJPEG && previewJpeg(file, maxSide, info, image))
            return info;
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        io->Params().ImageIndex = frame;
        io->ReducedSide = std::max(0, maxSide);
        if (!io->LoadFromFile(fileName, true)) return info;
        const TIOParams& p = io->Params();
        TIEBitmap* bmp = view.IEBitmap();
        info.Valid = true;
        info.FileType = p.FileType;
        info.Description = describe(p.FileType, p.Description);
        info.Frames = p.ImageCount > 1 ? p.ImageCount : 1;
        info.Width = p.OriginalWidth > 0 ? p.OriginalWidth : (bmp ? bmp->Width() : 0);
        info.Height = p.OriginalHeight > 0 ? p.OriginalHeight : (bmp ? bmp->Height() : 0);
        info.BlackAndWhite = bmp && bmp->PixelFormat() == ie1g;
        info.MemorySize = IEPreviewMemorySize(info.Width, info.Height, info.BlackAndWhite);
        // The decoded picture goes with `view` when this returns; only the image stays.
        if (bmp) image = IEBitmapToQImage(*bmp, maxSide);
        info.Reduced = image.width() < info.Width || image.height() < info.Height;
    } catch (...) {
        // A file that cannot be previewed shows an empty preview and empty labels.
        TIEPreviewInfo empty;
        empty.FileSize = info.FileSize;
        image = QImage();
        return empty;
    }
    return info;
}
