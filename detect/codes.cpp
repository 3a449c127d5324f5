// QR codes and bar codes with zxing-cpp: every format it reads, every code in the picture.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <thread>

#include "detect/detect.h"
#include "detect/finders.h"

namespace {

// Codes are read from a copy of at most this size: a code a person can scan from a photo keeps
// modules of a few pixels there, and the search stays within a few tens of milliseconds.
constexpr int64_t kSearchPixels = 2'000'000;

struct Tile {
    int x = 0, y = 0, w = 0, h = 0;
};

// zxing-cpp's search for a matrix code is easily drawn away by a busy photo around a small code,
// so besides the whole picture, overlapping tiles of a half and of a quarter of its size are
// searched too, each on a core of its own.
std::vector<Tile> tilesOf(int w, int h) {
    std::vector<Tile> tiles{{0, 0, w, h}};
    for (int parts : {2, 4}) {
        if (w / parts < 300 || h / parts < 300) break;
        const int n = 2 * parts - 1;  // overlapping by half a tile
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) tiles.push_back({i * w / (2 * parts), j * h / (2 * parts), w / parts, h / parts});
    }
    return tiles;
}

std::vector<TFinding> readTile(const TGreyPicture& small, const Tile& t) {
    std::vector<TFinding> out;
    const ZXing::ImageView view(small.Row(t.y) + t.x, t.w, t.h, ZXing::ImageFormat::Lum, small.Width);
    ZXing::DecodeHints hints;
    // No search on shrunk copies of its own: zxing-cpp 1.4 stops the program with a failed
    // assertion when it merges such results for bar codes; the tiles and the reduced copy stand
    // in for it.
    hints.setTryHarder(true).setTryRotate(true).setTryDownscale(false);
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
        if (!r.isValid()) continue;
        int x1 = t.w, y1 = t.h, x2 = 0, y2 = 0;
        for (const auto& p : r.position()) {
            x1 = std::min(x1, p.x);
            y1 = std::min(y1, p.y);
            x2 = std::max(x2, p.x + 1);
            y2 = std::max(y2, p.y + 1);
        }
        if (x2 <= x1 || y2 <= y1) continue;
        // A bar code's position is the lines it was read on, which may be fewer than the bars'
        // height: stretch it to 0.7 of its width, as tall as common bar codes (EAN-13 with its
        // guard bars) get.
        const bool linear = ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(r.format());
        if (linear) {
            const int h = std::max(y2 - y1, (x2 - x1) * 7 / 10);
            const int cy = (y1 + y2) / 2;
            y1 = std::max(0, cy - h / 2);
            y2 = std::min(t.h, cy + (h + 1) / 2);
        }
        TFinding f;
        f.Kind = TFindKind::Code;
        f.X1 = x1 + t.x, f.Y1 = y1 + t.y, f.X2 = x2 + t.x, f.Y2 = y2 + t.y;
        f.Score = 1;  // a code that decodes is certain
        f.Text = r.text();
        f.Linear = linear;
        out.push_back(std::move(f));
    }
    return out;
}

bool sameCode(const TFinding& a, const TFinding& b) {
    const int cx = (a.X1 + a.X2) / 2, cy = (a.Y1 + a.Y2) / 2;
    return a.Text == b.Text && cx >= b.X1 && cx < b.X2 && cy >= b.Y1 && cy < b.Y2;
}

class CodeFinder : public TFinder {
public:
    TFindKinds Kinds() const override { return FindBit(TFindKind::Code); }
    double Weight() const override { return 0.5; }

    std::vector<TFinding> Find(const TGreyPicture& picture, TFindKinds, const TFindProgress& progress) override {
        double scale = 1;
        const TGreyPicture small = Reduced(picture, kSearchPixels, scale);
        if (progress) progress(0.1);
        const std::vector<Tile> tiles = tilesOf(small.Width, small.Height);
        std::vector<std::vector<TFinding>> found(tiles.size());
        std::vector<std::thread> pool;
        std::atomic<size_t> next{0};
        const int workers = std::min<int>(DetectThreads(), static_cast<int>(tiles.size()));
        for (int w = 1; w < workers; ++w)
            pool.emplace_back([&] {
                for (size_t i; (i = next++) < tiles.size();) found[i] = readTile(small, tiles[i]);
            });
        for (size_t i; (i = next++) < tiles.size();) found[i] = readTile(small, tiles[i]);
        for (auto& t : pool) t.join();
        std::vector<TFinding> out;
        for (auto& list : found)
            for (TFinding& f : list) {
                bool seen = false;
                for (TFinding& g : out)
                    if (sameCode(f, g) || sameCode(g, f)) {
                        g.X1 = std::min(g.X1, f.X1), g.Y1 = std::min(g.Y1, f.Y1);
                        g.X2 = std::max(g.X2, f.X2), g.Y2 = std::max(g.Y2, f.Y2);
                        seen = true;
                        break;
                    }
                if (!seen) out.push_back(std::move(f));
            }
        for (TFinding& f : out) {
            f.X1 = static_cast<int>(f.X1 * scale);
            f.Y1 = static_cast<int>(f.Y1 * scale);
            f.X2 = std::min(picture.Width, static_cast<int>(std::ceil(f.X2 * scale)));
            f.Y2 = std::min(picture.Height, static_cast<int>(std::ceil(f.Y2 * scale)));
        }
        return out;
    }
};

}  // namespace

std::unique_ptr<TFinder> MakeCodeFinder() { return std::make_unique<CodeFinder>(); }
