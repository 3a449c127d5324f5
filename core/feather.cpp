#include "core/feather.h"

#include <algorithm>
#include <vector>

int FeatherRampStep(int n) {
    n = std::clamp(n, 1, 256);
    return 256 / n;
}

int FeatherReach(int n) {
    if (n <= 0) return 0;
    const int d = FeatherRampStep(n);
    return (255 + d - 1) / d;
}

namespace {
// One ramp scan over `count` values `step` bytes apart.
inline void rampScan(uint8_t* p, int count, int64_t step, int d) {
    int limit = 255;
    for (int i = 0; i < count; ++i, p += step) {
        const int c = *p;
        if (limit < c) {
            limit = std::min(limit + d, 255);
            if (c > limit) *p = static_cast<uint8_t>(limit);
        } else {
            limit = c;
        }
    }
}
}  // namespace

void FeatherCoverage(uint8_t* plane, int width, int height, int64_t stride, int n) {
    if (n <= 0 || width <= 0 || height <= 0 || !plane) return;
    const int d = FeatherRampStep(n);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = plane + y * stride;
        rampScan(row, width, 1, d);
        rampScan(row + width - 1, width, -1, d);
    }
    for (int x = 0; x < width; ++x) {
        rampScan(plane + x, height, stride, d);
        rampScan(plane + (height - 1) * stride + x, height, -stride, d);
    }
    // Smoothing from a copy of the ramped values.
    std::vector<uint8_t> copy(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) std::copy_n(plane + y * stride, width, copy.data() + static_cast<size_t>(y) * width);
    for (int y = 0; y < height; ++y) {
        const uint8_t* cur = copy.data() + static_cast<size_t>(y) * width;
        const uint8_t* up = y > 0 ? cur - width : cur;
        const uint8_t* down = y + 1 < height ? cur + width : cur;
        uint8_t* out = plane + y * stride;
        for (int x = 0; x < width; ++x) {
            if (cur[x] == 0) continue;
            const int l = cur[x > 0 ? x - 1 : x], r = cur[x + 1 < width ? x + 1 : x];
            out[x] = static_cast<uint8_t>((l + r + up[x] + down[x]) / 4);
        }
    }
}
