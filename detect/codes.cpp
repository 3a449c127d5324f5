// QR codes and bar codes with zxing-cpp: every format it reads, every code in the picture.
//
// One read of zxing-cpp misses codes that another setting reads, so the search is a list of
// reads ("jobs"), each a view of some copy of the picture and a set of hints:
//   - a copy of at most 2 MP, whole and in overlapping tiles of a half and a quarter of it (a
//     busy photo draws the matrix-code search away from a small code);
//   - the same copy, whole and in half tiles, with the global-histogram binarizer for the matrix
//     codes (flat or unevenly lit codes that the local-average one breaks up) and read as a pure
//     code (a scan or screenshot of one code);
//   - shrunk copies for large plain codes, whose modules are wider than the local binarizer's
//     window;
//   - for small pictures, a copy at twice the size (modules of one or two pixels);
//   - for pictures above 2 MP, tiles of the full picture, where codes of two or three pixels a
//     module keep them (the 2 MP copy leaves them below a pixel).
// GS1 DataBar and DataBar Expanded are read apart with the single-result call: zxing-cpp 1.4
// stops the program with a failed assertion (Result::operator==, lineCount() == 1) when its
// multi-result call merges DataBar results. Nothing here compares zxing's results with ==; the
// same code read by several jobs is merged by its text, format and place.
// The jobs run on DetectThreads() workers and their results are merged in the jobs' order, so
// the proposals are the same for any number of threads.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "detect/code_bullseye.h"
#include "detect/code_finder.h"
#include "detect/detect.h"
#include "detect/finders.h"

namespace {

using ZXing::BarcodeFormat;
using ZXing::BarcodeFormats;

const BarcodeFormats kLinear = BarcodeFormat::LinearCodes;
const BarcodeFormats kMatrix = BarcodeFormat::MatrixCodes;

// The size of copy most codes are read from: a code a person can scan from a photo keeps modules
// of a few pixels there.
constexpr int64_t kSearchPixels = 2'000'000;
// Pictures up to this size are read at twice their size too.
constexpr int64_t kSmallPixels = 800'000;
// Tiles of the full picture (above kSearchPixels): this side, overlapping by a quarter.
constexpr int kFullTile = 1280;
// Bar codes read from one view at the most.
constexpr int kBarCodesPerView = 8;

struct Copy {
    TGreyPicture picture;
    double scale = 1;  // full-size pixels per pixel of the copy
};

enum class Read : uint8_t {
    Matrix,     // matrix codes, local-average binarizer, all of them
    Bars,       // bar codes, one at a time
    Histogram,  // matrix codes with the global-histogram binarizer
    Pure,       // one matrix code filling the view
    QuickMatrix, QuickBars,  // as Matrix and Bars without the slow search (tiles of the full picture)
    Aztec,      // a view centred on a bull's-eye
    Maxi,       // a view around a MaxiCode's bull's-eye, as large as the code
    Bullseyes,  // no read: looks for bull's-eyes, whose views are read afterwards
};

struct Job {
    int copy = 0;  // index into the copies; -1 = the full picture itself
    int x = 0, y = 0, w = 0, h = 0;
    Read read = Read::Matrix;
};

bool barsRead(Read r) { return r == Read::Bars || r == Read::QuickBars; }

ZXing::DecodeHints hintsOf(Read read) {
    ZXing::DecodeHints hints;
    // zxing-cpp's own search on shrunk copies merges results with Result::operator==, which
    // fails an assertion on bar codes; the copies here stand in for it.
    hints.setTryHarder(true).setTryRotate(true).setTryDownscale(false);
    switch (read) {
        case Read::Matrix: hints.setFormats(kMatrix); break;
        case Read::QuickMatrix:
            // The small matrix codes: QR, Micro QR and Data Matrix (PDF417's search is slow, and
            // Aztec and MaxiCode are looked for around their bull's-eyes).
            hints.setFormats(BarcodeFormat::QRCode | BarcodeFormat::MicroQRCode | BarcodeFormat::DataMatrix).setTryHarder(false);
            break;
        case Read::Histogram: hints.setFormats(kMatrix).setBinarizer(ZXing::Binarizer::GlobalHistogram); break;
        case Read::Pure: hints.setFormats(kMatrix).setIsPure(true); break;
        case Read::Aztec: hints.setFormats(BarcodeFormat::Aztec); break;
        case Read::Maxi: hints.setFormats(BarcodeFormat::MaxiCode).setIsPure(true); break;
        case Read::Bullseyes: break;
        case Read::QuickBars: hints.setTryHarder(false); [[fallthrough]];
        case Read::Bars:
            // zxing-cpp 1.4 compares each bar code it reads with the ones it already has (to count
            // the lines a code is read on, and to drop a code read twice), and that comparison
            // stops the program with a failed assertion (lineCount() == 1) for codes read on
            // several lines: DataBar always, the others when read twice, e.g. turned. So a read
            // stops at the first code, on its first line, before any comparison; the next code
            // is read with that one blanked out.
            hints.setFormats(kLinear).setMaxNumberOfSymbols(1).setMinLineCount(1);
            break;
    }
    return hints;
}

// A found code in the coordinates of its view: the corners of its box (for a bar code, of the
// bars as far as they reach across the lines it was read on).
struct Raw {
    std::string text;
    BarcodeFormat format = BarcodeFormat::None;
    TCodeCorner corners[4];
    bool confirmed = true;
};

}  // namespace

