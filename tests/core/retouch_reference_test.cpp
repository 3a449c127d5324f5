// The brush against a plain, step-by-step implementation of its rules: the stroke buffer is a
// real buffer that is reallocated on growth and refreshed from the picture at every stamp, and the
// commit pixelates, feathers and composites the whole buffer. Recorded strokes are played through
// both, and the committed pictures must agree byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "core/pixelize.h"
#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/view_base.h"

namespace {

int64_t roundHalfEven(int64_t a, int64_t b) {  // Round(a / b), b > 0
    int64_t f = a / b;
    if (a % b != 0 && a < 0) --f;  // floor
    const int64_t twice = 2 * (a - f * b);
    if (twice > b) return f + 1;
    if (twice < b) return f;
    return (f % 2 == 0) ? f : f + 1;
}

struct RefBrush {
    // Settings.
    int w = 50, h = 50, pixelSize = 10, feather = 2;
    TIECursorShape shape = iecsCircle;
    // Stroke state.
    bool stroke = false;
    int ox = 0, oy = 0, bw = 0, bh = 0;
    std::vector<uint8_t> rgb, cov;  // bw * bh pixels
    int lastX = 0, lastY = 0, offX = 0, offY = 0;

    int cell() const { return std::max(pixelSize, 2); }  // one-pixel cells would hide nothing
    int step() const { return std::min(cell(), std::min(w, h) / 2); }
    int q(int v) const {
        const int s = step();
        return s < 2 ? v : s * (v / s) + s / 2;
    }

    static void pixelAt(const TIEBitmap& pic, int x, int y, uint8_t out[3]) {
        const uint8_t* row = pic.ScanLine(y);
        if (pic.PixelFormat() == ie1g) {
            const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            out[0] = out[1] = out[2] = v;
        } else {
            std::memcpy(out, row + 3 * x, 3);
        }
    }

    void stamp(const TIEBitmap& pic, int X, int Y) {
        if (bw == 0 && bh == 0) {
            bw = w;
            bh = h;
            rgb.assign(static_cast<size_t>(bw) * bh * 3, 0);
            cov.assign(static_cast<size_t>(bw) * bh, 0);
            if (bw == 0 || bh == 0) bw = bh = 0;
        }
        // Refresh the colour planes from the picture.
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const int px = x + ox, py = y + oy;
                if (px >= 0 && py >= 0 && px < pic.Width() && py < pic.Height())
                    pixelAt(pic, px, py, &rgb[(static_cast<size_t>(y) * bw + x) * 3]);
            }
        const auto rows = BrushStampRows(shape, w, h);
        for (int j = 0; j <= h; ++j)
            for (int i = rows[j].first; i <= rows[j].second; ++i) {
                const int x = X + i, y = Y + j;
                if (x >= 0 && y >= 0 && x < bw && y < bh) cov[static_cast<size_t>(y) * bw + x] = 255;
            }
    }

