// Portable pixmap family: PBM, PGM, PPM, plain (P1-P3) and raw (P4-P6), 8 and 16 bits per
// sample, plus PAM (P7) with GRAYSCALE/RGB[_ALPHA]/BLACKANDWHITE tuples. A 1-bit picture is
// written as PBM, every other one as PPM (plain when PxmPlain).
#include <string>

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
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
        if (rawBytes && s.n - s.pos >= rawRow) {
            const uint8_t* in = s.d + s.pos;
            if (depth == 3) {
                for (int x = 0; x < width; ++x, in += 3, row += 3) {
                    row[0] = in[2];
                    row[1] = in[1];
                    row[2] = in[0];
                }
            } else {
                for (int x = 0; x < width; ++x, row += 3) row[0] = row[1] = row[2] = in[x];
            }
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
    if (!plain) w.sink.Expect((mono ? size_t(width + 7) / 8 : size_t(width) * 3) * size_t(height));
    for (int y = 0; y < height; ++y) {
        IEReportRow(ctx, y, height);
        const uint8_t* row = src->ScanLine(y);
        if (mono && !plain) {
            const int bytes = (width + 7) / 8;
            for (int i = 0; i < bytes; ++i) {
                uint8_t b = static_cast<uint8_t>(~row[i]);
                if (i == bytes - 1 && (width & 7)) b &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
                w.u8(b);
            }
        } else if (mono) {
            std::string line;
            for (int x = 0; x < width; ++x) {
                line += Get1(row, x) ? '0' : '1';
                if ((x & 63) == 63 || x == width - 1) line += '\n';
            }
            w.str(line.c_str());
        } else if (!plain) {
            uint8_t* o = w.sink.Room(size_t(width) * 3);
            for (int x = 0; x < width; ++x, o += 3) {
                o[0] = row[x * 3 + 2];
                o[1] = row[x * 3 + 1];
                o[2] = row[x * 3];
            }
            w.sink.Advance(size_t(width) * 3);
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