TCodeBox CodeBoxOf(const TCodeCorner (&corners)[4], bool linear, double heightPerLength, int width, int height) {
    double x1 = 1e18, y1 = 1e18, x2 = -1e18, y2 = -1e18;
    auto grow = [&](double x, double y) {
        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
    };
    if (!linear) {
        for (const TCodeCorner& c : corners) grow(c.x, c.y), grow(c.x + 1, c.y + 1);
    } else {
        // A bar code's position is the lines it was read on (top left to top right along the
        // bars' run, bottom left to bottom right), which may cover only part of the bars' height:
        // the box is the rectangle along that run, at least heightPerLength of its length tall
        // about the lines read, turned as the code is.
        const double lx = (corners[0].x + corners[3].x) / 2, ly = (corners[0].y + corners[3].y) / 2;
        const double rx = (corners[1].x + corners[2].x) / 2, ry = (corners[1].y + corners[2].y) / 2;
        double dx = rx - lx, dy = ry - ly;
        const double length = std::hypot(dx, dy);
        if (length < 1) {
            dx = 1, dy = 0;
        } else {
            dx /= length, dy /= length;
        }
        const double nx = -dy, ny = dx;  // across the bars' run
        double a0 = 1e18, a1 = -1e18, n0 = 1e18, n1 = -1e18;
        for (const TCodeCorner& c : corners) {
            const double a = (c.x - lx) * dx + (c.y - ly) * dy, n = (c.x - lx) * nx + (c.y - ly) * ny;
            a0 = std::min(a0, a), a1 = std::max(a1, a), n0 = std::min(n0, n), n1 = std::max(n1, n);
        }
        const double want = heightPerLength * (a1 - a0);
        if (n1 - n0 < want) {
            const double mid = (n0 + n1) / 2;
            n0 = mid - want / 2, n1 = mid + want / 2;
        }
        for (double a : {a0, a1 + 1})
            for (double n : {n0, n1 + 1}) grow(lx + a * dx + n * nx, ly + a * dy + n * ny);
    }
    TCodeBox b;
    b.X1 = std::clamp(static_cast<int>(std::floor(x1)), 0, width);
    b.Y1 = std::clamp(static_cast<int>(std::floor(y1)), 0, height);
    b.X2 = std::clamp(static_cast<int>(std::ceil(x2)), 0, width);
    b.Y2 = std::clamp(static_cast<int>(std::ceil(y2)), 0, height);
    return b;
}

