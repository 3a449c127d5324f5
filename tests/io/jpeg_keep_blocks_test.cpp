// A JPEG picture edited and saved with "keep the untouched blocks": every MCU that no edit touched
// keeps its quantised coefficients bit for bit, and every MCU with a changed pixel holds exactly
// what a normal encode of the edited picture at the file's tables gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/proc.h"
#include "core/retouch_tool.h"
#include "core/selection_shapes.h"
#include "core/selection_tools.h"
#include "io/codecs/jpeg_lossless_save.h"
#include "io/codecs/jpeg_scan_copy.h"
#include "io_test_util.h"

namespace {

using namespace iotest;

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
void onError(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void quiet(j_common_ptr) {}

// How a fixture is encoded (straight with libjpeg, as another program would write it).
struct Settings {
    J_COLOR_SPACE space = JCS_YCbCr;
    int h0 = 2, v0 = 2;  // sampling of the first component; the others 1 x 1 (YCCK: K like Y)
    int quality = 95;
    bool progressive = false;
    int restart = 0;  // MCUs per restart interval
    bool optimize = false;
    bool adobe = true;  // inks: with the Adobe marker
    bool arith = false;  // arithmetic coding
    bool ownScript = false;  // progressive with a scan script of its own (spectral selection only)
};

// Photo-like content: smooth shading, edges and fine texture, so that blocks differ.
TRGB ScenePixel(int x, int y) {
    const int t = ((x * 37 + y * 91) ^ (x * y)) & 31;
    return CreateRGB(static_cast<uint8_t>(40 + (x * 3) % 170 + t), static_cast<uint8_t>(30 + (y * 4) % 180 + (t >> 1)),
                     static_cast<uint8_t>(((x / 9 + y / 7) & 1) ? 200 - t : 60 + t));
}

void FillScene(TIEBitmap& b, int w, int h) {
    ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < w; ++x) row[x] = ScenePixel(x, y);
    }
}

// Shown picture of a stored one under an EXIF orientation, built from flips and a transpose.
std::unique_ptr<TIEBitmap> Oriented(TIEBitmap& stored, int o) {
    const int w = stored.Width(), h = stored.Height();
    const bool t = o >= 5;
    auto result = std::make_unique<TIEBitmap>();
    TIEBitmap& out = *result;
    out.Allocate(t ? h : w, t ? w : h, ie24RGB);
    const bool flipH = o == 2 || o == 3 || o == 6 || o == 7;
    const bool flipV = o == 3 || o == 4 || o == 7 || o == 8;
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) {
            int sx = flipH ? out.Width() - 1 - x : x, sy = flipV ? out.Height() - 1 - y : y;
            if (t) std::swap(sx, sy);
            std::memcpy(out.ScanLine(y) + 3 * x, stored.ScanLine(sy) + 3 * sx, 3);
        }
    return result;
}

// The stored picture behind a shown one (the inverse of Oriented).
std::unique_ptr<TIEBitmap> Unoriented(TIEBitmap& shown, int o) {
    const int inverse[9] = {1, 1, 2, 3, 4, 5, 8, 7, 6};
    return Oriented(shown, inverse[o]);
}

