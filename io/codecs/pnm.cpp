// Portable pixmap family: PBM, PGM, PPM, plain (P1-P3) and raw (P4-P6), 8 and 16 bits per
// sample, plus PAM (P7) with GRAYSCALE/RGB[_ALPHA]/BLACKANDWHITE tuples. A 1-bit picture is
// written as PBM, every other one as PPM (plain when PxmPlain).
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/usable_cpus.h"
#include "io/codecs/more_codecs.h"

using namespace morecodecs;

namespace {

struct Scanner {
    const uint8_t* d;
    size_t n, pos = 0;
    bool space(uint8_t c) const { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    void skipSpaceAndComments() {
        while (pos < n) {
            if (space(d[pos])) {
                ++pos;
            } else if (d[pos] == '#') {
                while (pos < n && d[pos] != '\n' && d[pos] != '\r') ++pos;
            } else {
                break;
            }
        }
    }
    // Unsigned decimal; false when none or out of range.
    bool number(int64_t& v, int64_t max = (int64_t(1) << 31) - 1) {
        skipSpaceAndComments();
        if (pos >= n || d[pos] < '0' || d[pos] > '9') return false;
        v = 0;
        while (pos < n && d[pos] >= '0' && d[pos] <= '9') {
            v = v * 10 + (d[pos++] - '0');
            if (v > max) return false;
        }
        return true;
    }
    std::string word() {
        std::string s;
        while (pos < n && !space(d[pos]) && s.size() < 64) s += static_cast<char>(d[pos++]);
        return s;
    }
    std::string restOfLine() {
        std::string s;
        while (pos < n && d[pos] != '\n' && s.size() < 256) s += static_cast<char>(d[pos++]);
        return s;
    }
};

// Pixels of three bytes with the first and the last exchanged: R, G, B of a file to the
// picture's B, G, R and back. `out` may be `in`.
void swapRedBlueScalar(const uint8_t* in, uint8_t* out, int width) {
    for (int x = 0; x < width; ++x, in += 3, out += 3) {
        const uint8_t a = in[0];
        out[1] = in[1];
        out[0] = in[2];
        out[2] = a;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels per step; each 16-byte store leaves its last byte as it was read, which is the
// first byte of the next step's pixels, so the steps can follow each other in place.
__attribute__((target("ssse3"))) void swapRedBlueSsse3(const uint8_t* in, uint8_t* out, int width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int x = 0;
    for (; x + 6 <= width; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 3), _mm_shuffle_epi8(v, order));
    }
    swapRedBlueScalar(in + x * 3, out + x * 3, width - x);
}
#endif

void swapRedBlue(const uint8_t* in, uint8_t* out, int width) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        swapRedBlueSsse3(in, out, width);
        return;
    }
#endif
    swapRedBlueScalar(in, out, width);
}

// Samples in file order (R, G, B) to the picture's (B, G, R), or grey to B = G = R.
void rawRowToPicture(const uint8_t* in, uint8_t* row, int width, int depth) {
    if (depth == 3) swapRedBlue(in, row, width);
    else
        for (int x = 0; x < width; ++x, row += 3) row[0] = row[1] = row[2] = in[x];
}

// Reads `rows` rows of `rowBytes` bytes each from `fd` at `offset` into the picture's rows from
// `y0` on, as many preadv calls as the kernel needs. False when the file ends early or fails.
bool preadRows(int fd, uint64_t offset, TIEBitmap& bmp, int y0, int rows, size_t rowBytes) {
    constexpr int kBatch = 64;
    iovec iov[kBatch];
    for (int r0 = 0; r0 < rows; r0 += kBatch) {
        const int n = std::min(kBatch, rows - r0);
        for (int r = 0; r < n; ++r) iov[r] = {bmp.ScanLine(y0 + r0 + r), rowBytes};
        size_t left = size_t(n) * rowBytes;
        uint64_t at = offset + uint64_t(r0) * rowBytes;
        int idx = 0;
        while (left > 0) {
            const ssize_t k = ::preadv(fd, iov + idx, n - idx, static_cast<off_t>(at));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            left -= size_t(k);
            at += uint64_t(k);
            for (size_t got = size_t(k); got > 0;) {
                if (got >= iov[idx].iov_len) {
                    got -= iov[idx].iov_len;
                    ++idx;
                } else {
                    iov[idx].iov_base = static_cast<uint8_t*>(iov[idx].iov_base) + got;
                    iov[idx].iov_len -= got;
                    got = 0;
                }
            }
        }
    }
    return true;
}