    void segment(const TIEBitmap& pic, int px, int py) {
        const int PW = pic.Width(), PH = pic.Height();
        px = std::clamp(px, -w, PW + w);
        py = std::clamp(py, -h, PH + h);
        const int Sx = q(px - w / 2), Sy = q(py - h / 2);
        if (!stroke) {
            stroke = true;
            ox = Sx;
            oy = Sy;
            bw = bh = 0;
            rgb.clear();
            cov.clear();
        } else {
            int L = std::max(0, ox - Sx + 30), R = std::max(0, Sx + w - ox - bw + 30);
            int T = std::max(0, oy - Sy + 30), B = std::max(0, Sy + h - oy - bh + 30);
            if (ox - L < 0) L = ox;
            if (ox + R > PW - 1) R = PW - 1 - ox;
            if (oy - T < 0) T = oy;
            if (oy + B > PH - 1) B = PH - 1 - oy;
            if (L || R || T || B) {
                int nw = bw + L + R, nh = bh + T + B;
                if (nw <= 0 || nh <= 0) nw = nh = 0;
                std::vector<uint8_t> nrgb(static_cast<size_t>(nw) * nh * 3, 0), ncov(static_cast<size_t>(nw) * nh, 0);
                for (int y = 0; y < nh; ++y)
                    for (int x = 0; x < nw; ++x) {
                        const int sx = x - L, sy = y - T;
                        if (sx < 0 || sy < 0 || sx >= bw || sy >= bh) continue;
                        ncov[static_cast<size_t>(y) * nw + x] = cov[static_cast<size_t>(sy) * bw + sx];
                        std::memcpy(&nrgb[(static_cast<size_t>(y) * nw + x) * 3], &rgb[(static_cast<size_t>(sy) * bw + sx) * 3], 3);
                    }
                rgb.swap(nrgb);
                cov.swap(ncov);
                bw = nw;
                bh = nh;
                ox -= L;
                oy -= T;
            }
        }
        const int Px = q(lastX - w / 2), Py = q(lastY - h / 2);
        const int dx = std::abs(Sx - Px), dy = std::abs(Sy - Py);
        const int sgx = Sx >= Px ? 1 : -1, sgy = Sy >= Py ? 1 : -1;
        if (dx == 0 && dy == 0) {
            stamp(pic, Sx - ox, Sy - oy);
        } else if (dx > dy) {
            for (int i = 0; i <= dx; ++i) {
                const int cx = Px + sgx * i, cy = Py + sgy * static_cast<int>(roundHalfEven(int64_t(i) * dy, dx));
                stamp(pic, q(cx - ox), q(cy - oy));
            }
        } else {
            for (int j = 0; j <= dy; ++j) {
                const int cx = Px + sgx * static_cast<int>(roundHalfEven(int64_t(j) * dx, dy)), cy = Py + sgy * j;
                stamp(pic, q(cx - ox), q(cy - oy));
            }
        }
        lastX = px;
        lastY = py;
    }

    void press(const TIEBitmap& pic, int x, int y, bool shift) {
        offX = offY = 0;
        if (shift) {
            const int g = std::max(std::min(w, h), 10);
            offX = x - g * static_cast<int>(roundHalfEven(x, g));
            offY = y - g * static_cast<int>(roundHalfEven(y, g));
        }
        stroke = false;
        lastX = x;
        lastY = y;
        segment(pic, x, y);
    }
    void move(const TIEBitmap& pic, int x, int y, bool shift) {
        if (!stroke) return;
        if (shift) {
            const int g = std::max(std::min(w, h), 10);
            x = g * static_cast<int>(roundHalfEven(x, g)) + offX;
            y = g * static_cast<int>(roundHalfEven(y, g)) + offY;
        }
        if (x != lastX || y != lastY) segment(pic, x, y);
    }