std::vector<uint8_t> Encode(const Settings& s, TIEBitmap& pic, const std::vector<std::pair<int, std::vector<uint8_t>>>& markers = {}) {
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = quiet;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        ADD_FAILURE() << "fixture encode failed";
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    const bool inks = s.space == JCS_CMYK || s.space == JCS_YCCK;
    c.image_width = static_cast<JDIMENSION>(pic.Width());
    c.image_height = static_cast<JDIMENSION>(pic.Height());
    c.input_components = inks ? 4 : 3;
    c.in_color_space = inks ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, s.space);
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.space == JCS_YCbCr) {
        c.comp_info[0].h_samp_factor = s.h0;
        c.comp_info[0].v_samp_factor = s.v0;
    }
    static jpeg_scan_info script[4];
    if (s.progressive) jpeg_simple_progression(&c);
    if (s.ownScript) {
        script[0] = jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0};
        for (int i = 0; i < 3; ++i) script[1 + i] = jpeg_scan_info{1, {i, 0, 0, 0}, 1, 63, 0, 0};
        c.scan_info = script;
        c.num_scans = 4;
    }
    c.restart_interval = static_cast<unsigned>(s.restart);
    c.optimize_coding = s.optimize ? TRUE : FALSE;
    c.arith_code = s.arith ? TRUE : FALSE;
    c.density_unit = 1;  // a resolution whose sides differ
    c.X_density = 72;
    c.Y_density = 144;
    if (inks) c.write_Adobe_marker = s.adobe ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    for (const auto& m : markers) jpeg_write_marker(&c, m.first, m.second.data(), static_cast<unsigned>(m.second.size()));
    std::vector<uint8_t> row(static_cast<size_t>(pic.Width()) * 4);
    for (int y = 0; y < pic.Height(); ++y) {
        const uint8_t* p = pic.ScanLine(y);
        for (int x = 0; x < pic.Width(); ++x) {
            if (inks) {
                for (int k = 0; k < 3; ++k) row[4 * x + k] = static_cast<uint8_t>(255 - p[3 * x + 2 - k]);
                row[4 * x + 3] = static_cast<uint8_t>(200 + (x & 31));
            } else {
                std::memcpy(&row[3 * x], p + 3 * x, 3);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

struct Component {
    int h = 1, v = 1, wBlocks = 0, hBlocks = 0, cols = 0, rows = 0;  // cols/rows: whole MCUs
    std::vector<JCOEF> coef;                                          // rows x cols blocks of 64
    const JCOEF* Block(int bx, int by) const { return coef.data() + (static_cast<size_t>(by) * cols + bx) * DCTSIZE2; }
};

struct Coefs {
    bool ok = false;
    long warnings = 0;  // libjpeg's warnings on the way (corrupt data, extraneous bytes)
    int width = 0, height = 0, maxH = 1, maxV = 1;
    bool progressive = false, adobe = false, arith = false, jfif = false;
    unsigned restart = 0;
    int densityX = 0, densityY = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    std::vector<Component> comps;
    std::vector<std::vector<uint16_t>> quant;
};

Coefs Read(const std::vector<uint8_t>& bytes) {
    Coefs out;
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return Coefs{};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    out.width = static_cast<int>(d.image_width);
    out.height = static_cast<int>(d.image_height);
    out.maxH = d.max_h_samp_factor;
    out.maxV = d.max_v_samp_factor;
    out.progressive = d.progressive_mode != 0;
    out.adobe = d.saw_Adobe_marker != 0;
    out.restart = d.restart_interval;
    out.arith = d.arith_code != 0;
    out.jfif = d.saw_JFIF_marker != 0;
    out.densityX = d.X_density;
    out.densityY = d.Y_density;
    out.space = d.jpeg_color_space;
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& ic = d.comp_info[ci];
        Component c;
        c.h = ic.h_samp_factor;
        c.v = ic.v_samp_factor;
        c.wBlocks = static_cast<int>(ic.width_in_blocks);
        c.hBlocks = static_cast<int>(ic.height_in_blocks);
        c.cols = (c.wBlocks + c.h - 1) / c.h * c.h;
        c.rows = (c.hBlocks + c.v - 1) / c.v * c.v;
        c.coef.resize(static_cast<size_t>(c.cols) * c.rows * DCTSIZE2);
        for (int by = 0; by < c.rows; ++by) {
            JBLOCKARRAY r = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[ci], by, 1, FALSE);
            std::memcpy(&c.coef[static_cast<size_t>(by) * c.cols * DCTSIZE2], r[0], sizeof(JBLOCK) * c.cols);
        }
        out.comps.push_back(std::move(c));
        out.quant.emplace_back(ic.quant_table->quantval, ic.quant_table->quantval + DCTSIZE2);
    }
    jpeg_finish_decompress(&d);
    out.warnings = err.pub.num_warnings;
    jpeg_destroy_decompress(&d);
    out.ok = true;
    return out;
}

// The start-of-scan headers of a stream, in order (their component ids, spectral band and
// successive approximation bits).
std::vector<std::vector<uint8_t>> Scans(const std::vector<uint8_t>& j) {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 2;
    while (i + 4 <= j.size()) {
        if (j[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t m = j[i + 1];
        if (m == 0xD9) break;
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
            ++i;
            continue;
        }
        const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
        if (m == 0xDA) {
            out.emplace_back(j.begin() + static_cast<ptrdiff_t>(i + 4), j.begin() + static_cast<ptrdiff_t>(i + 2 + len));
            i += 2 + len;
            while (i + 1 < j.size() && !(j[i] == 0xFF && j[i + 1] != 0 && !(j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7))) ++i;
            continue;
        }
        i += 2 + len;
    }
    return out;
}

// Whether the blocks of MCU cell (cx, cy) agree in `a` and `b`; `realOnly` leaves out the
// padding blocks past the component's edge (an encoder's free choice, never shown).
bool SameCell(const Coefs& a, const Coefs& b, int cx, int cy, bool realOnly) {
    for (size_t ci = 0; ci < a.comps.size(); ++ci) {
        const Component &ca = a.comps[ci], &cb = b.comps[ci];
        for (int by = cy * ca.v; by < (cy + 1) * ca.v && by < ca.rows; ++by)
            for (int bx = cx * ca.h; bx < (cx + 1) * ca.h && bx < ca.cols; ++bx) {
                if (realOnly && (bx >= ca.wBlocks || by >= ca.hBlocks)) continue;
                if (std::memcmp(ca.Block(bx, by), cb.Block(bx, by), sizeof(JBLOCK)) != 0) return false;
            }
    }
    return true;
}

// "Exif\0\0" with IFD0 {Orientation = o}.
std::vector<uint8_t> ExifOrientation(int o) {
    std::vector<uint8_t> e = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                              0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(o), 0, 0, 0, 0, 0, 0, 0};
    return e;
}

enum class Edit { Rect, BrushAndHistory };

// What the touched MCUs are compared with: the program's normal save at the file's quality (it
// writes the same tables), a libjpeg encode of the edited picture at the fixture's settings, or
// (inks without the Adobe marker, which the normal save never writes) the decoded picture.
enum Reference { Normal = 1, Fixture = 0, Decoded = 2 };

struct Case {
    const char* name;
    Settings s;
    int w, h;
    int orientation;
    int reference;
    Edit edit;
    TRect rect;  // shown coordinates
};

Settings S(J_COLOR_SPACE space, int h0, int v0, bool progressive = false, int restart = 0, bool optimize = false,
           bool adobe = true, bool arith = false) {
    Settings s;
    s.space = space;
    s.h0 = h0;
    s.v0 = v0;
    s.progressive = progressive;
    s.restart = restart;
    s.optimize = optimize;
    s.adobe = adobe;
    s.arith = arith;
    return s;
}

const Case kCases[] = {
    {"Baseline420", S(JCS_YCbCr, 2, 2), 96, 64, 1, Normal, Edit::Rect, {20, 10, 50, 30}},
    {"Progressive420", S(JCS_YCbCr, 2, 2, true), 101, 67, 1, Normal, Edit::Rect, {33, 17, 70, 45}},
    {"Sampling444", S(JCS_YCbCr, 1, 1), 90, 70, 1, Fixture, Edit::Rect, {9, 9, 41, 33}},
    {"Sampling422", S(JCS_YCbCr, 2, 1, false, 0, true), 83, 61, 1, Fixture, Edit::Rect, {40, 20, 82, 60}},
    {"Grey", S(JCS_GRAYSCALE, 1, 1), 77, 53, 1, Normal, Edit::Rect, {5, 30, 40, 53}},
    {"RgbAdobe", S(JCS_RGB, 1, 1), 64, 48, 1, Normal, Edit::Rect, {16, 8, 40, 30}},
    {"CmykAdobe", S(JCS_CMYK, 1, 1), 75, 49, 1, Normal, Edit::Rect, {10, 10, 30, 40}},
    {"YcckAdobe", S(JCS_YCCK, 2, 2, true), 79, 51, 1, Normal, Edit::Rect, {50, 5, 79, 30}},
    {"CmykWithoutAdobe", S(JCS_CMYK, 1, 1, false, 0, false, false), 64, 40, 1, Decoded, Edit::Rect, {8, 8, 40, 32}},
    {"Arithmetic", S(JCS_YCbCr, 2, 2, false, 0, false, true, true), 80, 48, 1, Fixture, Edit::Rect, {30, 10, 60, 40}},
    {"ProgressiveOwnScript", [] { Settings s = S(JCS_YCbCr, 2, 2, true); s.ownScript = true; return s; }(), 88, 50, 1,
     Fixture, Edit::Rect, {10, 10, 50, 40}},
    {"ArithmeticProgressive", S(JCS_YCbCr, 2, 1, true, 0, false, true, true), 72, 56, 1, Fixture, Edit::Rect, {0, 30, 40, 56}},
    {"RestartMarkers", S(JCS_YCbCr, 2, 2, false, 3), 120, 72, 1, Normal, Edit::Rect, {25, 25, 70, 60}},
    {"ProgressiveRestart", S(JCS_YCbCr, 2, 2, true, 2), 99, 41, 1, Normal, Edit::Rect, {0, 0, 30, 20}},
    {"PartialLastMcu", S(JCS_YCbCr, 2, 2), 37, 23, 1, Normal, Edit::Rect, {20, 12, 37, 23}},
    {"Orientation3", S(JCS_YCbCr, 2, 2), 70, 45, 3, Fixture, Edit::Rect, {5, 5, 30, 20}},
    {"Orientation6", S(JCS_YCbCr, 2, 1), 75, 51, 6, Fixture, Edit::Rect, {3, 40, 30, 70}},
    {"Orientation8Progressive", S(JCS_YCbCr, 2, 2, true), 66, 43, 8, Fixture, Edit::Rect, {20, 10, 43, 35}},
    {"Orientation5", S(JCS_YCbCr, 1, 1), 40, 57, 5, Fixture, Edit::Rect, {30, 2, 57, 25}},
    {"BrushUndoRedo", S(JCS_YCbCr, 2, 2), 110, 80, 1, Normal, Edit::BrushAndHistory, {60, 40, 100, 70}},
};

class KeepJpegBlocks : public ::testing::TestWithParam<Case> {};

void Brush(TIEViewBase& view, int size, const std::vector<TPoint>& points) {
    TIERetouchToolInteraction* brush = view.RetouchTool();
    brush->SetRetouchMode(iermPixelize);
    brush->PixelSize = 5;
    brush->SetBrushSize(size);
    view.SetMouseInteractGeneral(MI(miRetouchTool));
    view.SetZoom(100);
    view.SetClientSize(view.IEBitmap()->Width(), view.IEBitmap()->Height());
    view.SetViewXY(0, 0);
    const TRect pr = view.PictureScreenRect();
    view.MouseDown(mbLeft, ssLeft, points.front().x + pr.Left, points.front().y + pr.Top);
    for (size_t i = 1; i < points.size(); ++i) view.MouseMove(ssLeft, points[i].x + pr.Left, points[i].y + pr.Top);
    view.MouseUp(mbLeft, 0, points.back().x + pr.Left, points.back().y + pr.Top);
}

void MosaicRect(TIEViewBase& view, const TRect& r, double factor) {
    const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
    ASSERT_TRUE(view.SelectionTools()->SelectPolygon(RectangleVertices(r.Left, r.Top, r.Right, r.Bottom, w, h), 1));
    view.Proc()->Pixelize(factor);
    view.Deselect();
}

TEST_P(KeepJpegBlocks, UntouchedBlocksStayAndTouchedOnesHoldTheEdit) {
    const Case& c = GetParam();
    TIEBitmap stored;
    FillScene(stored, c.w, c.h);
    std::vector<std::pair<int, std::vector<uint8_t>>> markers = {{JPEG_COM, {'k', 'e', 'e', 'p'}}};
    if (c.orientation != 1) markers.push_back({JPEG_APP0 + 1, ExifOrientation(c.orientation)});
    const std::vector<uint8_t> file = Encode(c.s, stored, markers);
    ASSERT_FALSE(file.empty());

    TIEViewBase view;
    view.Proc()->UndoLimit = 10;
    TIEIO* io = TIEIO::Of(view);
    ASSERT_TRUE(io->LoadFromBuffer(file.data(), file.size(), ioJPEG));
    ASSERT_TRUE(io->Params().JpegSource);
    // The picture is shown upright; the kept file is the stored one.
    ASSERT_EQ(io->Params().JpegSource->Orientation, c.orientation);
    ASSERT_EQ(view.IEBitmap()->Width(), c.orientation >= 5 ? c.h : c.w);
    TIEBitmap before;
    before.Assign(view.IEBitmap());

    if (c.edit == Edit::Rect) {
        MosaicRect(view, c.rect, 0.08);
    } else {
        Brush(view, 9, {{10, 10}, {30, 14}, {35, 30}});
        MosaicRect(view, c.rect, 0.08);
        view.Proc()->Undo(true);  // the rectangle goes ...
        view.Proc()->Redo(true);  // ... and comes back
        view.Proc()->Undo(true);  // and goes again: only the stroke is in the picture
    }
    TIEBitmap after;
    after.Assign(view.IEBitmap());

    io->Params().KeepJpegBlocks = true;
    io->Params().JpegQuality = c.s.quality;
    std::vector<uint8_t> out;
    ASSERT_TRUE(io->SaveToBuffer(out, ioJPEG));
    EXPECT_TRUE(io->Params().JpegBlocksKept);

    std::vector<uint8_t> reference;
    if (c.reference == Decoded) {
        reference = out;  // the touched MCUs are checked on the decoded picture below
    } else if (c.reference == Normal) {
        io->Params().KeepJpegBlocks = false;
        ASSERT_TRUE(io->SaveToBuffer(reference, ioJPEG));
        EXPECT_FALSE(io->Params().JpegBlocksKept);
    } else {
        reference = Encode(c.s, *Unoriented(after, c.orientation));
    }

    const Coefs o = Read(file), n = Read(out), r = Read(reference);
    ASSERT_TRUE(o.ok && n.ok && r.ok);
    ASSERT_EQ(n.comps.size(), o.comps.size());
    ASSERT_EQ(r.comps.size(), o.comps.size());
    EXPECT_EQ(n.width, c.w);
    EXPECT_EQ(n.height, c.h);
    EXPECT_EQ(n.space, o.space);
    EXPECT_EQ(n.progressive, c.s.progressive);
    EXPECT_EQ(n.restart, o.restart);
    EXPECT_EQ(n.adobe, o.adobe);
    EXPECT_EQ(n.arith, o.arith);
    if (o.jfif) {
        EXPECT_TRUE(n.jfif);
        EXPECT_EQ(n.densityX, o.densityX);  // the stored rows' resolution, also for a turned photo
        EXPECT_EQ(n.densityY, o.densityY);
    }
    EXPECT_EQ(Scans(out), Scans(file)) << "the scans are not the file's";
    EXPECT_EQ(n.quant, o.quant);
    ASSERT_EQ(r.quant, o.quant) << "the reference encode uses other tables";
    for (size_t ci = 0; ci < o.comps.size(); ++ci) {
        EXPECT_EQ(n.comps[ci].h, o.comps[ci].h);
        EXPECT_EQ(n.comps[ci].v, o.comps[ci].v);
    }

    // Changed pixels, in stored cells; and the stored box around all of them.
    const int mcuW = 8 * o.maxH, mcuH = 8 * o.maxV;
    const int cols = (c.w + mcuW - 1) / mcuW, rows = (c.h + mcuH - 1) / mcuH;
    std::vector<uint8_t> changed(static_cast<size_t>(cols) * rows, 0);
    int bx0 = cols, by0 = rows, bx1 = -1, by1 = -1;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            int vx, vy;
            IEStoredToShown(x, y, c.orientation, c.w, c.h, vx, vy);
            if (std::memcmp(before.ScanLine(vy) + 3 * vx, after.ScanLine(vy) + 3 * vx, 3) == 0) continue;
            const int cx = x / mcuW, cy = y / mcuH;
            changed[static_cast<size_t>(cy) * cols + cx] = 1;
            bx0 = std::min(bx0, cx), by0 = std::min(by0, cy), bx1 = std::max(bx1, cx), by1 = std::max(by1, cy);
        }
    ASSERT_GE(bx1, 0) << "the edit changed nothing";
    int kept = 0, redone = 0;
    for (int cy = 0; cy < rows; ++cy)
        for (int cx = 0; cx < cols; ++cx) {
            const bool inBox = cx >= bx0 && cx <= bx1 && cy >= by0 && cy <= by1;
            if (changed[static_cast<size_t>(cy) * cols + cx]) {
                EXPECT_TRUE(SameCell(n, r, cx, cy, true)) << "cell " << cx << "," << cy << " does not hold the edit";
                EXPECT_FALSE(SameCell(r, o, cx, cy, true)) << "cell " << cx << "," << cy << ": the edit did not change it";
                EXPECT_FALSE(SameCell(n, o, cx, cy, true)) << "cell " << cx << "," << cy << " kept the old blocks";
                ++redone;
            } else if (!inBox) {
                EXPECT_TRUE(SameCell(n, o, cx, cy, false)) << "untouched cell " << cx << "," << cy << " changed";
                ++kept;
            } else {
                EXPECT_TRUE(SameCell(n, o, cx, cy, false) || SameCell(n, r, cx, cy, true)) << "cell " << cx << "," << cy;
            }
        }
    EXPECT_GT(kept, 0);
    EXPECT_GT(redone, 0);

    // Decoded by the program: the picture in the window, within JPEG error, inside the edit.
    if (c.reference == Decoded) {
        TIEViewBase back;
        ASSERT_TRUE(TIEIO::Of(back)->LoadFromBuffer(out.data(), out.size(), ioJPEG));
        TIEBitmap* d = back.IEBitmap();
        ASSERT_EQ(d->Width(), after.Width());
        double errAfter = 0, errBefore = 0;
        int count = 0;
        for (int y = c.rect.Top; y < c.rect.Bottom; ++y)
            for (int x = c.rect.Left; x < c.rect.Right; ++x)
                for (int k = 0; k < 3; ++k, ++count) {
                    errAfter += std::abs(d->ScanLine(y)[3 * x + k] - after.ScanLine(y)[3 * x + k]);
                    errBefore += std::abs(d->ScanLine(y)[3 * x + k] - before.ScanLine(y)[3 * x + k]);
                }
        EXPECT_LT(errAfter / count, 6.0);
        EXPECT_GT(errBefore / count, 2 * errAfter / count);
    }

    // The file keeps its comment, and its stored orientation tag.
    auto has = [&](const std::vector<uint8_t>& needle) {
        return std::search(out.begin(), out.end(), needle.begin(), needle.end()) != out.end();
    };
    EXPECT_TRUE(has({'k', 'e', 'e', 'p'}));
    if (c.orientation != 1) {
        EXPECT_TRUE(has(ExifOrientation(c.orientation)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepJpegBlocks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Every shown pixel of a rectangle comes from the stored rectangle it maps to, and a stored
// pixel lands where the orientation puts it.
TEST(KeepJpegBlocksOrientation, RectanglesAndPixelsMapThroughEveryOrientation) {
    const int w = 7, h = 5;
    TIEBitmap stored;
    ASSERT_TRUE(stored.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = stored.ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 9;
        }
    for (int o = 1; o <= 8; ++o) {
        const auto shownPicture = Oriented(stored, o);
        TIEBitmap& shown = *shownPicture;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int vx, vy;
                IEStoredToShown(x, y, o, w, h, vx, vy);
                const uint8_t* p = shown.ScanLine(vy) + 3 * vx;
                ASSERT_TRUE(p[0] == x && p[1] == y) << "orientation " << o << " pixel " << x << "," << y;
            }
        const TRect rects[] = {{0, 0, 1, 1}, {1, 2, 4, 3}, {0, 0, shown.Width(), shown.Height()}, {2, 1, 3, 5}};
        for (const TRect& r : rects) {
            std::set<std::pair<int, int>> want, got;
            for (int y = r.Top; y < std::min(r.Bottom, shown.Height()); ++y)
                for (int x = r.Left; x < std::min(r.Right, shown.Width()); ++x) {
                    const uint8_t* p = shown.ScanLine(y) + 3 * x;
                    want.insert({p[0], p[1]});
                }
            const TRect s = IEShownRectToStored(r, o, w, h);
            for (int y = s.Top; y < s.Bottom; ++y)
                for (int x = s.Left; x < s.Right; ++x) got.insert({x, y});
            EXPECT_EQ(got, want) << "orientation " << o << " rect " << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
        }
    }
}

class KeepJpegBlocksApplies : public ScratchDir {};

// Decoded as a viewer decodes it: outside the touched MCUs every pixel is the original's, apart
// from the one-pixel seam where the decoder's chroma upsampling blends the neighbouring MCU.
TEST_F(KeepJpegBlocksApplies, DecodedPixelsOutsideTheTouchedMcusAreTheOriginals) {
    TIEBitmap stored;
    FillScene(stored, 160, 96);
    const std::vector<uint8_t> file = Encode(S(JCS_YCbCr, 2, 2), stored);
    TIEViewBase view;
    TIEIO* io = TIEIO::Of(view);
    ASSERT_TRUE(io->LoadFromBuffer(file.data(), file.size(), ioJPEG));
    MosaicRect(view, {40, 30, 90, 60}, 0.05);  // touches MCU columns 2..5, rows 1..3
    io->Params().KeepJpegBlocks = true;
    std::vector<uint8_t> out;
    ASSERT_TRUE(io->SaveToBuffer(out, ioJPEG));
    ASSERT_TRUE(io->Params().JpegBlocksKept);
    auto decode = [](const std::vector<uint8_t>& bytes, bool fancy) {
        jpeg_decompress_struct d;
        JpegError err;
        d.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = onError;
        std::vector<uint8_t> px;
        if (setjmp(err.jump)) {
            jpeg_destroy_decompress(&d);
            return std::vector<uint8_t>{};
        }
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&d, TRUE);
        d.do_fancy_upsampling = fancy ? TRUE : FALSE;
        jpeg_start_decompress(&d);
        px.resize(static_cast<size_t>(d.output_width) * d.output_height * 3);
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = px.data() + static_cast<size_t>(d.output_scanline) * d.output_width * 3;
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        return px;
    };
    for (const bool fancy : {false, true}) {
        const std::vector<uint8_t> a = decode(file, fancy), b = decode(out, fancy);
        ASSERT_EQ(a.size(), b.size());
        const int margin = fancy ? 1 : 0;
        int differ = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 160; ++x) {
                const bool touched = x >= 32 - margin && x < 96 + margin && y >= 16 - margin && y < 64 + margin;
                const bool same = std::memcmp(&a[(y * 160 + x) * 3], &b[(y * 160 + x) * 3], 3) == 0;
                if (!touched) {
                    EXPECT_TRUE(same) << "pixel " << x << "," << y << (fancy ? " (smooth upsampling)" : "");
                }
                if (!same) ++differ;
            }
        EXPECT_GT(differ, 500) << "the mosaic is not in the file";
    }
}

// The option does nothing where it cannot apply: the save is the normal one.
TEST_F(KeepJpegBlocksApplies, OtherwiseTheSaveIsTheNormalOne) {
    TIEBitmap pic;
    FillScene(pic, 48, 32);
    const std::vector<uint8_t> jpeg = Encode(S(JCS_YCbCr, 2, 2), pic);

    // Loaded from a PNG.
    {
        TIEViewBase v;
        v.IEBitmap()->Assign(&pic);
        std::vector<uint8_t> png;
        ASSERT_TRUE(TIEIO::Of(v)->SaveToBuffer(png, ioPNG));
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        ASSERT_TRUE(io->LoadFromBuffer(png.data(), png.size(), ioPNG));
        EXPECT_NE(IEKeepJpegBlocksUnavailable(io->Params(), view.IEBitmap()), nullptr);
        io->Params().KeepJpegBlocks = true;
        std::vector<uint8_t> out;
        ASSERT_TRUE(io->SaveToBuffer(out, ioJPEG));
        EXPECT_FALSE(io->Params().JpegBlocksKept);
    }
    // A JPEG, then another size.
    {
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        ASSERT_TRUE(io->LoadFromBuffer(jpeg.data(), jpeg.size(), ioJPEG));
        EXPECT_EQ(IEKeepJpegBlocksUnavailable(io->Params(), view.IEBitmap()), nullptr);
        TIEBitmap smaller;
        FillScene(smaller, 40, 32);
        view.IEBitmap()->Assign(&smaller);
        view.NotifyImageChanged();
        EXPECT_NE(IEKeepJpegBlocksUnavailable(io->Params(), view.IEBitmap()), nullptr);
        io->Params().KeepJpegBlocks = true;
        std::vector<uint8_t> out;
        ASSERT_TRUE(io->SaveToBuffer(out, ioJPEG));
        EXPECT_FALSE(io->Params().JpegBlocksKept);
    }
    // A damaged JPEG (cut short): what it shows is not what its blocks say, so no source.
    {
        std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() * 2 / 3));
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        ASSERT_TRUE(io->LoadFromBuffer(cut.data(), cut.size(), ioJPEG));
        EXPECT_FALSE(io->Params().JpegSource);
    }
    // A failed load after a JPEG keeps the picture but forgets the file.
    {
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        ASSERT_TRUE(io->LoadFromBuffer(jpeg.data(), jpeg.size(), ioJPEG));
        const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0};
        EXPECT_FALSE(io->LoadFromBuffer(junk, sizeof junk, ioJPEG));
        EXPECT_FALSE(io->Params().JpegSource);
    }
}