namespace {

// How tall a bar code's bars are for their length, at the most (common printing heights): the
// short EAN-8 and UPC-E nearly square, DataBar a third, DataBar Expanded a fifth, others 0.75.
double heightPerLength(BarcodeFormat f) {
    switch (f) {
        case BarcodeFormat::EAN8:
        case BarcodeFormat::UPCE: return 1.0;
        case BarcodeFormat::DataBar: return 0.4;
        case BarcodeFormat::DataBarExpanded: return 0.25;
        default: return 0.75;
    }
}

// How tall bars get for their run at the most.
double maxHeightOf(BarcodeFormat f) {
    switch (f) {
        case BarcodeFormat::EAN8:
        case BarcodeFormat::UPCE: return 1.4;
        default: return 1.0;
    }
}

TCodeCorner cornerOf(const ZXing::PointI& p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

// The bars of a bar code read on the line(s) `c` (top left, top right, bottom right, bottom
// left; with one line read, the line is a row or column of the view, not the code's axis).
// The line is first lengthened at both ends over dark bars separated by less than three mean
// runs, by up to `lengthen` times its length, when that ends in a quiet zone (the reported line
// may hold a part of the code only). Then the grey profile along it is followed across it, row
// by row, each row allowed to shift by a pixel along the line (bars turned against the line),
// as long as it stays like the row before (correlation above 0.4) with half the contrast of
// the line read at least, up to maxHeight of its length. The corners of the rows reached
// replace `c`. When the profile cannot be followed, the box is heightPerLength of the line's
// length tall about it.
void growBars(const ZXing::ImageView& view, int w, int h, double heightPerLength, double maxHeight,
              double lengthen, TCodeCorner (&c)[4]) {
    double lx = (c[0].x + c[3].x) / 2, ly = (c[0].y + c[3].y) / 2;
    const double rx = (c[1].x + c[2].x) / 2, ry = (c[1].y + c[2].y) / 2;
    double length = std::hypot(rx - lx, ry - ly);
    const double dx = length >= 1 ? (rx - lx) / length : 1, dy = length >= 1 ? (ry - ly) / length : 0;
    const double nx = -dy, ny = dx;
    double n0 = 1e18, n1 = -1e18;
    for (const TCodeCorner& p : c) {
        const double n = (p.x - lx) * nx + (p.y - ly) * ny;
        n0 = std::min(n0, n), n1 = std::max(n1, n);
    }
    const double mid = (n0 + n1) / 2;
    auto at = [&](double t, double n) -> int {
        const int x = static_cast<int>(std::lround(lx + t * dx + n * nx)), y = static_cast<int>(std::lround(ly + t * dy + n * ny));
        return x < 0 || y < 0 || x >= w || y >= h ? -1 : *view.data(x, y);
    };
    double a0 = 0, a1 = length;
    if (length >= 8) {
        // Lengthen over bars: the threshold halfway between the line's darkest and lightest.
        int lo = 255, hi = 0, runs = 1, last = -1;
        for (int t = 0; t <= static_cast<int>(length); ++t) {
            const int v = at(t, mid);
            if (v >= 0) lo = std::min(lo, v), hi = std::max(hi, v);
        }
        const int threshold = (lo + hi) / 2;
        for (int t = 0; t <= static_cast<int>(length); ++t) {
            const int v = at(t, mid);
            const int dark = v >= 0 && v < threshold;
            if (last >= 0 && dark != last) ++runs;
            last = dark;
        }
        const int gap = std::max(3, static_cast<int>(3 * length / runs));
        for (int side : {-1, 1}) {
            // Kept only when it ends in light space (a quiet zone), not in the picture around.
            double end = side < 0 ? a0 : a1;
            bool quiet = false;
            for (int d = 1, light = 0; d <= static_cast<int>(lengthen * length); ++d) {
                const int v = at(side < 0 ? a0 - d : a1 + d, mid);
                if (v < 0) break;
                if (hi - lo > 40 && v < threshold) {
                    light = 0;
                    end = side < 0 ? a0 - d : a1 + d;
                } else if (++light > gap) {
                    quiet = true;
                    break;
                }
            }
            if (quiet) (side < 0 ? a0 : a1) = end;
        }
    }
    const int samples = static_cast<int>(a1 - a0);
    auto profile = [&](double n, double shift, std::vector<double>& out) {
        out.resize(samples);
        int outside = 0;
        for (int t = 0; t < samples; ++t) {
            const int v = at(a0 + t + shift, n);
            outside += v < 0;
            out[t] = v < 0 ? 255 : v;
        }
        return outside * 4 < samples;
    };
    auto correlation = [&](const std::vector<double>& a, const std::vector<double>& b) {
        double ma = 0, mb = 0;
        for (int i = 0; i < samples; ++i) ma += a[i], mb += b[i];
        ma /= samples, mb /= samples;
        double ab = 0, aa = 0, bb = 0;
        for (int i = 0; i < samples; ++i)
            ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
        return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    };
    auto spreadOf = [&](const std::vector<double>& p) {
        double m = 0, v = 0;
        for (double x : p) m += x / samples;
        for (double x : p) v += (x - m) * (x - m) / samples;
        return std::sqrt(v);
    };
    // The rows reached on each side and the shift along the line there.
    double reachN[2] = {n0, n1}, reachS[2] = {0, 0};
    bool measured = false;
    if (samples >= 8) {
        std::vector<double> base, prev, other;
        profile(mid, 0, base);
        const double baseSpread = spreadOf(base);
        // The bars are at most maxHeight of their run tall (about the line read or to one side).
        const int reach = static_cast<int>(maxHeight * samples) + 4;
        for (int side = 0; side < 2; ++side) {
            const int sign = side ? 1 : -1;
            prev = base;
            double shift = 0;
            int misses = 0;
            for (int d = 1; d <= reach; ++d) {
                const double n = mid + sign * d;
                double best = -1, bestShift = shift;
                for (double s : {shift, shift - 1, shift + 1}) {
                    // Like the row before, and with half the contrast of the line read at
                    // least: no drifting off into a smooth picture, whose rows are alike too.
                    if (!profile(n, s, other) || spreadOf(other) < 0.5 * baseSpread) continue;
                    const double r = correlation(prev, other);
                    if (r > best + 1e-9) best = r, bestShift = s;
                }
                if (best < 0.4) {
                    if (++misses >= 3) break;
                    continue;
                }
                misses = 0;
                shift = bestShift;
                profile(n, shift, prev);
                if (sign * (n - reachN[side]) > 0) reachN[side] = n;
                reachS[side] = shift;
            }
        }
        if (reachN[1] - reachN[0] > maxHeight * samples) {
            // Followed too far (into a picture like bars): about the line read.
            reachN[0] = std::max(reachN[0], mid - maxHeight * samples / 2);
            reachN[1] = std::min(reachN[1], mid + maxHeight * samples / 2);
        }
        measured = reachN[1] - reachN[0] >= 0.08 * samples;
    }
    if (!measured) {
        const double want = heightPerLength * (a1 - a0);
        reachN[0] = std::min(reachN[0], mid - want / 2), reachN[1] = std::max(reachN[1], mid + want / 2);
    }
    // A pixel more on each side: the last rows followed may be the bars' blurred ends.
    const double top = reachN[0] - 1, bottom = reachN[1] + 1;
    c[0] = {lx + (a0 - 1 + reachS[0]) * dx + top * nx, ly + (a0 - 1 + reachS[0]) * dy + top * ny};
    c[1] = {lx + (a1 + 1 + reachS[0]) * dx + top * nx, ly + (a1 + 1 + reachS[0]) * dy + top * ny};
    c[2] = {lx + (a1 + 1 + reachS[1]) * dx + bottom * nx, ly + (a1 + 1 + reachS[1]) * dy + bottom * ny};
    c[3] = {lx + (a0 - 1 + reachS[1]) * dx + bottom * nx, ly + (a0 - 1 + reachS[1]) * dy + bottom * ny};
    (void)length;
}

// A bar code read on one line (as the reads here stop at the first line) is confirmed on
// another: the same code read, with the same text, in a few rows of its box on either side of
// that line, a row away from it. Textures such as fur give a line that decodes by chance
// now and then, never two.
bool readElsewhere(const ZXing::ImageView& view, int w, int h, const ZXing::Result& r, const TCodeCorner (&box)[4]) {
    const ZXing::Position& p = r.position();
    const int lx1 = std::min({p.topLeft().x, p.topRight().x, p.bottomLeft().x, p.bottomRight().x});
    const int lx2 = std::max({p.topLeft().x, p.topRight().x, p.bottomLeft().x, p.bottomRight().x});
    const int ly1 = std::min({p.topLeft().y, p.topRight().y, p.bottomLeft().y, p.bottomRight().y});
    const int ly2 = std::max({p.topLeft().y, p.topRight().y, p.bottomLeft().y, p.bottomRight().y});
    const TCodeBox b = CodeBoxOf(box, false, 0, w, h);
    const bool rows = lx2 - lx1 >= ly2 - ly1;  // read along a row: look above and below
    ZXing::DecodeHints hints;
    hints.setFormats(r.format()).setTryHarder(true).setTryRotate(false).setTryDownscale(false);
    hints.setMaxNumberOfSymbols(1).setMinLineCount(1);
    constexpr int kAway = 1, kRows = 8;
    for (int side = 0; side < 2; ++side) {
        int x1 = b.X1, y1 = b.Y1, x2 = b.X2, y2 = b.Y2;
        // Along the line, the quiet zones too (some readers look for them).
        const int pad = 4 + (rows ? x2 - x1 : y2 - y1) / 6;
        // Across it, a few rows next to it (on a turned long code, only rows near the one read
        // cross every bar).
        if (rows) {
            y1 = side ? ly2 + 1 + kAway : std::max(y1, ly1 - kAway - kRows);
            y2 = side ? std::min(y2, ly2 + 1 + kAway + kRows) : ly1 - kAway;
            x1 -= pad, x2 += pad;
        } else {
            x1 = side ? lx2 + 1 + kAway : std::max(x1, lx1 - kAway - kRows);
            x2 = side ? std::min(x2, lx2 + 1 + kAway + kRows) : lx1 - kAway;
            y1 -= pad, y2 += pad;
        }
        x1 = std::max(0, x1), y1 = std::max(0, y1), x2 = std::min(w, x2), y2 = std::min(h, y2);
        if (x2 - x1 < 3 || y2 - y1 < 3) continue;
        const ZXing::ImageView part(view.data(x1, y1), x2 - x1, y2 - y1, ZXing::ImageFormat::Lum, view.rowStride());
        try {
            const ZXing::Result again = ZXing::ReadBarcode(rows ? part : part.rotated(90), hints);
            if (again.isValid() && again.text() == r.text()) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

std::vector<Raw> readView(const ZXing::ImageView& view, int w, int h, Read read) {
    std::vector<Raw> out;
    const ZXing::DecodeHints hints = hintsOf(read);
    auto keep = [&](const ZXing::Result& r) {
        if (!r.isValid() || r.format() == BarcodeFormat::None) return false;
        Raw raw{r.text(), r.format(), {}};
        const ZXing::Position& p = r.position();
        raw.corners[0] = cornerOf(p.topLeft()), raw.corners[1] = cornerOf(p.topRight());
        raw.corners[2] = cornerOf(p.bottomRight()), raw.corners[3] = cornerOf(p.bottomLeft());
        if (BarcodeFormats(kLinear).testFlag(r.format())) {
            // DataBar Expanded is reported as the line of one of its segments.
            const double lengthen = r.format() == BarcodeFormat::DataBarExpanded ? 6 : 1;
            growBars(view, w, h, heightPerLength(r.format()), maxHeightOf(r.format()), lengthen, raw.corners);
            // DataBar, Code 93 and Code 128 carry checksums strong enough for one line.
            const BarcodeFormats strong = BarcodeFormat::DataBar | BarcodeFormat::DataBarExpanded |
                                          BarcodeFormat::Code93 | BarcodeFormat::Code128;
            raw.confirmed = strong.testFlag(r.format()) || readElsewhere(view, w, h, r, raw.corners);
        }
        // A code read from a view cut to its size may come without a position (MaxiCode): the
        // view is its box.
        const TCodeBox b = CodeBoxOf(raw.corners, false, 0, w, h);
        if ((read == Read::Maxi || read == Read::Pure) && (b.X2 - b.X1) * 4 < w && (b.Y2 - b.Y1) * 4 < h) {
            raw.corners[0] = {0, 0}, raw.corners[1] = {w - 1.0, 0};
            raw.corners[2] = {w - 1.0, h - 1.0}, raw.corners[3] = {0, h - 1.0};
        }
        out.push_back(std::move(raw));
        return true;
    };
    // zxing-cpp 1.4 throws on some pictures (std::out_of_range in its Aztec detector, from a
    // grid of one-pixel dots): such a read finds nothing.
    if (!barsRead(read)) {
        try {
            if (read == Read::Pure || read == Read::Aztec || read == Read::Maxi) keep(ZXing::ReadBarcode(view, hints));
            else
                for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) keep(r);
        } catch (const std::exception&) {
        }
        return out;
    }
    // One bar code at a time; each found one is painted white (its box and a margin) in a copy
    // of the view before the next read.
    std::vector<uint8_t> copy;
    ZXing::ImageView current = view;
    for (int n = 0; n < kBarCodesPerView; ++n) {
        bool got = false;
        try {
            got = keep(ZXing::ReadBarcode(current, hints));
        } catch (const std::exception&) {
        }
        if (!got) break;
        if (copy.empty()) {
            copy.resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y) std::copy_n(view.data(0, y), w, copy.data() + static_cast<size_t>(y) * w);
            current = ZXing::ImageView(copy.data(), w, h, ZXing::ImageFormat::Lum, w);
        }
        const TCodeBox b = CodeBoxOf(out.back().corners, false, 0, w, h);
        const int m = 2 + std::min(b.X2 - b.X1, b.Y2 - b.Y1) / 8;
        for (int y = std::max(0, b.Y1 - m); y < std::min(h, b.Y2 + m); ++y)
            std::fill(copy.data() + static_cast<size_t>(y) * w + std::max(0, b.X1 - m),
                      copy.data() + static_cast<size_t>(y) * w + std::min(w, b.X2 + m), uint8_t{255});
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const Raw& r) { return !r.confirmed; }), out.end());
    return out;
}

// The same code read twice (by two jobs, or on two lines): the same text, boxes that overlap.
bool sameCode(const TFinding& a, const TFinding& b) {
    return a.Text == b.Text && std::min(a.X2, b.X2) > std::max(a.X1, b.X1) && std::min(a.Y2, b.Y2) > std::max(a.Y1, b.Y1);
}

// Overlapping tiles of 1/parts of a w x h view, overlapping by half a tile.
void addTiles(std::vector<Job>& jobs, int copy, int w, int h, int parts, Read read) {
    const int n = 2 * parts - 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) jobs.push_back({copy, i * w / (2 * parts), j * h / (2 * parts), w / parts, h / parts, read});
}