    static void featherPlain(std::vector<uint8_t>& a, int W, int H, int n) {
        if (n <= 0 || W == 0 || H == 0) return;
        const int d = 256 / std::min(n, 256);
        auto scan = [&](int start, int count, int stride) {
            int limit = 255;
            for (int k = 0; k < count; ++k) {
                uint8_t& c = a[static_cast<size_t>(start + k * stride)];
                if (limit < c) {
                    limit = std::min(limit + d, 255);
                    if (c > limit) c = static_cast<uint8_t>(limit);
                } else {
                    limit = c;
                }
            }
        };
        for (int y = 0; y < H; ++y) {
            scan(y * W, W, 1);
            scan(y * W + W - 1, W, -1);
        }
        for (int x = 0; x < W; ++x) {
            scan(x, H, W);
            scan((H - 1) * W + x, H, -W);
        }
        const std::vector<uint8_t> c = a;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!c[static_cast<size_t>(y) * W + x]) continue;
                const int l = c[static_cast<size_t>(y) * W + std::max(x - 1, 0)];
                const int r = c[static_cast<size_t>(y) * W + std::min(x + 1, W - 1)];
                const int u = c[static_cast<size_t>(std::max(y - 1, 0)) * W + x];
                const int dn = c[static_cast<size_t>(std::min(y + 1, H - 1)) * W + x];
                a[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>((l + r + u + dn) / 4);
            }
    }

    // The composite the commit makes, onto `pic` (converted to ie24RGB and back).
    void commit(TIEBitmap& pic) {
        if (!stroke) return;
        stroke = false;
        const TIEPixelFormat fmt = pic.PixelFormat();
        pic.ConvertPixelFormat(ie24RGB);
        if (bw > 0 && bh > 0) {
            TIEBitmap buf;
            buf.SetLocation(ieMemory);
            buf.Allocate(bw, bh, ie24RGB);
            for (int y = 0; y < bh; ++y) std::memcpy(buf.ScanLine(y), &rgb[static_cast<size_t>(y) * bw * 3], static_cast<size_t>(bw) * 3);
            PixelizeBitmap(&buf, nullptr, cell(), 0, 0, INT_MAX, INT_MAX);
            std::vector<uint8_t> a = cov;
            featherPlain(a, bw, bh, feather);
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    const int px = x + ox, py = y + oy;
                    if (px < 0 || py < 0 || px >= pic.Width() || py >= pic.Height()) continue;
                    const int al = a[static_cast<size_t>(y) * bw + x];
                    const uint8_t* s = buf.ScanLine(y) + 3 * x;
                    uint8_t* d = pic.ScanLine(py) + 3 * px;
                    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * al + d[k] * (255 - al) + 127) / 255);
                }
        }
        pic.ConvertPixelFormat(fmt);
    }
};

enum Kind { Down, Move, Up, Esc, Size, Cell, Feather };  // the last three: a setting changed to x
struct Ev {
    Kind kind;
    int x = 0, y = 0;
    bool shift = false;
};
using Stroke = std::vector<Ev>;

void fillPicture(TIEBitmap& b, int W, int H, uint32_t seed) {
    b.SetLocation(ieMemory);
    b.Allocate(W, H, ie24RGB);
    std::mt19937 rng(seed);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            row[3 * x] = static_cast<uint8_t>((x * 7 + rng() % 40) & 0xFF);
            row[3 * x + 1] = static_cast<uint8_t>((y * 5 + rng() % 60) & 0xFF);
            row[3 * x + 2] = static_cast<uint8_t>(rng() & 0xFF);
        }
    }
}

std::vector<uint8_t> pixels(const TIEBitmap& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) {
        const int64_t n = IERowLen(b.Width(), b.BitCount());
        const uint8_t* r = b.ScanLine(y);
        if (b.PixelFormat() == ie1g) {
            // Only the bits of real pixels count; padding bits are not the picture's.
            for (int x = 0; x < b.Width(); ++x) out.push_back((r[x >> 3] >> (7 - (x & 7))) & 1);
        } else {
            out.insert(out.end(), r, r + std::min<int64_t>(n, 3LL * b.Width()));
        }
    }
    return out;
}

struct BrushSetup {
    int W = 160, H = 120;
    int brush = 30;  // packed BrushSize
    int pixelSize = 10;
    TIECursorShape shape = iecsCircle;
    int feather = 2;
    bool mono = false;
};

class Harness {
public:
    explicit Harness(const BrushSetup& s) : s_(s) {
        fillPicture(*view.IEBitmap(), s.W, s.H, 1234u + s.W);
        if (s.mono) view.IEBitmap()->ConvertPixelFormat(ie1g);
        reference.Assign(view.IEBitmap());
        view.SetClientSize(s.W, s.H);
        tool = view.RetouchTool();
        tool->PixelSize = s.pixelSize;
        tool->SetBrushSize(s.brush);
        tool->SetBrushShape(s.shape);
        tool->FeatherWidth = s.feather;
        view.SetMouseInteractGeneral(MI(miRetouchTool));
        ref.w = tool->BrushWidth();
        ref.h = tool->BrushHeight();
        ref.pixelSize = s.pixelSize;
        ref.shape = s.shape;
        ref.feather = s.feather;
    }