// Saved to a file, loaded again and saved again: the blocks the edits never touched are still
// the first file's, through both saves.
TEST_F(KeepJpegBlocksApplies, RepeatedSavesKeepTheOriginalBlocks) {
    TIEBitmap pic;
    FillScene(pic, 128, 64);
    const std::vector<uint8_t> jpeg = Encode(S(JCS_YCbCr, 2, 2), pic);
    WriteBytes(Path("a.jpg"), jpeg);
    TIEViewBase view;
    TIEIO* io = TIEIO::Of(view);
    io->Params().KeepJpegBlocks = true;
    ASSERT_TRUE(io->LoadFromFile(Path("a.jpg")));
    MosaicRect(view, {0, 0, 20, 20}, 0.05);
    io->SaveToFile(Path("a.jpg"));  // over the file it came from
    ASSERT_TRUE(io->Params().JpegBlocksKept);
    MosaicRect(view, {100, 40, 128, 64}, 0.05);
    io->SaveToFile(Path("b.jpg"));
    ASSERT_TRUE(io->Params().JpegBlocksKept);
    ASSERT_TRUE(io->LoadFromFile(Path("b.jpg")));
    MosaicRect(view, {60, 0, 70, 10}, 0.05);
    io->SaveToFile(Path("c.jpg"));
    ASSERT_TRUE(io->Params().JpegBlocksKept);
    const Coefs o = Read(jpeg), n = Read(ReadBytes(Path("c.jpg")));
    ASSERT_TRUE(o.ok && n.ok);
    for (int cy = 0; cy < 4; ++cy)
        for (int cx = 0; cx < 8; ++cx) {
            const bool touched = (cx < 2 && cy < 2) || (cx >= 6 && cy >= 2) || ((cx == 3 || cx == 4) && cy == 0);
            if (!touched) {
                EXPECT_TRUE(SameCell(n, o, cx, cy, false)) << cx << "," << cy;
            } else {
                EXPECT_FALSE(SameCell(n, o, cx, cy, true)) << cx << "," << cy;
            }
        }
}


