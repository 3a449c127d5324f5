// The reduced JPEG decoder of the previews: for every kind of stream it gives the pixels the JPEG
// reader gives when asked for the same side (scale, colour, sampling, progressive scripts,
// damaged streams, orientation), and it refuses what it leaves to that reader.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/orientation.h"
#include "io/codecs/jpeg_reduced.h"
#include "io_test_util.h"

namespace {

using namespace iotest;

struct EncodeError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
[[noreturn]] void onEncodeError(j_common_ptr c) { std::longjmp(reinterpret_cast<EncodeError*>(c->err)->jump, 1); }
void quietEncode(j_common_ptr) {}

enum class Script { Sequential, Simple, NoChromaAC, NoBrightnessAC };

struct Stream {
    const char* what;
    int w, h;
    int components;      // 1 grey, 3 colour, 4 CMYK
    int h0, v0;          // sampling of the brightness (colour only)
    Script script;
    bool arith;
    int restart;         // MCUs between restart markers, 0 none
    int orientation;     // EXIF orientation written, 0 none
    const char* comment;
    double keep;         // share of the stream kept (a cut file below 1)
    int cutEnd = 0;      // bytes cut off the end
    bool junkAfter = false;  // bytes after the end marker, as some cameras leave
    int repeatFrom = 0;      // the scans from this one (1-based) on are sent a second time
};

// An EXIF block saying `o`: a TIFF structure whose IFD0 holds the Orientation tag only.
std::vector<uint8_t> exifOrientation(int o) {
    std::vector<uint8_t> e = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                              1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(o), 0, 0, 0, 0, 0, 0, 0};
    return e;
}

// Colour waves with fine detail and noise, so that every band of coefficients carries something.
void fill(TIEBitmap& b, int w, int h) {
    b.Allocate(w, h, ie24RGB);
    uint32_t s = 7;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            s = s * 1664525u + 1013904223u;
            const int n = static_cast<int>(s >> 28) - 8;
            p[0] = static_cast<uint8_t>(std::clamp(128 + (x * 7 + y * 3) % 97 - 48 + n, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp((x / 5 + y / 3) % 2 ? 200 + n : 60 + n, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(255 * x / std::max(1, w - 1) + n, 0, 255));
        }
    }
}

std::vector<uint8_t> encode(const Stream& s) {
    TIEBitmap pic;
    fill(pic, s.w, s.h);
    jpeg_compress_struct c;
    EncodeError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onEncodeError;
    err.pub.output_message = quietEncode;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    static jpeg_scan_info ownScript[3];
    std::vector<uint8_t> row(static_cast<size_t>(s.w) * 4);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        ADD_FAILURE() << "fixture encode failed: " << s.what;
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(s.w);
    c.image_height = static_cast<JDIMENSION>(s.h);
    c.input_components = s.components == 1 ? 1 : s.components == 4 ? 4 : 3;
    c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 4 ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (s.components == 3) {
        c.comp_info[0].h_samp_factor = s.h0;
        c.comp_info[0].v_samp_factor = s.v0;
    }
    if (s.script == Script::Simple) jpeg_simple_progression(&c);
    if (s.script == Script::NoChromaAC) {
        // DC of all, then the brightness's AC: the colour's AC bands are never sent.
        ownScript[0] = jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0};
        ownScript[1] = jpeg_scan_info{1, {0, 0, 0, 0}, 1, 63, 0, 0};
        c.scan_info = ownScript;
        c.num_scans = 2;
    }
    if (s.script == Script::NoBrightnessAC) {
        // DC of all, then the colour's AC: the brightness has its DC only.
        ownScript[0] = jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0};
        ownScript[1] = jpeg_scan_info{1, {1, 0, 0, 0}, 1, 63, 0, 0};
        ownScript[2] = jpeg_scan_info{1, {2, 0, 0, 0}, 1, 63, 0, 0};
        c.scan_info = ownScript;
        c.num_scans = 3;
    }
    c.arith_code = s.arith ? TRUE : FALSE;
    c.restart_interval = static_cast<unsigned>(s.restart);
    jpeg_start_compress(&c, TRUE);
    if (s.orientation) {
        const std::vector<uint8_t> e = exifOrientation(s.orientation);
        jpeg_write_marker(&c, JPEG_APP0 + 1, e.data(), static_cast<unsigned>(e.size()));
    }
    if (s.comment) {
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(""), 0);  // the reader skips empty ones
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(s.comment), static_cast<unsigned>(std::strlen(s.comment)));
    }
    for (int y = 0; y < s.h; ++y) {
        const uint8_t* p = pic.ScanLine(y);
        for (int x = 0; x < s.w; ++x)
            if (s.components == 4) {
                for (int k = 0; k < 3; ++k) row[4 * x + k] = static_cast<uint8_t>(255 - p[3 * x + 2 - k]);
                row[4 * x + 3] = 230;
            } else if (s.components == 1) {
                row[x] = p[3 * x + 1];
            } else {
                std::memcpy(&row[3 * x], p + 3 * x, 3);
            }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    if (s.keep < 1) out.resize(static_cast<size_t>(static_cast<double>(out.size()) * s.keep));
    out.resize(out.size() - static_cast<size_t>(s.cutEnd));
    if (s.repeatFrom > 0) {
        // Scan headers are the only 0xFF 0xDA pairs: coded data stuffs every 0xFF with a 0.
        size_t at = 0;
        for (int n = 0, i = 2; i + 1 < static_cast<int>(out.size()); ++i)
            if (out[i] == 0xFF && out[i + 1] == 0xDA && ++n == s.repeatFrom) {
                at = static_cast<size_t>(i);
                break;
            }
        EXPECT_GT(at, 0u);
        const std::vector<uint8_t> again(out.begin() + static_cast<std::ptrdiff_t>(at), out.end() - 2);
        out.insert(out.end() - 2, again.begin(), again.end());
    }
    if (s.junkAfter)
        for (int i = 0; i < 3000; ++i) out.push_back(static_cast<uint8_t>(i * 37 % 251));
    return out;
}