// Starts of tiles of `tile` along `size`, overlapping by at least a quarter of a tile.
std::vector<int> tileStarts(int size, int tile) {
    if (size <= tile) return {0};
    const int step = tile * 3 / 4;
    const int n = (size - tile + step - 1) / step + 1;
    std::vector<int> s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<int>(static_cast<int64_t>(size - tile) * i / (n - 1)));
    return s;
}

TGreyPicture doubled(const TGreyPicture& p) {
    // Bilinear, pixel centres kept: the new pixel 2x + 0.5 lies at x + 0.25 / x + 0.75.
    TGreyPicture d;
    d.Width = p.Width * 2, d.Height = p.Height * 2;
    d.Pixels.resize(static_cast<size_t>(d.Width) * d.Height);
    for (int y = 0; y < d.Height; ++y) {
        const double sy = (y + 0.5) / 2 - 0.5;
        const int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, p.Height - 1), y1 = std::min(y0 + 1, p.Height - 1);
        const int fy = std::clamp(static_cast<int>(std::lround((sy - std::floor(sy)) * 4)), 0, 4);
        const uint8_t *r0 = p.Row(y0), *r1 = p.Row(y1);
        uint8_t* o = d.Pixels.data() + static_cast<size_t>(y) * d.Width;
        for (int x = 0; x < d.Width; ++x) {
            const double sx = (x + 0.5) / 2 - 0.5;
            const int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, p.Width - 1), x1 = std::min(x0 + 1, p.Width - 1);
            const int fx = std::clamp(static_cast<int>(std::lround((sx - std::floor(sx)) * 4)), 0, 4);
            const int top = r0[x0] * (4 - fx) + r0[x1] * fx, bottom = r1[x0] * (4 - fx) + r1[x1] * fx;
            o[x] = static_cast<uint8_t>((top * (4 - fy) + bottom * fy + 8) / 16);
        }
    }
    return d;
}