    // Plays the events through the view and the reference; checks the buffer after each one.
    void Play(const Stroke& st) {
        for (const Ev& e : st) {
            const TShiftState sh = e.shift ? ssShift : 0;
            switch (e.kind) {
                case Down:
                    view.MouseDown(mbLeft, sh | ssLeft, e.x, e.y);
                    ref.press(reference, e.x, e.y, e.shift);
                    break;
                case Move:
                    view.MouseMove(sh | ssLeft, e.x, e.y);
                    ref.move(reference, e.x, e.y, e.shift);
                    break;
                case Up:
                    view.MouseUp(mbLeft, sh, e.x, e.y);
                    ref.commit(reference);
                    break;
                case Esc: {
                    int key = ieKeyEscape;
                    view.KeyDown(key, 0);
                    ref.stroke = false;
                    break;
                }
                case Size:
                    tool->SetBrushSize(e.x);
                    ref.w = tool->BrushWidth();
                    ref.h = tool->BrushHeight();
                    break;
                case Cell:
                    tool->PixelSize = e.x;
                    ref.pixelSize = e.x;
                    break;
                case Feather:
                    tool->FeatherWidth = e.x;
                    ref.feather = e.x;
                    break;
            }
            ASSERT_EQ(tool->StrokeInProgress(), ref.stroke);
            if (ref.stroke) {
                ASSERT_EQ(tool->StrokeOriginX(), ref.ox);
                ASSERT_EQ(tool->StrokeOriginY(), ref.oy);
                ASSERT_EQ(tool->StrokeWidth(), ref.bw);
                ASSERT_EQ(tool->StrokeHeight(), ref.bh);
                ASSERT_EQ(tool->LastX(), ref.lastX);
                ASSERT_EQ(tool->LastY(), ref.lastY);
            }
        }
    }

    // Full buffer check (slower): colour planes and coverage.
    void CheckBuffer() {
        auto b = tool->StrokeBitmap();
        ASSERT_TRUE(b);
        ASSERT_EQ(b->Width(), ref.bw);
        ASSERT_EQ(b->Height(), ref.bh);
        for (int y = 0; y < ref.bh; ++y) {
            ASSERT_EQ(0, std::memcmp(b->ScanLine(y), &ref.rgb[static_cast<size_t>(y) * ref.bw * 3], static_cast<size_t>(ref.bw) * 3)) << y;
            ASSERT_EQ(0, std::memcmp(b->AlphaChannel()->ScanLine(y), &ref.cov[static_cast<size_t>(y) * ref.bw], static_cast<size_t>(ref.bw))) << y;
        }
    }

    // The preview at 100 % over the picture must show what the commit would make.
    void CheckPreview() {
        const TIEBitmap& pic = *view.IEBitmap();
        std::vector<uint32_t> canvasBits(static_cast<size_t>(s_.W) * s_.H);
        TIEBitmap pic24;
        pic24.SetLocation(ieMemory);
        pic24.Assign(&pic);
        pic24.ConvertPixelFormat(ie24RGB);
        for (int y = 0; y < s_.H; ++y)
            for (int x = 0; x < s_.W; ++x) {
                const uint8_t* p = pic24.ScanLine(y) + 3 * x;
                canvasBits[static_cast<size_t>(y) * s_.W + x] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
            }
        TIECanvas c;
        c.bits = canvasBits.data();
        c.width = c.stride = s_.W;
        c.height = s_.H;
        tool->DrawPreview(c);
        RefBrush copy = ref;
        TIEBitmap expected;
        expected.SetLocation(ieMemory);
        expected.Assign(&pic24);
        copy.commit(expected);
        for (int y = 0; y < s_.H; ++y)
            for (int x = 0; x < s_.W; ++x) {
                const uint8_t* p = expected.ScanLine(y) + 3 * x;
                const uint32_t want = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
                ASSERT_EQ(canvasBits[static_cast<size_t>(y) * s_.W + x], want) << x << "," << y;
            }
    }