// The save that copies the entropy-coded bits of untouched MCUs writes what the save through
// libjpeg's coefficient reader and writer writes: the same header and markers byte for byte and
// the same coefficients in every block (padding blocks included), for touched sets that put the
// bit copy at every kind of seam.
struct CopyCase {
    const char* name;
    Settings s;
    int w, h;
};

Settings Restart(Settings s, int n) {
    s.restart = n;
    return s;
}

const CopyCase kCopyCases[] = {
    {"Sampling444", S(JCS_YCbCr, 1, 1), 61, 45},
    {"Sampling422", S(JCS_YCbCr, 2, 1), 83, 37},
    {"Sampling420", S(JCS_YCbCr, 2, 2), 96, 64},
    {"Sampling440", S(JCS_YCbCr, 1, 2), 50, 70},
    {"Sampling420PartialMcus", S(JCS_YCbCr, 2, 2), 73, 41},
    {"Grey", S(JCS_GRAYSCALE, 1, 1), 77, 53},
    {"Rgb", S(JCS_RGB, 1, 1), 40, 33},
    {"Cmyk", S(JCS_CMYK, 1, 1), 45, 29},
    {"Ycck", S(JCS_YCCK, 2, 2), 47, 35},
    {"RestartEveryMcu", Restart(S(JCS_YCbCr, 2, 2), 1), 70, 50},
    {"RestartOdd3", Restart(S(JCS_YCbCr, 2, 1), 3), 90, 40},
    {"RestartOdd7Grey", Restart(S(JCS_GRAYSCALE, 1, 1), 7), 75, 30},
    {"RestartOdd5Cmyk", Restart(S(JCS_CMYK, 1, 1), 5), 60, 30},
    {"RestartLongerThanTheFile", Restart(S(JCS_YCbCr, 2, 2), 1000), 64, 48},
    {"LowQualityLongRuns", [] { Settings s = S(JCS_YCbCr, 2, 2); s.quality = 30; return s; }(), 88, 56},
};

class KeepJpegBlocksBitCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(KeepJpegBlocksBitCopy, WritesWhatTheCoefficientTranscodeWrites) {
    const CopyCase& c = GetParam();
    TIEBitmap stored;
    FillScene(stored, c.w, c.h);
    const std::vector<uint8_t> file = Encode(c.s, stored, {{JPEG_COM, {'b', 'i', 't', 's'}}});
    ASSERT_FALSE(file.empty());
    TIEViewBase view;
    TIEIO* io = TIEIO::Of(view);
    ASSERT_TRUE(io->LoadFromBuffer(file.data(), file.size(), ioJPEG));
    ASSERT_TRUE(io->Params().JpegSource);
    io->Params().KeepJpegBlocks = true;
    const Coefs o = Read(file);
    ASSERT_TRUE(o.ok);
    const int mcuW = 8 * o.maxH, mcuH = 8 * o.maxV;
    const int cols = (c.w + mcuW - 1) / mcuW, rows = (c.h + mcuH - 1) / mcuH;
    auto cell = [&](int cx, int cy, int nx = 1, int ny = 1) {
        return TRect{cx * mcuW, cy * mcuH, std::min((cx + nx) * mcuW, c.w), std::min((cy + ny) * mcuH, c.h)};
    };
    // Touched sets, in MCU cells; then random ones.
    std::vector<std::vector<TRect>> sets = {
        {},                                             // nothing: the whole scan copied
        {cell(0, 0)},                                   // the very first MCU
        {cell(cols - 1, rows - 1)},                     // the very last
        {cell(0, 1, 2, 1)},                             // a run at a row's start
        {cell(cols - 2, 0, 2, 1)},                      // at a row's end, the next row's start after it
        {cell(1, 0, 1, 1), cell(3, 0, 1, 1), cell(2, 1, 1, 1)},  // runs one MCU apart, on two rows
        {cell(1, 1, 1, rows - 1), cell(2, 0, 1, 1)},    // a column and a neighbour
        {cell(0, rows - 1, cols, 1)},                   // the whole last row
        {TRect{0, 0, c.w, c.h}},                        // everything
        {TRect{mcuW - 1, mcuH - 1, mcuW + 1, mcuH + 1}},  // two pixels on four MCUs
    };
    std::mt19937 rng(static_cast<unsigned>(c.w * 131 + c.h));
    for (int i = 0; i < 40; ++i) {
        std::vector<TRect> set;
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n; ++k) {
            const int x = static_cast<int>(rng() % c.w), y = static_cast<int>(rng() % c.h);
            set.push_back(TRect{x, y, std::min(c.w, x + 1 + static_cast<int>(rng() % 24)), std::min(c.h, y + 1 + static_cast<int>(rng() % 24))});
        }
        sets.push_back(set);
    }
    int setNo = 0;
    for (const auto& set : sets) {
        SCOPED_TRACE("touched set " + std::to_string(setNo++));
        TIEBitmap pic;
        pic.Assign(view.IEBitmap());
        TIEChangedArea changes;
        for (const TRect& r : set) {
            changes.Add(r, c.w, c.h);
            for (int y = r.Top; y < r.Bottom; ++y)
                for (int x = r.Left; x < r.Right; ++x)
                    for (int k = 0; k < 3; ++k) pic.ScanLine(y)[3 * x + k] = static_cast<uint8_t>(rng());
        }
        TIEWriteContext ctx;
        ctx.Bitmap = &pic;
        ctx.Params = &io->Params();
        ctx.Changes = &changes;
        std::vector<uint8_t> fast, slow;
        ctx.Out = &fast;
        ASSERT_TRUE(IESaveJpegKeepingBlocks(ctx, TIEKeepJpegWay::CopyBits)) << "the bits were not copied";
        ctx.Out = &slow;
        ASSERT_TRUE(IESaveJpegKeepingBlocks(ctx, TIEKeepJpegWay::Transcode));
        const auto sos = [](const std::vector<uint8_t>& j) {
            for (size_t i = 2; i + 1 < j.size(); ++i)
                if (j[i] == 0xFF && j[i + 1] == 0xDA) return i;
            return j.size();
        };
        ASSERT_LT(sos(fast), fast.size());
        EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + static_cast<ptrdiff_t>(sos(fast)) + 14, slow.begin(),
                               slow.begin() + static_cast<ptrdiff_t>(sos(slow)) + 14))
            << "the headers differ";
        const Coefs f = Read(fast), t = Read(slow);
        ASSERT_TRUE(f.ok && t.ok);
        EXPECT_EQ(f.warnings, 0) << "the copied scan does not decode cleanly";
        EXPECT_EQ(f.restart, o.restart);
        ASSERT_EQ(f.comps.size(), t.comps.size());
        for (size_t ci = 0; ci < f.comps.size(); ++ci)
            for (int by = 0; by < f.comps[ci].rows; ++by)
                for (int bx = 0; bx < f.comps[ci].cols; ++bx)
                    ASSERT_EQ(0, std::memcmp(f.comps[ci].Block(bx, by), t.comps[ci].Block(bx, by), sizeof(JBLOCK)))
                        << "component " << ci << " block " << bx << "," << by;
        // Every MCU the set leaves alone is the file's; the bit copy is no re-encode of them.
        for (int cy = 0; cy < rows; ++cy)
            for (int cx = 0; cx < cols; ++cx) {
                bool hit = false;
                for (const TRect& r : set)
                    hit |= r.Left < (cx + 1) * mcuW && r.Right > cx * mcuW && r.Top < (cy + 1) * mcuH && r.Bottom > cy * mcuH;
                if (!hit) {
                    ASSERT_TRUE(SameCell(f, o, cx, cy, false)) << "untouched cell " << cx << "," << cy;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepJpegBlocksBitCopy, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

// Files whose scan cannot be copied bit by bit are left to the transcode: progressive, arithmetic,
// tables made for the file, and a scan cut short.
TEST(KeepJpegBlocksBitCopyRefuses, FilesItCannotCopy) {
    TIEBitmap stored;
    FillScene(stored, 64, 48);
    const std::vector<uint8_t> good = Encode(S(JCS_YCbCr, 2, 2), stored);
    std::vector<uint8_t> cut(good.begin(), good.end() - 200);
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        {"progressive", Encode(S(JCS_YCbCr, 2, 2, true), stored)},
        {"arithmetic", Encode(S(JCS_YCbCr, 2, 2, false, 0, false, true, true), stored)},
        {"own tables", Encode(S(JCS_YCbCr, 2, 2, false, 0, true), stored)},
        {"cut short", cut},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        ASSERT_TRUE(io->LoadFromBuffer(file.data(), file.size(), ioJPEG));
        if (!io->Params().JpegSource) continue;  // a damaged file keeps no source at all
        io->Params().KeepJpegBlocks = true;
        TIEChangedArea changes;
        changes.Add(TRect{10, 10, 20, 20}, 64, 48);
        TIEWriteContext ctx;
        ctx.Bitmap = view.IEBitmap();
        ctx.Params = &io->Params();
        ctx.Changes = &changes;
        std::vector<uint8_t> out;
        ctx.Out = &out;
        EXPECT_FALSE(IESaveJpegKeepingBlocks(ctx, TIEKeepJpegWay::CopyBits));
        EXPECT_TRUE(IESaveJpegKeepingBlocks(ctx, TIEKeepJpegWay::Any));
        EXPECT_TRUE(Read(out).ok);
    }
}


// A damaged scan is refused or indexed within its data, never read past: every byte of a small
// file's scan replaced in turn by values that break codes, stuffing and markers.
TEST(KeepJpegBlocksBitCopyRefuses, DamagedScansAreIndexedWithinTheirData) {
    TIEBitmap stored;
    FillScene(stored, 40, 24);
    for (const int restart : {0, 2}) {
        const std::vector<uint8_t> file = Encode(Restart(S(JCS_YCbCr, 2, 2), restart), stored);
        ASSERT_TRUE(IEBuildJpegScanIndex(file.data(), file.size()));
        size_t scan = 0;
        for (size_t i = 2; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xDA) scan = i + 2 + (size_t(file[i + 2]) << 8 | file[i + 3]);
        ASSERT_GT(scan, 0u);
        int refused = 0;
        for (size_t i = scan; i < file.size(); ++i)
            for (const uint8_t v : {0x00, 0xFF, 0xD3, 0x5A}) {
                std::vector<uint8_t> bad = file;
                bad[i] = v;
                const auto index = IEBuildJpegScanIndex(bad.data(), bad.size());
                if (!index) {
                    ++refused;
                    continue;
                }
                ASSERT_EQ(index->start.size(), static_cast<size_t>(index->mcusX) * index->mcusY);
                for (size_t k = 0; k < index->start.size(); ++k)
                    ASSERT_LE(index->start[k], 8 * index->bits.size()) << "byte " << i;
                for (const uint64_t e : index->intervalEnd) ASSERT_LE(e, 8 * index->bits.size()) << "byte " << i;
            }
        EXPECT_GT(refused, 0);
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(scan + 40));
        EXPECT_FALSE(IEBuildJpegScanIndex(cut.data(), cut.size())) << "a scan cut short";
    }
}

}  // namespace

// --- Files that decode cleanly but hold what an 8-bit encoder cannot take ---

