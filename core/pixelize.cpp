#include "core/pixelize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/usable_cpus.h"

int PixelizeBlockSize(double Factor, int W, int H) {
    static_assert(sizeof(long double) >= 10, "extended precision needed for the cell size rule");
    const long double half = (static_cast<long double>(W) + static_cast<long double>(H)) / 2.0L;
    const long double product = static_cast<long double>(Factor) * half;
    const long double whole = std::floor(product);
    long double result = product > whole ? whole + 1 : whole;
    if (result > static_cast<long double>(INT32_MAX)) return INT32_MAX;
    if (result < static_cast<long double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int>(result);
}

namespace {
struct CellSum {
    uint64_t r, g, b, n;
};

// Adds the bytes of up to four row segments to 16-bit column sums (vectorised by the compiler);
// four rows at a time keep the sums' traffic to the cache low.
inline void addColumns(uint16_t* __restrict sums, const uint8_t* const* rows, int count, size_t n) {
    const uint8_t* __restrict a = rows[0];
    const uint8_t* __restrict b = count > 1 ? rows[1] : nullptr;
    const uint8_t* __restrict c = count > 2 ? rows[2] : nullptr;
    const uint8_t* __restrict d = count > 3 ? rows[3] : nullptr;
    switch (count) {
        case 4:
            for (size_t i = 0; i < n; ++i)
                sums[i] = static_cast<uint16_t>(sums[i] + a[i] + b[i] + c[i] + d[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i) sums[i] = static_cast<uint16_t>(sums[i] + a[i] + b[i] + c[i]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) sums[i] = static_cast<uint16_t>(sums[i] + a[i] + b[i]);
            break;
        default:
            for (size_t i = 0; i < n; ++i) sums[i] = static_cast<uint16_t>(sums[i] + a[i]);
            break;
    }
}

// Copies the pattern's pixels into the row where the mask row selects them: whole runs of
// selected pixels at a time.
void writeMasked(uint8_t* row, const uint8_t* pattern, const uint8_t* mrow, int bpp, int from, int to) {
    int x = from;
    while (x <= to) {
        // skip unselected pixels
        if (bpp == 1) {
            while (x <= to) {
                const uint8_t byte = mrow[x >> 3];
                if ((x & 7) == 0 && byte == 0) {
                    x += 8;
                    continue;
                }
                if (byte & (0x80 >> (x & 7))) break;
                ++x;
            }
        } else {
            while (x <= to && !mrow[x]) ++x;
        }
        if (x > to) break;
        int end = x;  // one past the run of selected pixels
        if (bpp == 1) {
            while (end <= to) {
                const uint8_t byte = mrow[end >> 3];
                if ((end & 7) == 0 && byte == 0xFF) {
                    end += 8;
                    continue;
                }
                if (!(byte & (0x80 >> (end & 7)))) break;
                ++end;
            }
            end = std::min(end, to + 1);
        } else {
            while (end <= to && mrow[end]) ++end;
        }
        std::memcpy(row + 3 * static_cast<int64_t>(x), pattern + 3 * static_cast<int64_t>(x),
                    3 * static_cast<size_t>(end - x));
        x = end;
    }
}
}  // namespace

void PixelizeBitmap(TIEBitmap* bitmap, const TIEMask* mask, int BlockSize, int X1, int Y1, int X2, int Y2,
                    const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (!bitmap || bitmap->PixelFormat() != ie24RGB || !bitmap->IsAllocated()) return;
    const int W = bitmap->Width(), H = bitmap->Height();
    const int bs = std::max(BlockSize, 1);
    const int R = std::min(X2, W) - 1, B = std::min(Y2, H) - 1;
    const int x0 = std::max(X1, 0), y0 = std::max(Y1, 0);
    if (R < x0 || B < y0 || X1 >= W || Y1 >= H) return;
    const int64_t C = (static_cast<int64_t>(R) - X1 + 1 + bs - 1) / bs;
    const int64_t N = (static_cast<int64_t>(B) - Y1 + 1 + bs - 1) / bs;

    const bool useMask = mask && !mask->IsEmpty();
    const int accR = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(X1) + bs * C - 1, W - 1));
    const double denom = (B - Y1) + 0.5;
    // Column sums of one cell row: every sample of columns x0..accR, summed down the rows.
    const size_t accBytes = 3 * static_cast<size_t>(accR - x0 + 1);
    // 16-bit column sums hold 257 rows of 255; they are flushed into the cells every 256 rows.
    constexpr int kFlushRows = 256;

    // What one thread works in: the cells of one cell row, its column sums, and the cell colours
    // laid out as a picture row (from column 0).
    struct Scratch {
        std::vector<CellSum> cells;
        std::vector<uint16_t> columns;
        std::vector<uint8_t> pattern;
    };
    auto makeScratch = [&] {
        return Scratch{std::vector<CellSum>(static_cast<size_t>(C)), std::vector<uint16_t>(accBytes),
                       std::vector<uint8_t>(3 * (static_cast<size_t>(R) + 1))};
    };

    // Cell rows are independent (each reads and writes only its own rows): accumulate one row of
    // cells, then write its rows. `report(y)` follows each row written.
    auto cellRow = [&](int64_t cr, Scratch& sc, const auto& report) {
        std::vector<CellSum>& cells = sc.cells;
        std::vector<uint16_t>& columns = sc.columns;
        std::vector<uint8_t>& pattern = sc.pattern;
        auto flushColumns = [&](int rows) {
            for (int64_t c = 0; c < C; ++c) {
                const int64_t left = std::max<int64_t>(static_cast<int64_t>(X1) + c * bs, x0);
                const int64_t right = std::min<int64_t>(static_cast<int64_t>(X1) + (c + 1) * bs - 1, accR);
                if (right < left) continue;
                uint64_t r = 0, g = 0, b = 0;
                const uint16_t* p = columns.data() + 3 * (left - x0);
                for (int64_t x = left; x <= right; ++x, p += 3) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
                CellSum& cs = cells[static_cast<size_t>(c)];
                cs.r += r;
                cs.g += g;
                cs.b += b;
                cs.n += static_cast<uint64_t>(right - left + 1) * static_cast<uint64_t>(rows);
            }
            std::fill(columns.begin(), columns.end(), uint16_t{0});
        };
        const int64_t cellTop = static_cast<int64_t>(Y1) + cr * bs;
        const int accTop = static_cast<int>(std::max<int64_t>(cellTop, 0));
        const int accBottom = static_cast<int>(std::min<int64_t>(cellTop + bs - 1, H - 1));
        std::fill(cells.begin(), cells.end(), CellSum{0, 0, 0, 0});
        int pending = 0;
        for (int y = accTop; y <= accBottom;) {
            const int count = std::min({4, accBottom - y + 1, kFlushRows - pending});
            const uint8_t* rows[4] = {};
            for (int k = 0; k < count; ++k) rows[k] = bitmap->ScanLine(y + k) + 3 * static_cast<int64_t>(x0);
            addColumns(columns.data(), rows, count, accBytes);
            y += count;
            pending += count;
            if (pending == kFlushRows) {
                flushColumns(pending);
                pending = 0;
            }
        }
        if (pending) flushColumns(pending);
        for (int64_t c = 0; c < C; ++c) {
            CellSum& cs = cells[static_cast<size_t>(c)];
            if (cs.n) {
                cs.r /= cs.n;
                cs.g /= cs.n;
                cs.b /= cs.n;
            }
            const int64_t left = std::max<int64_t>(static_cast<int64_t>(X1) + c * bs, x0);
            const int64_t right = std::min<int64_t>(static_cast<int64_t>(X1) + (c + 1) * bs - 1, R);
            uint8_t* p = pattern.data() + 3 * left;
            for (int64_t x = left; x <= right; ++x, p += 3) {
                p[0] = static_cast<uint8_t>(cs.b);
                p[1] = static_cast<uint8_t>(cs.g);
                p[2] = static_cast<uint8_t>(cs.r);
            }
        }
        const int writeTop = accTop, writeBottom = std::min(accBottom, B);
        const size_t spanBytes = 3 * static_cast<size_t>(R - x0 + 1);
        for (int y = writeTop; y <= writeBottom; ++y) {
            uint8_t* row = bitmap->ScanLine(y);
            if (!useMask) {
                std::memcpy(row + 3 * static_cast<int64_t>(x0), pattern.data() + 3 * static_cast<int64_t>(x0),
                            spanBytes);
            } else {
                if (mask->BitsPerPixel() != 1 && mask->BitsPerPixel() != 8) continue;
                const uint8_t* mrow = mask->RowAddressOrNull(y);
                if (mrow && y < mask->Height()) {
                    const int maskEnd = std::min(R, mask->Width() - 1);
                    writeMasked(row, pattern.data(), mrow, mask->BitsPerPixel(), x0, maskEnd);
                }
            }
            report(y);
        }
    };

    int lastReported = -1;
    auto progress = [&](int per) {
        if (OnProgress && per != lastReported) {
            lastReported = per;
            OnProgress(Sender, per);
        }
    };
    // A large area on a few threads: the memory the cells walk through, not the arithmetic, sets
    // the pace, which one core alone does not reach and four nearly do; more only wait for each
    // other on a busy machine. The calling thread takes cell rows too and reports the share of
    // all cell rows done.
    const int64_t area = (static_cast<int64_t>(R) - x0 + 1) * (static_cast<int64_t>(B) - y0 + 1);
    const int threads = static_cast<int>(std::min<int64_t>({WorkerThreads(), N, 4}));
    if (threads < 2 || area < (int64_t{1} << 22)) {
        Scratch sc = makeScratch();
        auto report = [&](int y) { progress(static_cast<int>((y - Y1) / denom * 100.0)); };
        for (int64_t cr = 0; cr < N; ++cr) cellRow(cr, sc, report);
        return;
    }
    std::atomic<int64_t> next{0}, done{0};
    auto none = [](int) {};
    auto work = [&] {
        Scratch sc;
        try {
            sc = makeScratch();
        } catch (const std::bad_alloc&) {
            return;  // the other threads do this one's share
        }
        for (int64_t cr; (cr = next.fetch_add(1)) < N;) {
            cellRow(cr, sc, none);
            done.fetch_add(1);
        }
    };
    bitmap->ScanLine(0);  // a picture in a temporary file is mapped here, once, not by the threads
    progress(0);
    std::vector<std::thread> helpers;
    try {
        for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // fewer threads: the calling one finishes what they leave
    }
    {
        Scratch sc = makeScratch();
        for (int64_t cr; (cr = next.fetch_add(1)) < N;) {
            cellRow(cr, sc, none);
            progress(static_cast<int>((done.fetch_add(1) + 1) * 99 / N));
        }
    }
    for (std::thread& t : helpers) t.join();
    progress(99);
}

