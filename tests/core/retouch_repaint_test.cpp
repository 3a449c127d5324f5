// The brush's live preview drawn the way a window draws it: after each move only the rectangles
// the brush asked to repaint are painted again (the picture, then the preview clipped to them),
// onto a screen that keeps everything else from before. That screen must equal the preview drawn
// from scratch after every move, in every direction of the stroke, for grids that stay put and
// grids that move with the stroke's origin, at 100 % and at other zooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/view_base.h"

namespace {

struct BrushCase {
    const char* name;
    int pen, cell;
    double zoom;
};

struct Screen {
    TIEViewBase view;
    TIERetouchToolInteraction* tool = nullptr;
    std::vector<uint32_t> kept;   // what the window shows, repainted rectangle by rectangle
    std::vector<uint32_t> under;  // the picture alone on the screen (it does not change while painting)
    std::vector<TRect> asked;
    int W, H;

    Screen(int w, int h, const BrushCase& s) : W(w), H(h) {
        TIEBitmap* b = view.IEBitmap();
        b->SetLocation(ieMemory);
        b->Allocate(W, H, ie24RGB);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t* p = b->ScanLine(y) + 3 * x;
                p[0] = static_cast<uint8_t>(x * 7 + y * 3);
                p[1] = static_cast<uint8_t>((x ^ y) * 5);
                p[2] = static_cast<uint8_t>(y * 11 + (x >> 2));
            }
        view.SetClientSize(W, H);
        view.SetZoom(s.zoom);
        tool = view.RetouchTool();
        tool->PixelSize = s.cell;
        tool->SetBrushSize(s.pen);
        // No zone cursor: its moves repaint the whole view, which would hide what the brush asks.
        view.AutoCursors = false;
        view.SetMouseInteractGeneral(MI(miRetouchTool));
        view.RequestRepaintRect = [this](const TRect& r) { asked.push_back(r); };
        view.RequestRepaint = [this] { asked.push_back(TRect{0, 0, W, H}); };
        under = kept = pictureOnScreen();
    }

    std::vector<uint32_t> pictureOnScreen() {
        std::vector<uint32_t> c(static_cast<size_t>(W) * H, 0xFF101010u);
        const TIEBitmap* b = view.IEBitmap();
        for (int sy = 0; sy < H; ++sy)
            for (int sx = 0; sx < W; ++sx) {
                const int px = view.XScr2Bmp(sx), py = view.YScr2Bmp(sy);
                if (px < 0 || py < 0 || px >= b->Width() || py >= b->Height()) continue;
                const uint8_t* p = b->ScanLine(py) + 3 * px;
                c[static_cast<size_t>(sy) * W + sx] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
            }
        return c;
    }

    void draw(std::vector<uint32_t>& bits, int l, int t, int r, int b) {
        TIECanvas c;
        c.bits = bits.data();
        c.width = c.stride = W;
        c.height = H;
        c.clipLeft = l;
        c.clipTop = t;
        c.clipRight = r;
        c.clipBottom = b;
        tool->DrawPreview(c);
    }

    // Repaints what the brush asked for; returns the screen area it covered.
    int64_t repaint() {
        int64_t area = 0;
        for (const TRect& a : asked) {
            const int l = std::clamp(a.Left, 0, W), t = std::clamp(a.Top, 0, H);
            const int r = std::clamp(a.Right, 0, W), b = std::clamp(a.Bottom, 0, H);
            if (l >= r || t >= b) continue;
            area += static_cast<int64_t>(r - l) * (b - t);
            for (int y = t; y < b; ++y)
                std::copy(under.begin() + y * W + l, under.begin() + y * W + r, kept.begin() + y * W + l);
            draw(kept, l, t, r, b);
        }
        asked.clear();
        return area;
    }

    // The first screen pixel (x + y * W) where the kept screen differs from a fresh drawing, or -1.
    int64_t firstDifference() {
        std::vector<uint32_t> fresh = under;
        draw(fresh, 0, 0, W, H);
        for (size_t i = 0; i < fresh.size(); ++i)
            if (fresh[i] != kept[i]) return static_cast<int64_t>(i);
        return -1;
    }

    int scrX(double px) const { return view.XBmp2Scr(static_cast<int>(px)); }
    int scrY(double py) const { return view.YBmp2Scr(static_cast<int>(py)); }
};

enum Dir { LeftToRight, RightToLeft, TopToBottom, BottomToTop, DiagonalUpLeft };