namespace {

// The segments of a JPEG stream before its first scan's data: (offset of the marker, marker).
std::vector<std::pair<size_t, int>> Segments(const std::vector<uint8_t>& j) {
    std::vector<std::pair<size_t, int>> out;
    size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        const int m = j[i + 1];
        out.emplace_back(i, m);
        const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
        if (m == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

// The file with quantisation table 0 written in 16 bits, entry `zigzag` of it set to `value`.
std::vector<uint8_t> WithWideQuantEntry(const std::vector<uint8_t>& j, int zigzag, int value) {
    for (const auto& [at, m] : Segments(j)) {
        if (m != 0xDB || (j[at + 4] & 0x0F) != 0 || (j[at + 4] >> 4) != 0) continue;
        std::vector<uint8_t> seg = {0xFF, 0xDB, 0, 2 + 1 + 128, 0x10};
        for (int k = 0; k < 64; ++k) {
            const int v = k == zigzag ? value : j[at + 5 + static_cast<size_t>(k)];
            seg.push_back(static_cast<uint8_t>(v >> 8));
            seg.push_back(static_cast<uint8_t>(v));
        }
        const size_t len = size_t(j[at + 2]) << 8 | j[at + 3];
        if (len != 67) continue;  // one table in the segment, as libjpeg writes them
        std::vector<uint8_t> out(j.begin(), j.begin() + static_cast<ptrdiff_t>(at));
        out.insert(out.end(), seg.begin(), seg.end());
        out.insert(out.end(), j.begin() + static_cast<ptrdiff_t>(at + 2 + len), j.end());
        return out;
    }
    ADD_FAILURE() << "no 8-bit table 0";
    return j;
}

// The file with the DC selector of every component of every AC scan (Ss > 0) set to `selector`.
std::vector<uint8_t> WithAcScanDcSelector(std::vector<uint8_t> j, int selector) {
    int changed = 0;
    for (size_t i = 2; i + 4 < j.size(); ++i) {
        if (j[i] != 0xFF || j[i + 1] != 0xDA) continue;
        const size_t ns = j[i + 4];
        if (j[i + 5 + 2 * ns] == 0) continue;  // Ss = 0: a DC scan
        for (size_t c = 0; c < ns; ++c) j[i + 6 + 2 * c] = static_cast<uint8_t>((selector << 4) | (j[i + 6 + 2 * c] & 15));
        ++changed;
    }
    EXPECT_GT(changed, 0) << "no AC scan";
    return j;
}

// A grey file written from coefficients: every block DC = `dc` and no AC, all quantisation
// values 1 (a DC of 2000 or 32000 is beyond what 8-bit samples give; it decodes clipped).
std::vector<uint8_t> FromCoefficients(int w, int h, int dc, bool arith) {
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = quiet;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        ADD_FAILURE() << "fixture encode failed";
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    c.arith_code = arith ? TRUE : FALSE;
    const JDIMENSION bw = static_cast<JDIMENSION>((w + 7) / 8), bh = static_cast<JDIMENSION>((h + 7) / 8);
    jvirt_barray_ptr arrays[1];
    arrays[0] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, TRUE, bw, bh, 1);
    (*c.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&c));
    for (JDIMENSION by = 0; by < bh; ++by) {
        JBLOCKARRAY row = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[0], by, 1, TRUE);
        for (JDIMENSION bx = 0; bx < bw; ++bx) {
            std::memset(row[0][bx], 0, sizeof(JBLOCK));
            row[0][bx][0] = static_cast<JCOEF>(dc);
        }
    }
    jpeg_write_coefficients(&c, arrays);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

// Saves `file`, loaded, with the pixels of `rect` set to `level` and only that rectangle
// recorded as changed; `out` gets the file when the blocks were kept.
bool SaveWithRectSetTo(const std::vector<uint8_t>& file, const TRect& rect, uint8_t level, std::vector<uint8_t>& out,
                       TIEViewBase& view, TIEKeepJpegWay way = TIEKeepJpegWay::Any) {
    TIEIO* io = TIEIO::Of(view);
    EXPECT_TRUE(io->LoadFromBuffer(file.data(), file.size(), ioJPEG));
    EXPECT_TRUE(io->Params().JpegSource) << "the fixture does not decode cleanly";
    io->Params().KeepJpegBlocks = true;
    TIEBitmap pic;
    pic.Assign(view.IEBitmap());
    TIEChangedArea changes;
    changes.Add(rect, pic.Width(), pic.Height());
    for (int y = rect.Top; y < rect.Bottom; ++y) std::memset(pic.ScanLine(y) + 3 * rect.Left, level, 3 * static_cast<size_t>(rect.Right - rect.Left));
    TIEWriteContext ctx;
    ctx.Bitmap = &pic;
    ctx.Params = &io->Params();
    ctx.Changes = &changes;
    ctx.Out = &out;
    return IESaveJpegKeepingBlocks(ctx, way);
}

}  // namespace

// A 16-bit quantisation value of 8192 or more (legal, and decoded normally) has no divisor in
// libjpeg's 8-bit encoder: the blocks are not kept, the dialog and tessaro-cli say why, and the
// save is the normal one.
TEST(KeepJpegBlocksHostile, QuantisationValuesAnEncoderCannotUseGiveTheNormalSave) {
    TIEBitmap pic;
    FillScene(pic, 64, 48);
    const std::vector<uint8_t> plain = Encode(S(JCS_YCbCr, 2, 2), pic);
    for (const int value : {8192, 16384, 24576, 300}) {
        SCOPED_TRACE(value);
        const std::vector<uint8_t> file = WithWideQuantEntry(plain, 63, value);
        const Coefs o = Read(file);
        ASSERT_TRUE(o.ok);
        ASSERT_EQ(o.warnings, 0);
        ASSERT_EQ(o.quant[0][63], value);
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        ASSERT_TRUE(io->LoadFromBuffer(file.data(), file.size(), ioJPEG));
        ASSERT_TRUE(io->Params().JpegSource);
        EXPECT_NE(IEKeepJpegBlocksUnavailable(io->Params(), view.IEBitmap()), nullptr);
        MosaicRect(view, {10, 10, 40, 30}, 0.08);
        io->Params().KeepJpegBlocks = true;
        std::vector<uint8_t> out;
        ASSERT_TRUE(io->SaveToBuffer(out, ioJPEG));
        EXPECT_FALSE(io->Params().JpegBlocksKept);
        const Coefs n = Read(out);
        ASSERT_TRUE(n.ok);
        EXPECT_EQ(n.warnings, 0);
        EXPECT_LE(*std::max_element(n.quant[0].begin(), n.quant[0].end()), 255) << "the normal save's own tables";
    }
}

// A progressive file whose AC scans name DC tables 4..15 (unused there, so libjpeg decodes it):
// the selectors are never used to index the four tables, and the blocks are not kept.
TEST(KeepJpegBlocksHostile, TableSelectorsBeyondTheFourTablesGiveTheNormalSave) {
    TIEBitmap pic;
    FillScene(pic, 64, 48);
    const std::vector<uint8_t> plain = Encode(S(JCS_YCbCr, 2, 2, true), pic);
    for (const int selector : {4, 8, 10, 15}) {
        SCOPED_TRACE(selector);
        const std::vector<uint8_t> file = WithAcScanDcSelector(plain, selector);
        ASSERT_EQ(Read(file).warnings, 0);
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        ASSERT_TRUE(io->LoadFromBuffer(file.data(), file.size(), ioJPEG));
        ASSERT_TRUE(io->Params().JpegSource);
        EXPECT_NE(IEKeepJpegBlocksUnavailable(io->Params(), view.IEBitmap()), nullptr);
        MosaicRect(view, {10, 10, 40, 30}, 0.08);
        io->Params().KeepJpegBlocks = true;
        std::vector<uint8_t> out;
        ASSERT_TRUE(io->SaveToBuffer(out, ioJPEG));
        EXPECT_FALSE(io->Params().JpegBlocksKept);
        EXPECT_EQ(Read(out).warnings, 0);
        // Straight at the save too, past the dialog's reason: nothing reads past the tables.
        TIEChangedArea changes;
        changes.Add(TRect{0, 0, 8, 8}, 64, 48);
        TIEWriteContext ctx;
        ctx.Bitmap = view.IEBitmap();
        ctx.Params = &io->Params();
        ctx.Changes = &changes;
        ctx.Out = &out;
        io->Params().JpegSource->Refusal = nullptr;
        if (IESaveJpegKeepingBlocks(ctx)) {
            EXPECT_EQ(Read(out).warnings, 0);
        }
    }
}

// Coefficients beyond what 8-bit samples give (all quantisation values 1, DC 2000 or, coded
// arithmetically, 32000) decode clipped; blocks computed beside them make DC differences that
// libjpeg codes into a stream it cannot read. The save never says it kept the blocks of such a
// file unless what it wrote reads back to them.
TEST(KeepJpegBlocksHostile, CoefficientsBeyondTheCodingRangeNeverGiveADamagedFile) {
    struct Fixture {
        const char* name;
        int dc;
        bool arith;
    };
    for (const Fixture& f : {Fixture{"huffman", 2000, false}, Fixture{"arithmetic", 32000, true}, Fixture{"arithmetic low", -2000, true}}) {
        SCOPED_TRACE(f.name);
        const std::vector<uint8_t> file = FromCoefficients(48, 32, f.dc, f.arith);
        const Coefs o = Read(file);
        ASSERT_TRUE(o.ok);
        ASSERT_EQ(o.warnings, 0);
        for (const uint8_t level : {0, 255}) {
            TIEViewBase view;
            std::vector<uint8_t> out;
            const bool kept = SaveWithRectSetTo(file, TRect{16, 8, 32, 24}, level, out, view);
            if (kept) {
                const Coefs n = Read(out);
                ASSERT_TRUE(n.ok);
                EXPECT_EQ(n.warnings, 0) << "a damaged file reported as written";
                EXPECT_TRUE(SameCell(n, o, 0, 0, false)) << "an untouched block changed";
            } else {
                EXPECT_NE(IEKeepJpegBlocksUnavailable(TIEIO::Of(view)->Params(), view.IEBitmap()), nullptr)
                    << "no reason given";
            }
        }
    }
}