// The rows of a complete raw 8-bit grey or RGB file at offset `start`, in pieces of about 256 KB
// of the file on a few cores. Colour rows are read from the open file straight into the picture
// and put into its byte order there, so the file's pages never become the process's memory;
// otherwise each piece gives its part of the mapped file back as soon as it is converted.
bool readRawRows(TIEReadContext& ctx, TIEBitmap& bmp, size_t start, int width, int height, int depth) {
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(depth);
    const int rows = static_cast<int>(std::clamp<size_t>((size_t{256} << 10) / rowBytes, 1, size_t(height)));
    const int count = (height + rows - 1) / rows;
    const bool fromFile = ctx.Fd >= 0 && depth == 3;
    auto work = [&](int i) {
        const int y0 = i * rows, y1 = std::min(height, y0 + rows);
        if (fromFile) {
            if (!preadRows(ctx.Fd, start + uint64_t(y0) * rowBytes, bmp, y0, y1 - y0, rowBytes)) return false;
            for (int y = y0; y < y1; ++y) swapRedBlue(bmp.ScanLine(y), bmp.ScanLine(y), width);
            return true;
        }
        const uint8_t* data = ctx.Data + start;
        for (int y = y0; y < y1; ++y) rawRowToPicture(data + size_t(y) * rowBytes, bmp.ScanLine(y), width, depth);
        // With the pages the kernel maps around the ones read (64 KB; a large page-cache folio
        // can bring more, which the release after the last piece takes).
        constexpr size_t kAround = size_t{64} << 10;
        const size_t from = size_t(y0) * rowBytes, to = size_t(y1) * rowBytes;
        IEReleaseInputRange(ctx, start + (from > kAround ? from - kAround : 0), start + to + kAround);
        return true;
    };
    bmp.ScanLine(0);  // a picture in a temporary file is mapped here, once, not by the threads
    // A few threads reach what the memory gives; more only wait for each other on a busy machine.
    // The calling thread takes pieces too and reports the share done.
    const int threads = std::min({WorkerThreads(), count, 4});
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> failed{false};
    auto run = [&] {
        for (int i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
            if (!work(i)) failed = true;
            done.fetch_add(1);
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (int t = 1; t < threads; ++t) helpers.emplace_back(run);
    } catch (const std::system_error&) {
        // fewer threads: the calling one reads what they leave
    }
    int last = -1;
    for (int i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
        if (!work(i)) failed = true;
        const int per = static_cast<int>(int64_t(done.fetch_add(1) + 1) * 100 / count);
        if (ctx.OnProgress && per != last) ctx.OnProgress(ctx.Sender, per);
        last = per;
    }
    for (std::thread& t : helpers) t.join();
    // Pages a neighbouring piece's reading brought in after that piece was done.
    if (!fromFile) IEReleaseInputRange(ctx, start, start + size_t(height) * rowBytes);
    return !failed;
}

// The picture's rows as raw PPM (R, G, B) or PBM rows, through a piece of about 256 KB that
// stays in the processor's cache between being filled and being written.
bool writeRawRows(TIEWriteContext& ctx, const TIEBitmap& src, TIEWriteSink& sink) {
    const bool mono = src.PixelFormat() == ie1g;
    const int width = src.Width(), height = src.Height();
    const size_t rowBytes = mono ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width) * 3;
    const int rows = static_cast<int>(std::clamp<size_t>((size_t{256} << 10) / rowBytes, 1, size_t(height)));
    std::vector<uint8_t> piece(size_t(rows) * rowBytes);
    for (int y0 = 0; y0 < height; y0 += rows) {
        const int y1 = std::min(height, y0 + rows);
        uint8_t* out = piece.data();
        for (int y = y0; y < y1; ++y, out += rowBytes) {
            IEReportRow(ctx, y, height);
            const uint8_t* row = src.ScanLine(y);
            if (!mono) {
                swapRedBlue(row, out, width);
                continue;
            }
            for (size_t b = 0; b < rowBytes; ++b) out[b] = static_cast<uint8_t>(~row[b]);
            if (width & 7) out[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
        }
        sink.Write(piece.data(), size_t(y1 - y0) * rowBytes);
    }
    return true;
}

}  // namespace

