#include "io/codecs/codec.h"

int64_t& IEMaxImagePixels() {
    static int64_t limit = int64_t(1) << 30;
    return limit;
}

bool IEImageSizeOK(int64_t width, int64_t height, size_t dataSize, double maxPixelsPerByte) {
    if (width < 1 || height < 1) return false;
    if (width > (int64_t(1) << 31) - 1 || height > (int64_t(1) << 31) - 1) return false;
    int64_t limit = IEMaxImagePixels();
    if (limit <= 0) limit = IEMaxImagePixels() = int64_t(1) << 30;
    if (width > limit || height > limit) return false;
    const int64_t pixels = width * height;
    if (pixels > limit) return false;
    if (dataSize > 0 && maxPixelsPerByte > 0 && pixels > (int64_t(1) << 22)) {
        if (static_cast<double>(pixels) > static_cast<double>(dataSize) * maxPixelsPerByte) return false;
    }
    return true;
}