// Fill bytes in the entropy-coded data (FF FF 00 for a stuffed FF) are read differently by
// libjpeg's decoders depending on where they fall; a save keeping blocks must give every MCU
// away from the edit exactly what libjpeg decodes from the file, whichever way it reads them.
TEST(KeepJpegBlocksHostile, FillBytesInTheScanLeaveUntouchedBlocksAsLibjpegReadsThem) {
    TIEBitmap pic;
    FillScene(pic, 96, 64);
    std::mt19937 rng(22);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) pic.ScanLine(y)[3 * x + 1] = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> plain = Encode(S(JCS_YCbCr, 2, 2), pic);
    size_t scan = 0;
    for (const auto& [at, m] : Segments(plain))
        if (m == 0xDA) scan = at + 2 + (size_t(plain[at + 2]) << 8 | plain[at + 3]);
    ASSERT_GT(scan, 0u);
    std::vector<size_t> stuffed;
    for (size_t i = scan; i + 1 < plain.size(); ++i)
        if (plain[i] == 0xFF && plain[i + 1] == 0x00) stuffed.push_back(i);
    ASSERT_GE(stuffed.size(), 20u) << "too few stuffed bytes to try";
    int tried = 0;
    for (const size_t at : stuffed) {
        std::vector<uint8_t> file = plain;
        file.insert(file.begin() + static_cast<ptrdiff_t>(at), 0xFF);
        const Coefs o = Read(file);
        if (!o.ok || o.warnings) continue;
        TIEViewBase view;
        TIEIO* io = TIEIO::Of(view);
        ASSERT_TRUE(io->LoadFromBuffer(file.data(), file.size(), ioJPEG));
        if (!io->Params().JpegSource) continue;
        ++tried;
        std::vector<uint8_t> out;
        ASSERT_TRUE(SaveWithRectSetTo(file, TRect{0, 0, 16, 16}, 0, out, view)) << "stuffed byte at " << at;
        const Coefs n = Read(out);
        ASSERT_TRUE(n.ok);
        EXPECT_EQ(n.warnings, 0);
        for (int cy = 0; cy < 4; ++cy)
            for (int cx = 0; cx < 6; ++cx)
                if (cx || cy) {
                    EXPECT_TRUE(SameCell(n, o, cx, cy, false)) << "fill byte before " << at << ": cell " << cx << "," << cy;
                }
    }
    EXPECT_GT(tried, 10);
}

// ---- a picture decoded only where the edits reach ----

namespace {

// Loads `file`, asking for the shown part `part` only when given.
bool LoadPart(TIEViewBase& view, const std::vector<uint8_t>& file, const TRect* part) {
    TIEIO* io = TIEIO::Of(view);
    io->Params().KeepJpegBlocks = true;
    if (part) io->Params().JpegDecodePart = [part](int, int) { return *part; };
    return io->LoadFromBuffer(file.data(), file.size(), ioJPEG);
}

struct PartCase {
    const char* name;
    Settings s;
    int orientation;
};

const PartCase kPartCases[] = {
    {"Sampling420", S(JCS_YCbCr, 2, 2), 1},         {"Sampling422", S(JCS_YCbCr, 2, 1), 1},
    {"Sampling440", S(JCS_YCbCr, 1, 2), 1},         {"Sampling444", S(JCS_YCbCr, 1, 1), 1},
    {"Grey", S(JCS_GRAYSCALE, 1, 1), 1},            {"Cmyk", S(JCS_CMYK, 1, 1), 1},
    {"Ycck420", S(JCS_YCCK, 2, 2), 1},              {"Progressive420", S(JCS_YCbCr, 2, 2, true), 1},
    {"Restart420", S(JCS_YCbCr, 2, 2, false, 5), 1}, {"Optimized422", S(JCS_YCbCr, 2, 1, false, 0, true), 1},
    {"Orientation6", S(JCS_YCbCr, 2, 2), 6},        {"Orientation3", S(JCS_YCbCr, 2, 1), 3},
    {"Orientation8Progressive", S(JCS_YCbCr, 2, 2, true), 8},
};

class KeepJpegBlocksInPart : public ::testing::TestWithParam<PartCase> {};

// Every pixel the reader counts as exact is the one a decode of the whole file gives, the part
// asked for lies within those, and the file is kept for the save either way.
TEST_P(KeepJpegBlocksInPart, ThePixelsOfTheExactPartAreThoseOfTheWholeDecode) {
    const PartCase& c = GetParam();
    const int sw = 211, sh = 149;  // stored; neither a whole number of MCUs
    TIEBitmap stored;
    FillScene(stored, sw, sh);
    std::vector<std::pair<int, std::vector<uint8_t>>> markers;
    if (c.orientation != 1) markers.push_back({JPEG_APP0 + 1, ExifOrientation(c.orientation)});
    const std::vector<uint8_t> file = Encode(c.s, stored, markers);
    ASSERT_FALSE(file.empty());
    TIEViewBase whole;
    ASSERT_TRUE(LoadPart(whole, file, nullptr));
    const TIEBitmap& all = *whole.IEBitmap();
    ASSERT_TRUE(TIEIO::Of(whole)->Params().JpegSource);
    EXPECT_FALSE(TIEIO::Of(whole)->Params().JpegDecodedInPart);
    const int w = all.Width(), h = all.Height();
    // Shown parts: inside, at the first corner, at the last, one pixel, and most of the picture.
    const TRect parts[] = {{70, 50, 110, 80}, {0, 0, 25, 19}, {w - 30, h - 21, w, h}, {w / 2, h / 3, w / 2 + 1, h / 3 + 1},
                           {5, 5, w - 5, h - 5}};
    for (const TRect& part : parts) {
        SCOPED_TRACE("part " + std::to_string(part.Left) + "," + std::to_string(part.Top) + "," + std::to_string(part.Right) +
                     "," + std::to_string(part.Bottom));
        TIEViewBase view;
        ASSERT_TRUE(LoadPart(view, file, &part));
        const TIOParams& p = TIEIO::Of(view)->Params();
        ASSERT_TRUE(p.JpegSource);
        const TIEBitmap& got = *view.IEBitmap();
        ASSERT_EQ(got.Width(), w);
        ASSERT_EQ(got.Height(), h);
        if (part.Right - part.Left > w / 2) {
            EXPECT_FALSE(p.JpegDecodedInPart) << "most of the picture is decoded whole";
            int differ = 0;
            for (int y = 0; y < h; ++y) differ += std::memcmp(got.ScanLine(y), all.ScanLine(y), 3 * static_cast<size_t>(w)) != 0;
            EXPECT_EQ(differ, 0);
            continue;
        }
        ASSERT_TRUE(p.JpegDecodedInPart);
        const TRect e = p.JpegExactPart;
        const TRect s = IEShownRectToStored(part, c.orientation, sw, sh);
        EXPECT_LE(e.Left, s.Left);
        EXPECT_LE(e.Top, s.Top);
        EXPECT_GE(e.Right, s.Right);
        EXPECT_GE(e.Bottom, s.Bottom);
        EXPECT_LT(static_cast<long>(e.Right - e.Left) * (e.Bottom - e.Top), static_cast<long>(sw) * sh / 2);
        int differ = 0;
        for (int sy = e.Top; sy < e.Bottom; ++sy)
            for (int sx = e.Left; sx < e.Right; ++sx) {
                int x = 0, y = 0;
                IEStoredToShown(sx, sy, c.orientation, sw, sh, x, y);
                differ += std::memcmp(got.ScanLine(y) + 3 * x, all.ScanLine(y) + 3 * x, 3) != 0;
            }
        EXPECT_EQ(differ, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepJpegBlocksInPart, ::testing::ValuesIn(kPartCases),
                         [](const ::testing::TestParamInfo<PartCase>& i) { return std::string(i.param.name); });

// A damaged file read in part is known as damaged, as when it is read whole: wherever the damage
// lies, before the part or after it (which is read while the picture is edited), no save keeps
// its blocks, and the picture is never written the normal way.
TEST(KeepJpegBlocksInPartDamaged, ATruncatedFileNeverKeepsItsBlocks) {
    TIEBitmap stored;
    FillScene(stored, 160, 128);
    const std::vector<uint8_t> file = Encode(S(JCS_YCbCr, 2, 2), stored);
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(file.size() * 2 / 3));
    const TRect top{10, 10, 40, 30}, bottom{100, 100, 150, 120};
    for (const TRect* part : {static_cast<const TRect*>(nullptr), &top, &bottom}) {
        SCOPED_TRACE(part == &top ? "top" : part ? "bottom" : "whole");
        TIEViewBase view;
        ASSERT_TRUE(LoadPart(view, cut, part));
        EXPECT_EQ(view.IEBitmap()->Width(), 160);
        TIOParams& p = TIEIO::Of(view)->Params();
        if (!part) EXPECT_FALSE(p.JpegSource);
        if (part == &bottom) EXPECT_FALSE(p.JpegSource) << "the damage lies before the part";
        MosaicRect(view, TRect{12, 12, 30, 28}, 0.05);
        std::vector<uint8_t> out;
        EXPECT_TRUE(TIEIO::Of(view)->SaveToBuffer(out, ioJPEG) == !p.JpegDecodedInPart);
        EXPECT_FALSE(p.JpegBlocksKept);
    }
}

// The save of a picture decoded in part writes what the save of the picture decoded whole
// writes, both ways of keeping the blocks; edits beyond the exact part, or unknown ones, give
// no file at all rather than one made of undecoded pixels.
TEST(KeepJpegBlocksInPartSave, WritesTheBytesOfTheWholeDecodeOrNothing) {
    TIEBitmap stored;
    FillScene(stored, 320, 240);
    for (const Settings& s : {S(JCS_YCbCr, 2, 2), S(JCS_YCbCr, 2, 2, true), S(JCS_YCbCr, 1, 1, false, 4)}) {
        SCOPED_TRACE(s.progressive ? "progressive" : s.restart ? "restart" : "baseline");
        const std::vector<uint8_t> file = Encode(s, stored);
        const TRect edit{150, 90, 190, 130};
        auto save = [&](TIEViewBase& view, const TIEChangedArea* changes, std::vector<uint8_t>& out) {
            TIEWriteContext ctx;
            ctx.Bitmap = view.IEBitmap();
            ctx.Params = &TIEIO::Of(view)->Params();
            ctx.Changes = changes;
            ctx.Out = &out;
            return IESaveJpegKeepingBlocks(ctx);
        };
        TIEViewBase whole;
        ASSERT_TRUE(LoadPart(whole, file, nullptr));
        MosaicRect(whole, edit, 0.05);
        TIEChangedArea changes;
        changes.Add(edit, 320, 240);
        std::vector<uint8_t> want;
        ASSERT_TRUE(save(whole, &changes, want));

        const TRect reach{edit.Left - 30, edit.Top - 30, edit.Right + 30, edit.Bottom + 30};
        TIEViewBase view;
        ASSERT_TRUE(LoadPart(view, file, &reach));
        ASSERT_TRUE(TIEIO::Of(view)->Params().JpegDecodedInPart);
        MosaicRect(view, edit, 0.05);
        std::vector<uint8_t> got;
        ASSERT_TRUE(save(view, &changes, got));
        EXPECT_TRUE(got == want) << "the bytes differ from the save of the whole decode";

        TIEChangedArea beyond;
        beyond.Add(TRect{0, 0, 8, 8}, 320, 240);
        std::vector<uint8_t> none;
        EXPECT_FALSE(save(view, &beyond, none));
        EXPECT_FALSE(save(view, nullptr, none));
        // Through the I/O object, with the edits the view noted: kept while they lie in the part,
        // nothing once one lies outside, also when the blocks are not to be kept.
        std::vector<uint8_t> saved;
        EXPECT_TRUE(TIEIO::Of(view)->SaveToBuffer(saved, ioJPEG));
        EXPECT_TRUE(TIEIO::Of(view)->Params().JpegBlocksKept);
        MosaicRect(view, TRect{0, 0, 20, 20}, 0.05);
        for (const bool keep : {true, false}) {
            TIEIO::Of(view)->Params().KeepJpegBlocks = keep;
            std::vector<uint8_t> normal;
            EXPECT_FALSE(TIEIO::Of(view)->SaveToBuffer(normal, ioJPEG) && !normal.empty()) << keep;
        }
    }
}

// The standard Huffman tables libjpeg's encoder codes with: luminance for component 0.
struct StandardTables {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    std::vector<const JHUFF_TBL*> dc, ac;
    explicit StandardTables(int components) {
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        c.in_color_space = JCS_RGB;
        c.input_components = 3;
        jpeg_set_defaults(&c);
        for (int i = 0; i < components; ++i) {
            dc.push_back(c.dc_huff_tbl_ptrs[i ? 1 : 0]);
            ac.push_back(c.ac_huff_tbl_ptrs[i ? 1 : 0]);
        }
    }
    ~StandardTables() { jpeg_destroy_compress(&c); }
};

}  // namespace

// A piece of a written scan is a file of its own whose rows decode to the very blocks of those
// rows in the whole file, its made-up first row aside; every way of cutting the rows gives one.
TEST(KeepJpegBlocksScanPieces, HoldTheRowsBlocksAsTheWholeFileHoldsThem) {
    TIEBitmap stored;
    FillScene(stored, 197, 151);  // 4:2:0: 13 x 10 MCUs, the last ones cut
    for (const Settings& s : {S(JCS_YCbCr, 2, 2), S(JCS_YCbCr, 1, 1), S(JCS_GRAYSCALE, 1, 1), S(JCS_YCbCr, 2, 1)}) {
        const std::vector<uint8_t> file = Encode(s, stored);
        const auto index = IEBuildJpegScanIndex(file.data(), file.size());
        ASSERT_TRUE(index);
        size_t sof = 0, scan = 0;
        for (size_t i = 2; i + 3 < file.size() && !scan; i += 2 + (size_t(file[i + 2]) << 8 | file[i + 3])) {
            if (file[i + 1] == 0xC0) sof = i;
            if (file[i + 1] == 0xDA) scan = i + 2 + (size_t(file[i + 2]) << 8 | file[i + 3]);
        }
        ASSERT_GT(scan, sof);
        const StandardTables tables(static_cast<int>(index->comps.size()));
        // Nothing touched: the scan is copied, so the written file is the file itself.
        std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<ptrdiff_t>(scan));
        std::vector<TIEJpegRowMark> rows;
        const std::vector<uint8_t> touched(static_cast<size_t>(index->mcusX) * index->mcusY, 0);
        ASSERT_TRUE(IEWriteJpegScanKeepingBits(*index, touched, [](int, int, int, int) { return nullptr; }, tables.dc, tables.ac,
                                               out, &rows));
        ASSERT_TRUE(out == file);
        ASSERT_EQ(rows.size() + 1, static_cast<size_t>(index->mcusY));
        const Coefs all = Read(file);
        ASSERT_TRUE(all.ok);
        for (int first = 0; first < index->mcusY; ++first)
            for (int end = first + 1; end <= index->mcusY; end += 1 + (end - first) % 3) {
                SCOPED_TRACE("rows " + std::to_string(first) + ".." + std::to_string(end));
                std::vector<uint8_t> piece;
                ASSERT_TRUE(IEJpegScanPiece(*index, out, sof, scan, rows, first, end, tables.dc, tables.ac, piece));
                const Coefs got = Read(piece);
                ASSERT_TRUE(got.ok);
                EXPECT_EQ(got.warnings, 0);
                ASSERT_EQ(got.comps.size(), all.comps.size());
                for (size_t ci = 0; ci < all.comps.size(); ++ci) {
                    const Component &a = all.comps[ci], &g = got.comps[ci];
                    ASSERT_EQ(g.wBlocks, a.wBlocks);
                    for (int by = first * a.v; by < std::min(end * a.v, a.hBlocks); ++by)
                        for (int bx = 0; bx < a.wBlocks; ++bx)
                            ASSERT_EQ(std::memcmp(g.Block(bx, by - first * a.v + a.v), a.Block(bx, by), sizeof(JBLOCK)), 0)
                                << "component " << ci << " block " << bx << "," << by;
                }
            }
    }
}