bool TestPXM(const uint8_t* d, size_t n) {
    if (!d || n < 3 || d[0] != 'P' || d[1] < '1' || d[1] > '7') return false;
    const uint8_t c = d[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

bool ReadPXM(TIEReadContext& ctx, TIEBitmap& bmp) {
    if (!TestPXM(ctx.Data, ctx.Size)) return false;
    Scanner s{ctx.Data, ctx.Size};
    const int kind = ctx.Data[1] - '0';
    s.pos = 2;
    int64_t w = 0, h = 0, maxval = 1, depth = 1;
    bool hasAlpha = false;
    if (kind == 7) {
        std::string tuple;
        bool gotEnd = false;
        for (int lines = 0; lines < 64 && s.pos < s.n; ++lines) {
            s.skipSpaceAndComments();
            const std::string key = s.word();
            if (key == "ENDHDR") {
                gotEnd = true;
                while (s.pos < s.n && s.d[s.pos] != '\n') ++s.pos;
                ++s.pos;
                break;
            }
            if (key == "WIDTH") {
                if (!s.number(w)) return false;
            } else if (key == "HEIGHT") {
                if (!s.number(h)) return false;
            } else if (key == "DEPTH") {
                if (!s.number(depth, 4)) return false;
            } else if (key == "MAXVAL") {
                if (!s.number(maxval, 65535)) return false;
            } else if (key == "TUPLTYPE") {
                while (s.pos < s.n && (s.d[s.pos] == ' ' || s.d[s.pos] == '\t')) ++s.pos;
                tuple = s.restOfLine();
            } else {
                s.restOfLine();
            }
        }
        if (!gotEnd || depth < 1 || depth > 4 || maxval < 1) return false;
        hasAlpha = depth == 2 || depth == 4;
        (void)tuple;
    } else {
        if (!s.number(w) || !s.number(h)) return false;
        if (kind != 1 && kind != 4) {
            if (!s.number(maxval, 65535) || maxval < 1) return false;
        }
        depth = (kind == 3 || kind == 6) ? 3 : 1;
        // Exactly one whitespace byte before raw data.
        if (kind >= 4) {
            if (s.pos >= s.n) return false;
            ++s.pos;
        }
    }
    if (s.pos > s.n) s.pos = s.n;  // a header that ends with the file
    const bool plain = kind <= 3;
    const bool bit = kind == 1 || kind == 4 || (kind == 7 && maxval == 1 && depth == 1);
    const int sampleBytes = maxval > 255 ? 2 : 1;
    const size_t left = s.n > s.pos ? s.n - s.pos : 0;
    double minBytes;
    if (kind == 4) minBytes = 1.0 / 8.0;
    else if (kind == 1) minBytes = 1.0;
    else if (plain) minBytes = 2.0 * depth;
    else minBytes = static_cast<double>(sampleBytes) * depth;
    if (!SizeFits(w, h, left, minBytes)) return false;
    const bool pbm = kind == 1 || kind == 4;
    if (ctx.HeaderOnly && ctx.Params) {
        TIOParams& p = *ctx.Params;
        p.Width = p.OriginalWidth = static_cast<int>(w);
        p.Height = p.OriginalHeight = static_cast<int>(h);
        p.ImageCount = 1;
        p.BitsPerSample = pbm ? 1 : sampleBytes * 8;
        p.SamplesPerPixel = pbm ? 1 : static_cast<int>(depth);
        ctx.HeaderFormat = pbm ? ie1g : ie24RGB;
        return true;
    }
    if (!Alloc(bmp, w, h, pbm ? ie1g : ie24RGB)) return false;
    TIEBitmap* alpha = hasAlpha ? Alpha(bmp) : nullptr;
    const int width = static_cast<int>(w);
    auto sample = [&](int64_t& v) -> bool {
        if (plain) {
            if (kind == 1) {  // digits may run together
                s.skipSpaceAndComments();
                if (s.pos >= s.n || (s.d[s.pos] != '0' && s.d[s.pos] != '1')) return false;
                v = s.d[s.pos++] - '0';
                return true;
            }
            if (!s.number(v, 65535)) return false;
            if (v > maxval) v = maxval;
            return true;
        }
        if (s.pos >= s.n || s.n - s.pos < static_cast<size_t>(sampleBytes)) return false;
        v = sampleBytes == 2 ? (s.d[s.pos] << 8 | s.d[s.pos + 1]) : s.d[s.pos];
        s.pos += sampleBytes;
        if (v > maxval) v = maxval;
        return true;
    };
    auto scale = [&](int64_t v) { return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval); };
    // Raw 8-bit grey or RGB rows go straight into the picture.
    const bool rawBytes = !plain && !bit && maxval == 255 && !hasAlpha && (depth == 1 || depth == 3);
    const size_t rawRow = static_cast<size_t>(width) * static_cast<size_t>(depth);
    int y0 = 0;
    if (rawBytes && (s.n - s.pos) / rawRow >= static_cast<size_t>(h)) {
        if (!readRawRows(ctx, bmp, s.pos, width, static_cast<int>(h), static_cast<int>(depth))) return false;
        s.pos += rawRow * static_cast<size_t>(h);
        y0 = static_cast<int>(h);
    }
    for (int y = y0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        if (rawBytes && s.n - s.pos >= rawRow) {
            rawRowToPicture(s.d + s.pos, row, width, static_cast<int>(depth));
            s.pos += rawRow;
            IEReleaseInput(ctx, s.pos);
            continue;
        }
        if (kind == 4) {
            const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
            if (s.n - s.pos < bytes) {
                // Truncated: the rest stays white.
                std::memset(row, 0xFF, static_cast<size_t>(bmp.RowLen()));
                if (s.pos < s.n) {
                    for (size_t i = 0; i < s.n - s.pos; ++i) row[i] = static_cast<uint8_t>(~s.d[s.pos + i]);
                }
                s.pos = s.n;
                continue;
            }
            for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~s.d[s.pos + i]);
            s.pos += bytes;
            continue;
        }
        for (int x = 0; x < width; ++x) {
            int64_t v[4] = {0, 0, 0, maxval};
            bool got = true;
            for (int c = 0; c < depth && got; ++c) got = sample(v[c]);
            if (!got) {  // truncated or broken data: the rest stays as it is (black/white)
                if (y == 0 && x == 0) return false;
                v[0] = v[1] = v[2] = pbm ? 0 : 0;
            }
            if (pbm) {
                Put1(row, x, v[0] == 0);
            } else if (depth >= 3) {
                Put(row, x, scale(v[0]), scale(v[1]), scale(v[2]));
                if (arow) arow[x] = scale(v[3]);
            } else {
                const uint8_t g = bit ? (v[0] ? 255 : 0) : scale(v[0]);
                Put(row, x, g, g, g);
                if (arow) arow[x] = scale(v[1]);
            }
        }
    }
    Finish(ctx, bmp, 1, 0, 0, pbm ? 1 : sampleBytes * 8, pbm ? 1 : static_cast<int>(depth));
    return true;
}