const char* dirName(Dir d) {
    const char* n[] = {"left to right", "right to left", "top to bottom", "bottom to top", "diagonal up and left"};
    return n[d];
}

// Picture points of a wobbly stroke across a W x H picture in direction d, `moves` moves long.
std::vector<std::pair<double, double>> strokeOf(Dir d, int W, int H, int moves) {
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i <= moves; ++i) {
        const double t = static_cast<double>(i) / moves, wob = 9 * std::sin(i / 3.0);
        double x = 0, y = 0;
        switch (d) {
            case LeftToRight: x = 10 + t * (W - 20), y = H / 2.0 + wob; break;
            case RightToLeft: x = W - 10 - t * (W - 20), y = H / 2.0 + wob; break;
            case TopToBottom: x = W / 2.0 + wob, y = 10 + t * (H - 20); break;
            case BottomToTop: x = W / 2.0 + wob, y = H - 10 - t * (H - 20); break;
            case DiagonalUpLeft: x = W - 5 - t * (W - 10), y = H - 5 - t * (H - 10) + wob; break;
        }
        pts.emplace_back(x, y);
    }
    return pts;
}

const BrushCase setups[] = {
    {"pen 90, cell 60 (the grid moves with the origin; blocks of 15)", 90, 60, 100},
    {"pen 40, cell 5 (cells smaller than the stamp step: the grid stays)", 40, 5, 100},
    {"pen 30, cell 10", 30, 10, 100},
    {"pen 20, cell 13 (step 10: blocks would be 1 pixel, none used)", 20, 13, 100},
    {"pen 32, cell 24 (step 16, blocks of 8)", 32, 24, 100},
    {"pen 90, cell 60 at 50 %", 90, 60, 50},
    {"pen 40, cell 5 at 300 %", 40, 5, 300},
    {"pen 30, cell 45 at 150 %", 30, 45, 150},
};

TEST(BrushRepaint, TheRepaintedRectanglesAloneGiveTheWholePreviewAfterEveryMove) {
    constexpr int W = 420, H = 300, Moves = 70;
    for (const BrushCase& s : setups)
        for (Dir d : {LeftToRight, RightToLeft, TopToBottom, BottomToTop, DiagonalUpLeft}) {
            SCOPED_TRACE(std::string(s.name) + ", " + dirName(d));
            Screen sc(W, H, s);
            const auto pts = strokeOf(d, W, H, Moves);
            sc.view.MouseDown(mbLeft, ssLeft, sc.scrX(pts[0].first), sc.scrY(pts[0].second));
            sc.repaint();
            for (int i = 1; i <= Moves; ++i) {
                sc.view.MouseMove(ssLeft, sc.scrX(pts[i].first), sc.scrY(pts[i].second));
                sc.repaint();
                const int64_t at = sc.firstDifference();
                ASSERT_EQ(at, -1) << "move " << i << ", screen pixel " << at % W << "," << at / W;
                if (i % 10 != 0 && i != Moves) continue;
                // The same moves on a brush that draws only now: nothing it keeps from earlier
                // drawings (cell colours, block sums) can be out of date.
                Screen once(W, H, s);
                once.view.MouseDown(mbLeft, ssLeft, once.scrX(pts[0].first), once.scrY(pts[0].second));
                for (int k = 1; k <= i; ++k) once.view.MouseMove(ssLeft, once.scrX(pts[k].first), once.scrY(pts[k].second));
                std::vector<uint32_t> fresh = once.under;
                once.draw(fresh, 0, 0, W, H);
                const auto diff = std::mismatch(fresh.begin(), fresh.end(), sc.kept.begin());
                ASSERT_TRUE(diff.first == fresh.end())
                    << "move " << i << ", screen pixel " << (diff.first - fresh.begin()) % W << "," << (diff.first - fresh.begin()) / W;
            }
            sc.view.MouseUp(mbLeft, 0, sc.scrX(pts.back().first), sc.scrY(pts.back().second));
        }
}