    void ExpectSamePicture() {
        ASSERT_EQ(view.IEBitmap()->PixelFormat(), reference.PixelFormat());
        ASSERT_EQ(view.IEBitmap()->Width(), reference.Width());
        ASSERT_EQ(view.IEBitmap()->Height(), reference.Height());
        const auto a = pixels(*view.IEBitmap()), b = pixels(reference);
        ASSERT_EQ(a.size(), b.size());
        size_t diff = 0;
        for (size_t i = 0; i < a.size(); ++i) diff += a[i] != b[i];
        ASSERT_EQ(diff, 0u) << "bytes differing from the plain implementation";
    }

    BrushSetup s_;
    TIEViewBase view;
    TIERetouchToolInteraction* tool = nullptr;
    TIEBitmap reference;
    RefBrush ref;
};

Stroke line(int x0, int y0, int x1, int y1, int steps, bool shift = false) {
    Stroke s{{Down, x0, y0, shift}};
    for (int i = 1; i <= steps; ++i)
        s.push_back({Move, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, shift});
    s.push_back({Up, x1, y1, shift});
    return s;
}

Stroke path(std::initializer_list<std::pair<int, int>> pts, int stepsPerLeg, bool shift = false) {
    std::vector<std::pair<int, int>> p(pts);
    Stroke s{{Down, p[0].first, p[0].second, shift}};
    for (size_t k = 1; k < p.size(); ++k)
        for (int i = 1; i <= stepsPerLeg; ++i)
            s.push_back({Move, p[k - 1].first + (p[k].first - p[k - 1].first) * i / stepsPerLeg,
                         p[k - 1].second + (p[k].second - p[k - 1].second) * i / stepsPerLeg, shift});
    s.push_back({Up, p.back().first, p.back().second, shift});
    return s;
}

Stroke randomStroke(std::mt19937& rng, int W, int H) {
    std::uniform_int_distribution<int> ux(-W / 2, W + W / 2), uy(-H / 2, H + H / 2), jump(0, 9), d(-12, 12);
    int x = ux(rng), y = uy(rng);
    const bool shift = rng() % 5 == 0;
    Stroke s{{Down, x, y, shift}};
    const int n = 5 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
        if (jump(rng) == 0) {
            x = ux(rng);
            y = uy(rng);
        } else {
            x += d(rng);
            y += d(rng);
        }
        s.push_back({Move, x, y, shift && rng() % 4 != 0});
    }
    s.push_back({Up, x, y, false});
    return s;
}

struct Recorded {
    const char* name;
    BrushSetup setup;
    std::vector<Stroke> strokes;
};