bool WritePXM(TIEWriteContext& ctx) {
    TIEBitmap tmp;
    const TIEBitmap* src = Source(ctx, tmp);
    if (!src) return false;
    const bool mono = src->PixelFormat() == ie1g;
    const bool plain = ctx.Params && ctx.Params->PxmPlain;
    const int width = src->Width(), height = src->Height();
    Writer w(ctx);
    std::string head = std::string("P") + (mono ? (plain ? '1' : '4') : (plain ? '3' : '6')) + "\n" +
                       std::to_string(width) + " " + std::to_string(height) + "\n" + (mono ? "" : "255\n");
    w.str(head.c_str());
    if (!plain) {
        w.sink.Expect((mono ? size_t(width + 7) / 8 : size_t(width) * 3) * size_t(height));
        return writeRawRows(ctx, *src, w.sink) && w.finish();
    }
    for (int y = 0; y < height; ++y) {
        IEReportRow(ctx, y, height);
        const uint8_t* row = src->ScanLine(y);
        if (mono) {
            std::string line;
            for (int x = 0; x < width; ++x) {
                line += Get1(row, x) ? '0' : '1';
                if ((x & 63) == 63 || x == width - 1) line += '\n';
            }
            w.str(line.c_str());
        } else {
            std::string line;
            for (int x = 0; x < width; ++x) {
                line += std::to_string(row[x * 3 + 2]) + ' ' + std::to_string(row[x * 3 + 1]) + ' ' +
                        std::to_string(row[x * 3]);
                line += ((x % 5) == 4 || x == width - 1) ? '\n' : ' ';
            }
            w.str(line.c_str());
        }
    }
    return w.finish();
}
