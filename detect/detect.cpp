#include "detect/detect.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/ie_bitmap.h"
#include "core/selection_shapes.h"
#include "core/usable_cpus.h"

namespace {

// Rec. 601 luma in 8-bit fixed point; the finders were trained on such grey pictures.
inline uint8_t luma(int r, int g, int b) { return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8); }

template <typename RowFn>
void forRows(int height, RowFn fn) {
    const int threads = std::clamp(WorkerThreads(), 1, 16);
    const int bands = std::min(threads, std::max(1, height / 64));
    std::vector<std::thread> pool;
    for (int b = 1; b < bands; ++b)
        pool.emplace_back([&, b] {
            for (int y = height * b / bands; y < height * (b + 1) / bands; ++y) fn(y);
        });
    for (int y = 0; y < height / bands; ++y) fn(y);
    for (auto& t : pool) t.join();
}

}  // namespace

TPictureRows::TPictureRows(const TIEBitmap& bitmap) {
    if (!bitmap.IsAllocated() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return;
    source_ = &bitmap;
    format_ = bitmap.PixelFormat();
    if (format_ != ie24RGB && format_ != ie32RGB && format_ != ie8g) {
        converted_ = std::make_unique<TIEBitmap>();
        converted_->SetLocation(ieMemory);
        converted_->Assign(&bitmap);
        converted_->ConvertPixelFormat(ie24RGB);
        source_ = converted_.get();
        format_ = ie24RGB;
    }
    Width = source_->Width();
    Height = source_->Height();
}

TPictureRows::~TPictureRows() = default;

void TPictureRows::Grey(int y, uint8_t* out) const {
    const uint8_t* s = source_->ScanLine(y);
    if (format_ == ie8g) {
        std::copy(s, s + Width, out);
        return;
    }
    const int step = format_ == ie32RGB ? 4 : 3;
    for (int x = 0; x < Width; ++x, s += step) out[x] = luma(s[2], s[1], s[0]);
}

void TPictureRows::Rgb(int y, uint8_t* out) const {
    const uint8_t* s = source_->ScanLine(y);
    if (format_ == ie8g) {
        for (int x = 0; x < Width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = s[x];
        return;
    }
    const int step = format_ == ie32RGB ? 4 : 3;
    for (int x = 0; x < Width; ++x, s += step) out[3 * x] = s[2], out[3 * x + 1] = s[1], out[3 * x + 2] = s[0];
}

TGreyPicture GreyOf(const TIEBitmap& bitmap, bool colour) {
    TGreyPicture g;
    const TPictureRows rows(bitmap);
    if (rows.Width <= 0) return g;
    g.Width = rows.Width;
    g.Height = rows.Height;
    g.Pixels.resize(static_cast<size_t>(g.Width) * g.Height);
    if (colour) g.Rgb.resize(g.Pixels.size() * 3);
    forRows(g.Height, [&](int y) {
        rows.Grey(y, g.Pixels.data() + static_cast<size_t>(y) * g.Width);
        if (colour) rows.Rgb(y, g.Rgb.data() + static_cast<size_t>(y) * g.Width * 3);
    });
    return g;
}

TGreyPicture Reduced(const TGreyPicture& picture, int64_t maxPixels, double& scale) {
    scale = 1;
    const int64_t n = static_cast<int64_t>(picture.Width) * picture.Height;
    if (n <= maxPixels || maxPixels <= 0) {
        // The grey pixels alone: the colours are not part of a reduced copy.
        TGreyPicture same;
        same.Width = picture.Width;
        same.Height = picture.Height;
        same.Pixels = picture.Pixels;
        return same;
    }
    scale = std::sqrt(static_cast<double>(n) / static_cast<double>(maxPixels));
    TGreyPicture r;
    r.Width = std::max(1, static_cast<int>(picture.Width / scale));
    r.Height = std::max(1, static_cast<int>(picture.Height / scale));
    scale = std::max(static_cast<double>(picture.Width) / r.Width, static_cast<double>(picture.Height) / r.Height);
    r.Pixels.resize(static_cast<size_t>(r.Width) * r.Height);
    // Column spans of the output pixels, then each output row sums its rows' spans.
    std::vector<int> x0(r.Width + 1);
    for (int x = 0; x <= r.Width; ++x) x0[x] = std::min(picture.Width, static_cast<int>(std::lround(x * scale)));
    forRows(r.Height, [&](int y) {
        const int ya = std::min(picture.Height - 1, static_cast<int>(std::lround(y * scale)));
        const int yb = std::clamp(static_cast<int>(std::lround((y + 1) * scale)), ya + 1, picture.Height);
        std::vector<uint32_t> col(picture.Width, 0);
        for (int yy = ya; yy < yb; ++yy) {
            const uint8_t* s = picture.Row(yy);
            for (int x = 0; x < picture.Width; ++x) col[x] += s[x];
        }
        uint8_t* d = r.Pixels.data() + static_cast<size_t>(y) * r.Width;
        for (int x = 0; x < r.Width; ++x) {
            const int xa = std::min(x0[x], picture.Width - 1), xb = std::max(x0[x + 1], xa + 1);
            uint64_t sum = 0;
            for (int xx = xa; xx < xb; ++xx) sum += col[xx];
            const uint64_t area = static_cast<uint64_t>(xb - xa) * (yb - ya);
            d[x] = static_cast<uint8_t>((sum + area / 2) / area);
        }
    });
    return r;
}

namespace {

// The margins of a finding: how far the region to hide reaches past its box on each side.
void marginsOf(const TFinding& f, int& mx, int& my) {
    const int w = f.X2 - f.X1, h = f.Y2 - f.Y1;
    if (f.Kind == TFindKind::Face) {
        // The ellipse through the grown box's mid-edges leaves its corners out; it must still
        // reach the hairline, ears and chin: a quarter of the size on each side and a bit more
        // upwards and downwards.
        mx = std::max(4, w / 4);
        my = std::max(4, h * 3 / 10);
    } else if (f.Kind == TFindKind::Code) {
        // A code's quiet zone is part of it for a reader: a tenth of the short side.
        mx = my = std::max(4, std::min(w, h) / 10);
    } else if (f.Kind == TFindKind::Plate) {
        // A plate's frame and its province or state name belong to it: a fifth of its height
        // around the characters, a little more across.
        mx = std::max(4, h / 3);
        my = std::max(4, h / 4);
    } else {
        // Letters' boxes from OCR hug the ink; half a line height covers accents and strokes.
        mx = my = std::max(4, h / 2);
    }
}

}  // namespace

TFinding WithMargin(const TFinding& f, int width, int height) {
    TFinding g = f;
    int mx = 0, my = 0;
    marginsOf(f, mx, my);
    g.X1 = std::max(0, f.X1 - mx);
    g.Y1 = std::max(0, f.Y1 - my);
    g.X2 = std::min(width, f.X2 + mx);
    g.Y2 = std::min(height, f.Y2 + my);
    return g;
}

const char* FindKindName(TFindKind k) {
    switch (k) {
        case TFindKind::Face: return "face";
        case TFindKind::Text: return "text";
        case TFindKind::Number: return "number";
        case TFindKind::Code: return "code";
        case TFindKind::Plate: return "plate";
    }
    return "";
}

bool ParseFindKinds(const std::string& list, TFindKinds& kinds) {
    kinds = 0;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(start, end - start);
        if (name == "faces" || name == "face") kinds |= FindBit(TFindKind::Face);
        else if (name == "text" || name == "texts") kinds |= FindBit(TFindKind::Text);
        else if (name == "numbers" || name == "number") kinds |= FindBit(TFindKind::Number);
        else if (name == "codes" || name == "code") kinds |= FindBit(TFindKind::Code);
        else if (name == "plates" || name == "plate") kinds |= FindBit(TFindKind::Plate);
        else return false;
        start = end + 1;
    }
    return kinds != 0;
}

std::vector<TPoint> HidingPolygon(const TFinding& f, int width, int height) {
    if (HiddenByEllipse(f)) {
        // From the grown box before it is cut at the picture's edges, so that a face at the edge
        // keeps the whole ellipse that covers it (the vertices are kept on the picture).
        int mx = 0, my = 0;
        marginsOf(f, mx, my);
        const int x1 = f.X1 - mx, y1 = f.Y1 - my, x2 = f.X2 + mx, y2 = f.Y2 + my;
        return EllipseVertices((x1 + x2) / 2, (y1 + y2) / 2, (x2 - x1 + 1) / 2, (y2 - y1 + 1) / 2, width, height);
    }
    const TFinding g = WithMargin(f, width, height);
    return RectangleVertices(g.X1, g.Y1, g.X2, g.Y2, width, height);
}

std::vector<std::vector<TPoint>> HidingPolygons(const std::vector<TFinding>& findings, int width, int height) {
    std::vector<std::vector<TPoint>> out;
    for (const TFinding& f : findings) out.push_back(HidingPolygon(f, width, height));
    return out;
}