TEST(BrushRepaint, SettingsChangedDuringTheStrokeRepaintWhatTheyChange) {
    Screen sc(300, 200, {"pen 30, cell 10", 30, 10, 100});
    sc.view.MouseDown(mbLeft, ssLeft, 40, 100);
    sc.repaint();
    int x = 40;
    auto move = [&](int dx) {
        x += dx;
        sc.view.MouseMove(ssLeft, x, 100);
        sc.repaint();
        const int64_t at = sc.firstDifference();
        ASSERT_EQ(at, -1) << "at x " << x << ", screen pixel " << at % 300 << "," << at / 300;
    };
    for (int i = 0; i < 10; ++i) move(7);
    sc.tool->PixelSize = 23;
    move(3);
    sc.tool->FeatherWidth = 5;
    move(3);
    sc.tool->SetBrushSize(60);
    for (int i = 0; i < 6; ++i) move(-11);
    sc.tool->PixelSize = 4;
    move(-2);
}

// With cells no larger than the stamp step the grid stays where it is while the stroke grows in
// any direction, so a move costs the same repainted area both ways: the new stamps and the strips
// along the edges that moved, not the stroke so far.
TEST(BrushRepaint, RightToLeftAndUpwardsRepaintNoMoreThanTheOtherWay) {
    constexpr int W = 900, H = 700, Moves = 120;
    for (const BrushCase& s : {BrushCase{"pen 40, cell 5", 40, 5, 100}, BrushCase{"pen 60, cell 30", 60, 30, 100},
                           BrushCase{"pen 90, cell 45", 90, 45, 100}})
        for (auto [fwd, back] : {std::pair{LeftToRight, RightToLeft}, std::pair{TopToBottom, BottomToTop}}) {
            SCOPED_TRACE(std::string(s.name) + ", " + dirName(back));
            int64_t areas[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                Screen sc(W, H, s);
                const auto pts = strokeOf(k == 0 ? fwd : back, W, H, Moves);
                sc.view.MouseDown(mbLeft, ssLeft, sc.scrX(pts[0].first), sc.scrY(pts[0].second));
                sc.asked.clear();
                // The second half of the stroke, where a repaint of the stroke so far would show.
                for (int i = 1; i <= Moves; ++i) {
                    sc.view.MouseMove(ssLeft, sc.scrX(pts[i].first), sc.scrY(pts[i].second));
                    int64_t a = 0;
                    for (const TRect& r : sc.asked) {
                        const int64_t w = std::clamp(r.Right, 0, W) - std::clamp(r.Left, 0, W);
                        const int64_t h = std::clamp(r.Bottom, 0, H) - std::clamp(r.Top, 0, H);
                        if (w > 0 && h > 0) a += w * h;
                    }
                    sc.asked.clear();
                    if (i > Moves / 2) areas[k] += a;
                }
            }
            EXPECT_LE(areas[1], 2 * areas[0] + 1) << "forward " << areas[0] << ", backward " << areas[1];
        }
}

}  // namespace

namespace {

// A preview over a big area drawn at once must equal the same preview drawn by a second brush in
// strips, which meets the cells (and fills in their colours and block sums) in another order and
// cuts rows of cells at the strips' edges.
TEST(BrushRepaint, ABigPreviewDrawnAtOnceEqualsItDrawnInStrips) {
    constexpr int W = 1500, H = 1000;
    for (const BrushCase& s : {BrushCase{"pen 90, cell 60", 90, 60, 100}, BrushCase{"pen 60, cell 7", 60, 7, 100},
                               BrushCase{"pen 50, cell 40", 50, 40, 100}}) {
        SCOPED_TRACE(s.name);
        Screen whole(W, H, s), strips(W, H, s);
        for (Screen* sc : {&whole, &strips}) {
            // Right to left and back, ten times down the picture: over a million pixels covered.
            sc->view.MouseDown(mbLeft, ssLeft, W - 40, 40);
            for (int pass = 0; pass < 10; ++pass)
                for (int i = 1; i <= 60; ++i) {
                    const int x = pass % 2 == 0 ? W - 40 - i * (W - 80) / 60 : 40 + i * (W - 80) / 60;
                    sc->view.MouseMove(ssLeft, x, 40 + pass * 92 + i * 92 / 60);
                }
        }
        std::vector<uint32_t> a = whole.under, b = strips.under;
        whole.draw(a, 0, 0, W, H);
        for (int y = 0; y < H; y += 37) strips.draw(b, 0, y, W, std::min(y + 37, H));
        const auto diff = std::mismatch(a.begin(), a.end(), b.begin());
        ASSERT_TRUE(diff.first == a.end()) << "screen pixel " << (diff.first - a.begin()) % W << "," << (diff.first - a.begin()) / W;
        EXPECT_NE(a, whole.under);
    }
}

}  // namespace
