#include <algorithm>
#include "io/codecs/codec.h"
#include "io/load_failure.h"

int64_t& IEMaxImagePixels() {
    static int64_t limit = int64_t(1) << 30;
    return limit;
}

bool IEImageSizeOK(int64_t width, int64_t height, size_t dataSize, double maxPixelsPerByte) {
    if (width < 1 || height < 1) return false;
    if (width > (int64_t(1) << 31) - 1 || height > (int64_t(1) << 31) - 1) {
        IENoteTooLarge(width, height, IEMaxImagePixels());
        return false;
    }
    int64_t limit = IEMaxImagePixels();
    if (limit <= 0) limit = IEMaxImagePixels() = int64_t(1) << 30;
    if (width > limit || height > limit || width * height > limit) {
        IENoteTooLarge(width, height, limit);
        return false;
    }
    const int64_t pixels = width * height;
    if (dataSize > 0 && maxPixelsPerByte > 0 && pixels > (int64_t(1) << 22)) {
        // More pixels than the file's bytes can describe: the limit for a file of this size.
        const double bound = static_cast<double>(dataSize) * maxPixelsPerByte;
        if (static_cast<double>(pixels) > bound) {
            IENoteTooLarge(width, height, std::max<int64_t>(int64_t(1) << 22, static_cast<int64_t>(bound)));
            return false;
        }
    }
    return true;
}