// What the JPEG reader makes of `data` for a preview of `side`, turned upright.
struct Reader {
    TIEViewBase view;
    bool ok = false;
};
std::unique_ptr<Reader> readerLoad(const std::vector<uint8_t>& data, int side) {
    auto r = std::make_unique<Reader>();
    IOOf(r->view)->ReducedSide = side;
    r->ok = IOOf(r->view)->LoadFromBuffer(data.data(), data.size(), ioJPEG);
    return r;
}

// Number of pixels that differ (0: the same picture).
long differences(TIEBitmap& a, TIEBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    long n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) n += std::memcmp(a.ScanLine(y) + 3 * x, b.ScanLine(y) + 3 * x, 3) != 0;
    return n;
}

}  // namespace

TEST(JpegReduced, GivesTheReadersPixelsForEveryKindOfStream) {
    using S = Script;
    const struct Case {
        Stream s;
        int side, outW, outH;  // outW x outH: the stored picture's reduced size
    } cases[] = {
        {{"baseline 4:2:0, an eighth", 1600, 1200, 3, 2, 2, S::Sequential, false, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"baseline 4:4:4, a quarter", 800, 600, 3, 1, 1, S::Sequential, false, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"baseline 4:2:2, a half", 480, 360, 3, 2, 1, S::Sequential, false, 0, 0, nullptr, 1}, 200, 240, 180},
        {{"baseline, smaller than the side: whole", 300, 200, 3, 2, 2, S::Sequential, false, 0, 0, nullptr, 1}, 220, 300, 200},
        {{"baseline, no side: whole", 330, 250, 3, 2, 2, S::Sequential, false, 0, 0, nullptr, 1}, 0, 330, 250},
        {{"baseline, odd sides, turned half a turn", 1601, 1199, 3, 2, 2, S::Sequential, false, 0, 3, nullptr, 1}, 200, 201, 150},
        {{"baseline cut in half", 1600, 1200, 3, 2, 2, S::Sequential, false, 0, 0, nullptr, 0.5}, 200, 200, 150},
        {{"progressive 4:2:0, an eighth", 1600, 1200, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"progressive 4:2:0, a quarter", 1600, 1200, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 1}, 400, 400, 300},
        {{"progressive 4:4:4, an eighth", 1600, 1200, 3, 1, 1, S::Simple, false, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"progressive 4:2:2, an eighth", 1600, 1200, 3, 2, 1, S::Simple, false, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"progressive grey, an eighth", 1600, 1200, 1, 1, 1, S::Simple, false, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"progressive, no side: whole", 400, 300, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 1}, 0, 400, 300},
        {{"progressive, colour AC never sent", 1600, 1200, 3, 2, 2, S::NoChromaAC, false, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"progressive, brightness AC never sent", 1600, 1200, 3, 2, 2, S::NoBrightnessAC, false, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"progressive, arithmetic coding", 1600, 1200, 3, 2, 2, S::Simple, true, 0, 0, nullptr, 1}, 200, 200, 150},
        {{"progressive with restart markers", 1600, 1200, 3, 2, 2, S::Simple, false, 3, 0, nullptr, 1}, 200, 200, 150},
        {{"progressive without its end marker", 1600, 1200, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 1, 2}, 200, 200, 150},
        {{"progressive with bytes after its end", 1600, 1200, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 1, 0, true}, 200, 200, 150},
        {{"progressive, its last four scans sent twice", 1600, 1200, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 1, 0, false, 7},
         200, 200, 150},
        {{"progressive, its last scan sent twice", 1600, 1200, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 1, 0, false, 10},
         200, 200, 150},
        {{"progressive cut at 30%", 1600, 1200, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 0.3}, 200, 200, 150},
        {{"progressive cut at 70%", 1600, 1200, 3, 2, 2, S::Simple, false, 0, 0, nullptr, 0.7}, 200, 200, 150},
        {{"progressive turned a quarter, with a comment", 1200, 1600, 3, 2, 2, S::Simple, false, 0, 6, "Harbour at dawn", 1},
         200, 150, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s.what);
        const std::vector<uint8_t> data = encode(c.s);
        ASSERT_FALSE(data.empty());
        TIEBitmap bmp;
        TIEJpegReducedInfo info;
        ASSERT_TRUE(IEReadJpegReduced(data.data(), data.size(), c.side, bmp, info));
        EXPECT_EQ(bmp.Width(), c.outW);
        EXPECT_EQ(bmp.Height(), c.outH);
        EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
        EXPECT_EQ(info.Width, c.s.w);
        EXPECT_EQ(info.Height, c.s.h);
        EXPECT_EQ(info.Orientation, c.s.orientation ? c.s.orientation : 1);
        EXPECT_EQ(info.Comment, c.s.comment ? c.s.comment : "");

        auto r = readerLoad(data, c.side);
        ASSERT_TRUE(r->ok);
        const TIOParams& p = IOOf(r->view)->Params();
        EXPECT_EQ(info.Orientation, p.Orientation);
        EXPECT_EQ(info.Comment, p.Description);
        ASSERT_TRUE(IEOrientBitmap(bmp, info.Orientation));
        EXPECT_EQ(differences(bmp, *r->view.IEBitmap()), 0);
    }
}