// Views around the bull's-eyes in a copy (or the full picture, copy -1): for an Aztec code a
// square centred on it (as large as a code of 48 modules), for a MaxiCode a few views as large
// as the code would be (its rings are a fixed share of it: the code is 6.8 and 6.4 outer
// radii wide and tall).
constexpr size_t kBullseyes = 24;

void addBullseyeJobs(std::vector<Job>& jobs, int copy, const TGreyPicture& p, int rowStep) {
    for (const TBullseye& b : FindBullseyes(p.Pixels.data(), p.Width, p.Height, p.Width, rowStep, kBullseyes)) {
        auto add = [&](double halfW, double halfH, Read read) {
            const int x1 = std::max(0, static_cast<int>(b.X - halfW)), y1 = std::max(0, static_cast<int>(b.Y - halfH));
            const int x2 = std::min(p.Width, static_cast<int>(std::ceil(b.X + halfW)));
            const int y2 = std::min(p.Height, static_cast<int>(std::ceil(b.Y + halfH)));
            if (x2 - x1 >= 8 && y2 - y1 >= 8) jobs.push_back({copy, x1, y1, x2 - x1, y2 - y1, read});
        };
        if (!b.Maxi) {
            add(24 * b.Unit, 24 * b.Unit, Read::Aztec);
        } else {
            const double r = 6.3 * b.Unit;
            for (double k : {3.45, 3.6, 3.8}) add(k * r, k * r * 3.22 / 3.42, Read::Maxi);
        }
    }
}