void PixelizeAlphaChannel(TIEBitmap* picture, const TIEMask* mask, int blockSize, int X1, int Y1, int X2, int Y2) {
    if (!picture->HasAlphaChannel()) return;
    TIEBitmap* alpha = picture->AlphaChannel();
    const int W = std::min(picture->Width(), alpha->Width()), H = std::min(picture->Height(), alpha->Height());
    if (alpha->PixelFormat() != ie8g || W < 1 || H < 1) return;
    const int bs = std::max(blockSize, 1);
    const int R = std::min(X2, W) - 1, B = std::min(Y2, H) - 1;
    if (X1 < 0 || Y1 < 0 || X1 > R || Y1 > B) return;
    const int64_t cols = (static_cast<int64_t>(R) - X1 + bs) / bs;
    const int xEnd = static_cast<int>(std::min<int64_t>(X1 + cols * bs, W));  // cell squares, clipped
    const bool everyPixel = !mask || mask->IsEmpty();
    std::vector<uint64_t> sum(static_cast<size_t>(cols)), count(static_cast<size_t>(cols));
    for (int64_t top = Y1; top <= B; top += bs) {
        const int yEnd = static_cast<int>(std::min<int64_t>(top + bs, H));
        std::fill(sum.begin(), sum.end(), 0);
        std::fill(count.begin(), count.end(), 0);
        for (int y = static_cast<int>(top); y < yEnd; ++y) {
            const uint8_t* row = alpha->ScanLine(y);
            for (int x = X1; x < xEnd; ++x) {
                const size_t c = static_cast<size_t>((x - X1) / bs);
                sum[c] += row[x];
                ++count[c];
            }
        }
        const int wEnd = static_cast<int>(std::min<int64_t>(top + bs - 1, B));
        for (int y = static_cast<int>(top); y <= wEnd; ++y) {
            uint8_t* row = alpha->ScanLine(y);
            for (int x = X1; x <= R; ++x) {
                if (!everyPixel && !mask->Contains(x, y)) continue;
                const size_t c = static_cast<size_t>((x - X1) / bs);
                row[x] = static_cast<uint8_t>(sum[c] / count[c]);
            }
        }
    }
}