TEST(JpegReduced, LeavesToTheReaderWhatItDoesNotRead) {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> refused;
    refused.emplace_back("CMYK", encode({"cmyk", 320, 240, 4, 1, 1, Script::Sequential, false, 0, 0, nullptr, 1}));
    TIEBitmap png;
    FillGradient(png, 64, 48);
    refused.emplace_back("a PNG file", Encode(png, ioPNG));
    refused.emplace_back("nothing", std::vector<uint8_t>{});
    refused.emplace_back("a start marker only", std::vector<uint8_t>{0xFF, 0xD8, 0xFF});
    std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    junk.resize(4096, 0x5A);
    refused.emplace_back("junk after the start marker", junk);
    std::vector<uint8_t> header = encode({"header", 320, 240, 3, 2, 2, Script::Simple, false, 0, 0, nullptr, 1});
    header.resize(200);
    refused.emplace_back("a header cut short", header);
    for (const auto& [what, data] : refused) {
        SCOPED_TRACE(what);
        TIEBitmap bmp;
        FillGradient(bmp, 3, 2);
        const TRGB before = PixelAt(bmp, 2, 1);
        TIEJpegReducedInfo info;
        EXPECT_FALSE(IEReadJpegReduced(data.data(), data.size(), 100, bmp, info));
        // What the caller had is kept.
        ASSERT_EQ(bmp.Width(), 3);
        const TRGB after = PixelAt(bmp, 2, 1);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
    }
}