std::vector<Recorded> recordedStrokes() {
    std::vector<Recorded> r;
    r.push_back({"click", {}, {Stroke{{Down, 70, 50}, {Up, 70, 50}}}});
    r.push_back({"short", {}, {line(40, 40, 70, 55, 6)}});
    r.push_back({"long zigzag", {}, {path({{20, 20}, {140, 30}, {30, 100}, {150, 110}, {10, 60}, {80, 5}}, 40)}});
    r.push_back({"fast", {}, {path({{10, 10}, {150, 100}, {20, 110}, {140, 15}}, 1)}});
    r.push_back({"every edge",
                 {},
                 {path({{-40, -40}, {200, -10}, {190, 160}, {-30, 150}, {-60, 60}, {80, 60}}, 25),
                  path({{-500, 60}, {700, 60}}, 3), path({{80, -400}, {80, 600}}, 2),
                  path({{-5000, 70}, {60, 40}}, 1), path({{90, 9000}, {100, 20}, {-7000, -3000}}, 1)}});
    r.push_back({"starts outside bottom right", {}, {path({{170, 130}, {155, 115}, {100, 90}, {165, 20}}, 12)}});
    r.push_back({"shift grid", {}, {line(33, 27, 131, 97, 30, true), path({{17, 93}, {120, 12}}, 25, true)}});
    BrushSetup b20;
    b20.brush = 20;
    b20.pixelSize = 25;
    r.push_back({"brush 20 cell 25", b20, {line(10, 60, 150, 70, 50), path({{150, 10}, {5, 115}}, 9)}});
    BrushSetup p1;
    p1.pixelSize = 1;
    r.push_back({"cell 1 acts as 2", p1, {line(10, 10, 150, 110, 20)}});
    BrushSetup p0;
    p0.pixelSize = 0;
    r.push_back({"cell 0 acts as 2", p0, {line(150, 10, 10, 110, 20)}});
    BrushSetup rect;
    rect.shape = iecsRectangle;
    rect.brush = 10 * 10000 + 24;  // 10 wide, 24 high
    rect.pixelSize = 7;
    r.push_back({"rectangle 10x24", rect, {path({{5, 5}, {150, 40}, {30, 115}}, 30)}});
    BrushSetup ellipse;
    ellipse.brush = 41 * 10000 + 17;
    ellipse.pixelSize = 13;
    r.push_back({"ellipse 41x17", ellipse, {path({{150, 115}, {5, 5}, {150, 5}}, 35)}});
    BrushSetup mono;
    mono.mono = true;
    mono.pixelSize = 8;
    r.push_back({"black and white", mono, {path({{10, 10}, {150, 60}, {20, 110}}, 30)}});
    for (int fw : {0, 1, 3, 7}) {
        BrushSetup f;
        f.feather = fw;
        f.pixelSize = 6;
        r.push_back({"feather width", f, {path({{10, 100}, {150, 20}, {60, 110}}, 20)}});
    }
    BrushSetup big;
    big.brush = 90;
    big.pixelSize = 60;
    r.push_back({"brush 90 cell 60", big, {path({{-20, 10}, {170, 110}, {80, -30}}, 40)}});
    BrushSetup wide;
    wide.brush = 30;
    wide.pixelSize = 45;  // cells wider than the growth margin: edge cells are seen growing
    r.push_back({"cells wider than the margin", wide, {path({{5, 5}, {60, 30}, {155, 115}, {20, 100}}, 30)}});
    // One wobbly stroke each way across a wider picture: left to right and right to left, down
    // and up. Growing to the left or upwards moves the buffer's origin and with it the grid: by
    // whole cells where the cell is no larger than the stamp step, else by less than a cell.
    for (auto [pen, cell] : {std::pair{90, 60}, std::pair{40, 5}, std::pair{32, 24}, std::pair{20, 13}}) {
        BrushSetup d;
        d.W = 400;
        d.H = 260;
        d.brush = pen;
        d.pixelSize = cell;
        auto across = [](int x0, int y0, int x1, int y1, int wx, int wy) {
            Stroke st{{Down, x0, y0}};
            for (int i = 1; i <= 40; ++i)
                st.push_back({Move, x0 + (x1 - x0) * i / 40 + (i % 3 - 1) * wx, y0 + (y1 - y0) * i / 40 + (i % 3 - 1) * wy});
            st.push_back({Up, x1, y1});
            return st;
        };
        r.push_back({"left to right, right to left", d, {across(15, 120, 390, 140, 0, 7), across(385, 150, 10, 110, 0, 7)}});
        r.push_back({"down, up", d, {across(180, 10, 210, 250, 7, 0), across(230, 255, 190, 5, 7, 0)}});
        r.push_back({"up and to the left", d, {across(395, 255, 5, 5, 4, 4)}});
    }
    Stroke changing = path({{10, 10}, {80, 60}}, 15);
    changing.insert(changing.begin() + 6, Ev{Size, 70});
    changing.insert(changing.begin() + 11, Ev{Cell, 23});
    changing.insert(changing.begin() + 14, Ev{Size, 12});
    changing.insert(changing.begin() + 16, Ev{Feather, 3});
    r.push_back({"sizes changed during the stroke", {}, {changing}});
    BrushSetup tiny;
    tiny.brush = 1;
    tiny.pixelSize = 3;
    r.push_back({"brush 1", tiny, {path({{-5, -5}, {165, 125}, {170, -3}}, 40)}});
    BrushSetup zero;
    zero.brush = 0;
    r.push_back({"brush 0", zero, {line(10, 10, 100, 100, 10)}});
    BrushSetup small;
    small.W = 7;
    small.H = 5;
    small.brush = 4;
    small.pixelSize = 2;
    r.push_back({"tiny picture", small, {path({{-3, -3}, {9, 6}, {0, 6}}, 7)}});
    return r;
}