// A long scan is indexed in stretches at once: whatever the number of stretches, the index is
// the one of a single walk from the start, and a damaged scan is refused all the same.
TEST(KeepJpegBlocksScanIndex, StretchesGiveTheIndexOfOneWalk) {
    TIEBitmap stored;
    ASSERT_TRUE(stored.Allocate(1031, 777, ie24RGB));
    std::mt19937 rng(5);
    for (int y = 0; y < stored.Height(); ++y)
        for (int x = 0; x < stored.Width(); ++x) {
            const TRGB p = ScenePixel(x, y);
            const int n = static_cast<int>(rng() % 23);
            uint8_t* q = stored.ScanLine(y) + 3 * x;
            q[0] = static_cast<uint8_t>(std::min(255, p.b + n)), q[1] = static_cast<uint8_t>(std::min(255, p.g + n / 2)),
            q[2] = static_cast<uint8_t>(std::min(255, p.r + n));
        }
    for (const Settings& s : {S(JCS_YCbCr, 2, 2), S(JCS_YCbCr, 1, 1), S(JCS_GRAYSCALE, 1, 1)}) {
        Settings fine = s;
        fine.quality = 98;
        const std::vector<uint8_t> file = Encode(fine, stored);
        ASSERT_GT(file.size(), 300000u) << "too short a scan for stretches";
        auto same = [](const TIEJpegScanIndex& a, const TIEJpegScanIndex& b) {
            return a.start == b.start && a.dc == b.dc && a.intervalEnd == b.intervalEnd && a.bits == b.bits;
        };
        const auto one = IEBuildJpegScanIndex(file.data(), file.size(), 1);
        ASSERT_TRUE(one);
        for (const int parts : {2, 3, 5, 8}) {
            const auto index = IEBuildJpegScanIndex(file.data(), file.size(), parts);
            ASSERT_TRUE(index) << parts;
            EXPECT_TRUE(same(*index, *one)) << parts << " stretches";
        }
        // Damage here and there: refused or indexed alike.
        for (int k = 0; k < 12; ++k) {
            std::vector<uint8_t> bad = file;
            const size_t at = file.size() / 3 + rng() % (file.size() * 2 / 3 - 2);
            bad[at] = static_cast<uint8_t>(k % 3 == 0 ? 0xFF : rng());
            const auto a = IEBuildJpegScanIndex(bad.data(), bad.size(), 1);
            const auto b = IEBuildJpegScanIndex(bad.data(), bad.size(), 4);
            ASSERT_EQ(!a, !b) << "byte " << at;
            if (a) EXPECT_TRUE(same(*a, *b)) << "byte " << at;
        }
    }
}