class CodeFinder : public TFinder {
public:
    TFindKinds Kinds() const override { return FindBit(TFindKind::Code); }
    double Weight() const override { return 0.5; }

    std::vector<TFinding> Find(const TGreyPicture& picture, TFindKinds, const TFindProgress& progress) override {
        std::vector<TFinding> out;
        if (picture.Width <= 0 || picture.Height <= 0 ||
            picture.Pixels.size() < static_cast<size_t>(picture.Width) * picture.Height)
            return out;
        if (progress) progress(0);
        const int64_t pixels = static_cast<int64_t>(picture.Width) * picture.Height;
        std::vector<Copy> copies;
        std::vector<Job> jobs;
        // The search copy: whole, tiles, the other binarizer, pure, DataBars.
        copies.emplace_back();
        copies[0].picture = Reduced(picture, kSearchPixels, copies[0].scale);
        {
            const int w = copies[0].picture.Width, h = copies[0].picture.Height;
            for (Read r : {Read::Matrix, Read::Bars, Read::Histogram, Read::Pure}) jobs.push_back({0, 0, 0, w, h, r});
            for (int parts : {2, 4}) {
                if (w / parts < 300 || h / parts < 300) break;
                addTiles(jobs, 0, w, h, parts, Read::Matrix);
                // Above the search size, tiles of the full picture look for small bar codes.
                if (parts == 2 || pixels <= kSearchPixels) addTiles(jobs, 0, w, h, parts, Read::Bars);
                if (parts == 2 && pixels <= kSearchPixels) addTiles(jobs, 0, w, h, parts, Read::Histogram);
            }
        }
        // Bull's-eyes first: their views are read once every other job is done.
        jobs.insert(jobs.begin(), {0, 0, 0, copies[0].picture.Width, copies[0].picture.Height, Read::Bullseyes});
        // Shrunk copies for large plain codes.
        for (int64_t most : {int64_t{400'000}, int64_t{100'000}}) {
            const TGreyPicture& base = copies[0].picture;
            if (static_cast<int64_t>(base.Width) * base.Height <= most * 2) continue;
            Copy c;
            double s = 1;
            c.picture = Reduced(base, most, s);
            c.scale = copies[0].scale * s;
            copies.push_back(std::move(c));
            const int i = static_cast<int>(copies.size()) - 1;
            for (Read r : {Read::Matrix, Read::Bars, Read::Histogram})
                jobs.push_back({i, 0, 0, copies[i].picture.Width, copies[i].picture.Height, r});
        }
        // Small pictures at twice their size.
        if (pixels <= kSmallPixels) {
            Copy c;
            c.picture = doubled(picture);
            c.scale = 0.5;
            copies.push_back(std::move(c));
            const int i = static_cast<int>(copies.size()) - 1;
            for (Read r : {Read::Matrix, Read::Bars, Read::Histogram})
                jobs.push_back({i, 0, 0, copies[i].picture.Width, copies[i].picture.Height, r});
            jobs.push_back({i, 0, 0, copies[i].picture.Width, copies[i].picture.Height, Read::Bullseyes});
        }
        // Tiles of the full picture for the codes too small for the search copy.
        if (pixels > kSearchPixels)
            for (int y : tileStarts(picture.Height, kFullTile))
                for (int x : tileStarts(picture.Width, kFullTile)) {
                    const int w = std::min(kFullTile, picture.Width - x), h = std::min(kFullTile, picture.Height - y);
                    jobs.push_back({-1, x, y, w, h, Read::QuickMatrix});
                    jobs.push_back({-1, x, y, w, h, Read::QuickBars});
                }

        std::vector<std::vector<TFinding>> found(jobs.size());
        std::vector<std::vector<Job>> later(jobs.size());  // the views around bull's-eyes
        auto run = [&](size_t k) {
            const Job j = jobs[k];
            const TGreyPicture& p = j.copy < 0 ? picture : copies[j.copy].picture;
            const double scale = j.copy < 0 ? 1 : copies[j.copy].scale;
            if (j.read == Read::Bullseyes) {
                addBullseyeJobs(later[k], j.copy, p, j.copy < 0 ? 2 : 1);
                return;
            }
            const ZXing::ImageView view(p.Row(j.y) + j.x, j.w, j.h, ZXing::ImageFormat::Lum, p.Width);
            for (Raw& r : readView(view, j.w, j.h, j.read)) {
                const bool linear = BarcodeFormats(kLinear).testFlag(r.format);
                TCodeCorner c[4];
                for (int i = 0; i < 4; ++i) c[i] = {(r.corners[i].x + j.x) * scale, (r.corners[i].y + j.y) * scale};
                TCodeBox b = CodeBoxOf(c, false, 0, picture.Width, picture.Height);
                // A pixel of a shrunk copy covers `scale` full-size pixels.
                if (scale > 1) {
                    b.X2 = std::min(picture.Width, b.X2 + static_cast<int>(std::ceil(scale)) - 1);
                    b.Y2 = std::min(picture.Height, b.Y2 + static_cast<int>(std::ceil(scale)) - 1);
                }
                if (b.X2 <= b.X1 || b.Y2 <= b.Y1) continue;
                TFinding f;
                f.Kind = TFindKind::Code;
                f.X1 = b.X1, f.Y1 = b.Y1, f.X2 = b.X2, f.Y2 = b.Y2;
                f.Score = 1;  // a code that decodes is certain
                f.Text = std::move(r.text);
                f.Linear = linear;
                found[k].push_back(std::move(f));
            }
        };
        // Runs jobs[from, jobs.size()) on the workers; the calling thread works too and reports
        // the share done (scaled into [p0, p1]) after each job of its own.
        double shown = 0;
        auto runAll = [&](size_t from, double p0, double p1) {
            const size_t end = jobs.size();
            // Largest views first, so that no long read is left to the end; the results stay
            // in the jobs' order.
            std::vector<size_t> order(end - from);
            for (size_t i = 0; i < order.size(); ++i) order[i] = from + i;
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return int64_t{jobs[a].w} * jobs[a].h > int64_t{jobs[b].w} * jobs[b].h;
            });
            std::atomic<size_t> next{0}, done{0};
            std::vector<std::thread> pool;
            const int workers = std::clamp(DetectThreads(), 1, std::max(1, static_cast<int>(end - from)));
            for (int w = 1; w < workers; ++w)
                pool.emplace_back([&] {
                    for (size_t i; (i = next++) < order.size(); ++done) run(order[i]);
                });
            for (size_t i; (i = next++) < order.size();) {
                run(order[i]);
                const double p = p0 + (p1 - p0) * static_cast<double>(++done) / static_cast<double>(end - from);
                if (progress && p > shown) progress(shown = p);
            }
            for (auto& t : pool) t.join();
        };
        runAll(0, 0, 0.9);
        const size_t first = jobs.size();
        for (auto& list : later) jobs.insert(jobs.end(), list.begin(), list.end());
        found.resize(jobs.size());
        later.resize(jobs.size());
        runAll(first, 0.9, 0.99);

        // In the jobs' order, each code joins the first one it overlaps with the same text;
        // joined boxes may then overlap others, so that is repeated until nothing joins.
        for (auto& list : found)
            for (TFinding& f : list) out.push_back(std::move(f));
        for (bool joined = true; joined;) {
            joined = false;
            for (size_t a = 0; a < out.size() && !joined; ++a)
                for (size_t b = a + 1; b < out.size() && !joined; ++b)
                    if (sameCode(out[a], out[b])) {
                        out[a].X1 = std::min(out[a].X1, out[b].X1), out[a].Y1 = std::min(out[a].Y1, out[b].Y1);
                        out[a].X2 = std::max(out[a].X2, out[b].X2), out[a].Y2 = std::max(out[a].Y2, out[b].Y2);
                        out.erase(out.begin() + static_cast<std::ptrdiff_t>(b));
                        joined = true;
                    }
        }
        if (progress) progress(1);
        return out;
    }
};

}  // namespace

std::unique_ptr<TFinder> MakeCodeFinder() { return std::make_unique<CodeFinder>(); }