TEST(RetouchReference, RecordedStrokesMatchThePlainImplementation) {
    for (const Recorded& rec : recordedStrokes()) {
        SCOPED_TRACE(rec.name);
        Harness hs(rec.setup);
        const auto before = pixels(*hs.view.IEBitmap());
        for (const Stroke& st : rec.strokes) {
            hs.Play(st);
            if (::testing::Test::HasFatalFailure()) return;
            hs.ExpectSamePicture();
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Every stroke here paints something, except where the brush has no extent.
        const bool unchanged = rec.setup.brush == 0;
        EXPECT_EQ(pixels(*hs.view.IEBitmap()) == before, unchanged);
    }
}

TEST(RetouchReference, BufferAndPreviewFollowThePlainImplementationDuringTheStroke) {
    for (const Recorded& rec : recordedStrokes()) {
        SCOPED_TRACE(rec.name);
        Harness hs(rec.setup);
        for (const Stroke& st : rec.strokes) {
            for (size_t i = 0; i < st.size(); ++i) {
                hs.Play(Stroke{st[i]});
                if (::testing::Test::HasFatalFailure()) return;
                if (hs.ref.stroke && (i % 2 == 0 || i + 2 >= st.size())) {
                    hs.CheckBuffer();
                    hs.CheckPreview();
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

TEST(RetouchReference, RandomStrokesMatchThePlainImplementation) {
    std::mt19937 rng(20261224);
    for (int round = 0; round < 12; ++round) {
        BrushSetup s;
        s.W = 60 + static_cast<int>(rng() % 120);
        s.H = 40 + static_cast<int>(rng() % 100);
        const int w = 1 + static_cast<int>(rng() % 40), h = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 40) : w;
        s.brush = w == h ? w : w * 10000 + h;
        s.pixelSize = static_cast<int>(rng() % 30);
        s.shape = rng() % 4 == 0 ? iecsRectangle : iecsCircle;
        s.feather = rng() % 5 == 0 ? static_cast<int>(rng() % 5) : 2;
        s.mono = rng() % 6 == 0;
        SCOPED_TRACE("round " + std::to_string(round));
        Harness hs(s);
        for (int k = 0; k < 4; ++k) {
            Stroke st = randomStroke(rng, s.W, s.H);
            if (rng() % 5 == 0) st.insert(st.begin() + static_cast<long>(st.size() / 2), Ev{Esc});
            if (rng() % 4 == 0) st.insert(st.begin() + static_cast<long>(st.size() / 3), Ev{Size, 1 + static_cast<int>(rng() % 60)});
            if (rng() % 4 == 0) st.insert(st.begin() + static_cast<long>(st.size() / 4), Ev{Cell, static_cast<int>(rng() % 40)});
            hs.Play(st);
            if (::testing::Test::HasFatalFailure()) return;
            hs.ExpectSamePicture();
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
