// Every corpus file of the formats of this codec group: loaded as the window loads it (extension,
// then content) with the size other readers agree on, or refused cleanly (the broken ones).
// Run under the sanitizers, this is also the check that none of them faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "io/codecs/more_codecs.h"
#include "io/file_types.h"
#include "io_test_util.h"

using namespace iotest;

namespace {

struct Expect {
    const char* file;  // below the corpus folder
    const char* size;  // "WxH", or "-" when the file is refused
    const char* format;
};

// The sizes agree with ImageMagick's where it reads the file (it takes the first component of
// 00r0/00r1 for the picture; the metafiles follow their frame at 72 dpi for WMF and at the
// reference device's resolution for EMF). Refused: BC6H/BC7 textures, truncated or broken files,
// a cursor file without cursors, JP2 files that OpenJPEG itself refuses.
const Expect kExpected[] = {
        {"image-rs/ico/images/bmp-24bpp-mask.ico", "32x32", "ie24RGB"},
        {"image-rs/ico/images/bmp-32bpp-alpha.ico", "32x32", "ie24RGB"},
        {"image-rs/ico/images/bmp-32bpp-conflicting-and-mask.ico", "16x16", "ie24RGB"},
        {"image-rs/ico/images/bmp_v5_with_icc.ico", "127x64", "ie24RGB"},
        {"image-rs/ico/images/lenient-bpp.ico", "256x256", "ie24RGB"},
        {"image-rs/ico/images/multiple_entries_with_different_bit_depth.ico", "32x32", "ie24RGB"},
        {"image-rs/ico/images/png-32bpp-alpha.ico", "32x32", "ie24RGB"},
        {"image-rs/ico/images/png_l8.ico", "32x32", "ie24RGB"},
        {"image-rs/ico/images/png_rgb8.ico", "32x32", "ie24RGB"},
        {"image-rs/ico/images/smile.ico", "32x32", "ie24RGB"},
        {"image-rs/ico/images/truncated_mask_32bpp.ico", "64x64", "ie24RGB"},
        {"image-rs/ico/images/two-entry-order-test.ico", "48x48", "ie24RGB"},
        {"image-rs/pbm/images/issue-794.pbm", "10x10", "ie1g"},
        {"image-rs/pbm/images/narrow.pbm", "1x9", "ie1g"},
        {"image-rs/tga/encoding/black_white.tga", "1280x720", "ie24RGB"},
        {"image-rs/tga/testsuite/b5-attrib.tga", "4x4", "ie24RGB"},
        {"image-rs/tga/testsuite/b5-cmap.tga", "4x4", "ie24RGB"},
        {"image-rs/tga/testsuite/b5-noattrib.tga", "4x4", "ie24RGB"},
        {"image-rs/tga/testsuite/b5-unused-cmap.tga", "4x4", "ie24RGB"},
        {"image-rs/tga/testsuite/bottom_left.tga", "75x70", "ie24RGB"},
        {"image-rs/tga/testsuite/bottom_right.tga", "75x70", "ie24RGB"},
        {"image-rs/tga/testsuite/cbw8.tga", "128x128", "ie24RGB"},
        {"image-rs/tga/testsuite/ccm8.tga", "128x128", "ie24RGB"},
        {"image-rs/tga/testsuite/cmap_offset.tga", "12x6", "ie24RGB"},
        {"image-rs/tga/testsuite/ctc24.tga", "128x128", "ie24RGB"},
        {"image-rs/tga/testsuite/top_left.tga", "75x70", "ie24RGB"},
        {"image-rs/tga/testsuite/top_right.tga", "75x70", "ie24RGB"},
        {"image-rs/tga/testsuite/ubw8.tga", "128x128", "ie24RGB"},
        {"image-rs/tga/testsuite/ucm8.tga", "128x128", "ie24RGB"},
        {"image-rs/tga/testsuite/utc16.tga", "128x128", "ie24RGB"},
        {"image-rs/tga/testsuite/utc24.tga", "128x128", "ie24RGB"},
        {"image-rs/tga/testsuite/utc32.tga", "128x128", "ie24RGB"},
        {"image-rs/webp/extended_images/advertises_rgba_but_frames_are_rgb.webp", "265x199", "ie24RGB"},
        {"image-rs/webp/extended_images/anim.webp", "200x200", "ie24RGB"},
        {"image-rs/webp/extended_images/lossy_alpha.webp", "100x100", "ie24RGB"},
        {"image-rs/webp/lossless_images/2-color.webp", "300x300", "ie24RGB"},
        {"image-rs/webp/lossless_images/multi-color.webp", "300x300", "ie24RGB"},
        {"image-rs/webp/lossless_images/simple.webp", "300x300", "ie24RGB"},
        {"image-rs/webp/lossless_images/simple_xmp.webp", "300x300", "ie24RGB"},
        {"image-rs/webp/lossy_images/simple-gray.webp", "100x100", "ie24RGB"},
        {"image-rs/webp/lossy_images/simple-rgb.webp", "100x100", "ie24RGB"},
        {"pillow/00r0_gray_l.jp2", "76x13", "ie24RGB"},
        {"pillow/00r1_graya_la.jp2", "32x32", "ie24RGB"},
        {"pillow/01r_00.pcx", "-", "-"},
        {"pillow/16_bit_binary.pgm", "20x100", "ie24RGB"},
        {"pillow/16bit.cropped.j2k", "64x64", "ie24RGB"},
        {"pillow/16bit.cropped.jp2", "64x64", "ie24RGB"},
        {"pillow/200x32_p_bl_raw_origin.tga", "200x32", "ie24RGB"},
        {"pillow/9bit.j2k", "128x128", "ie24RGB"},
        {"pillow/DXGI_FORMAT_BC7_UNORM_SRGB.dds", "-", "-"},
        {"pillow/DXGI_FORMAT_R8G8B8A8_UNORM_SRGB.dds", "16x16", "ie24RGB"},
        {"pillow/anim_frame1.webp", "82x82", "ie24RGB"},
        {"pillow/anim_frame2.webp", "82x82", "ie24RGB"},
        {"pillow/argb-32bpp_MipMaps-1.dds", "256x256", "ie24RGB"},
        {"pillow/ati1.dds", "64x64", "ie24RGB"},
        {"pillow/ati2.dds", "256x256", "ie24RGB"},
        {"pillow/balloon_eciRGBv2_aware.jp2", "-", "-"},
        {"pillow/bc1.dds", "256x256", "ie24RGB"},
        {"pillow/bc1_typeless.dds", "256x256", "ie24RGB"},
        {"pillow/bc4_typeless.dds", "64x64", "ie24RGB"},
        {"pillow/bc4_unorm.dds", "64x64", "ie24RGB"},
        {"pillow/bc4u.dds", "64x64", "ie24RGB"},
        {"pillow/bc5_snorm.dds", "256x256", "ie24RGB"},
        {"pillow/bc5_typeless.dds", "256x256", "ie24RGB"},
        {"pillow/bc5_unorm.dds", "256x256", "ie24RGB"},
        {"pillow/bc5s.dds", "256x256", "ie24RGB"},
        {"pillow/bc5u.dds", "256x256", "ie24RGB"},
        {"pillow/bc6h.dds", "-", "-"},
        {"pillow/bc6h_sf.dds", "-", "-"},
        {"pillow/bc7-argb-8bpp_MipMaps-1.dds", "-", "-"},
        {"pillow/bgr15.dds", "128x128", "ie24RGB"},
        {"pillow/black_and_white.ico", "16x16", "ie1g"},
        {"pillow/comment.jp2", "1x1", "ie24RGB"},
        {"pillow/courB08.pbm", "798x20", "ie1g"},
        {"pillow/cross_scan_line.tga", "2x2", "ie24RGB"},
        {"pillow/deerstalker.cur", "32x32", "ie24RGB"},
        {"pillow/drawing.emf", "1370x1370", "ie24RGB"},
        {"pillow/drawing.wmf", "82x82", "ie24RGB"},
        {"pillow/dxt1-rgb-4bbp-noalpha_MipMaps-1.dds", "256x256", "ie24RGB"},
        {"pillow/dxt3-argb-8bbp-explicitalpha_MipMaps-1.dds", "256x256", "ie24RGB"},
        {"pillow/dxt5-argb-8bbp-interpolatedalpha_MipMaps-1.dds", "256x256", "ie24RGB"},
        {"pillow/dxt5-colorblock-alpha-issue-4142.dds", "4x4", "ie24RGB"},
        {"pillow/expected_to_read.jp2", "-", "-"},
        {"pillow/five_channels.psd", "1x1", "ie24RGB"},
        {"pillow/flower.webp", "480x360", "ie24RGB"},
        {"pillow/flower2.webp", "300x225", "ie24RGB"},
        {"pillow/hopper.dcx", "128x128", "ie24RGB"},
        {"pillow/hopper.dds", "128x128", "ie24RGB"},
        {"pillow/hopper.ico", "16x16", "ie24RGB"},
        {"pillow/hopper.ppm", "128x128", "ie24RGB"},
        {"pillow/hopper.psd", "128x128", "ie24RGB"},
        {"pillow/hopper.webp", "128x128", "ie24RGB"},
        {"pillow/hopper_16bit.pgm", "128x128", "ie24RGB"},
        {"pillow/hopper_16bit_plain.pgm", "128x128", "ie24RGB"},
        {"pillow/hopper_1bit.pbm", "128x128", "ie1g"},
        {"pillow/hopper_1bit_plain.pbm", "128x128", "ie1g"},
        {"pillow/hopper_256x256.ico", "256x256", "ie24RGB"},
        {"pillow/hopper_8bit.pgm", "128x128", "ie24RGB"},
        {"pillow/hopper_8bit.ppm", "128x128", "ie24RGB"},
        {"pillow/hopper_8bit_plain.pgm", "128x128", "ie24RGB"},
        {"pillow/hopper_8bit_plain.ppm", "128x128", "ie24RGB"},
        {"pillow/hopper_draw.ico", "16x16", "ie24RGB"},
        {"pillow/hopper_mask.ico", "16x16", "ie24RGB"},
        {"pillow/hopper_merged.psd", "128x128", "ie24RGB"},
        {"pillow/hopper_orientation_2.webp", "128x128", "ie24RGB"},
        {"pillow/hopper_orientation_3.webp", "128x128", "ie24RGB"},
        {"pillow/hopper_orientation_4.webp", "128x128", "ie24RGB"},
        {"pillow/hopper_orientation_5.webp", "128x128", "ie24RGB"},
        {"pillow/hopper_orientation_6.webp", "128x128", "ie24RGB"},
        {"pillow/hopper_orientation_7.webp", "128x128", "ie24RGB"},
        {"pillow/hopper_orientation_8.webp", "128x128", "ie24RGB"},
        {"pillow/hopper_unexpected.ico", "16x16", "ie24RGB"},
        {"pillow/hopper_webp_bits.ppm", "128x128", "ie24RGB"},
        {"pillow/hopper_webp_write.ppm", "128x128", "ie24RGB"},
        {"pillow/iss634.webp", "245x245", "ie24RGB"},
        {"pillow/issue_6194.j2k", "8x8", "ie24RGB"},
        {"pillow/la.tga", "64x64", "ie24RGB"},
        {"pillow/mask_1.cur", "1x4", "ie24RGB"},
        {"pillow/mask_L.cur", "1x4", "ie24RGB"},
        {"pillow/no_cursors.cur", "-", "-"},
        {"pillow/odd_stride.pcx", "371x150", "ie24RGB"},
        {"pillow/p_16.tga", "128x128", "ie24RGB"},
        {"pillow/p_4_planes.pcx", "1x1", "ie24RGB"},
        {"pillow/p_8.tga", "-", "-"},
        {"pillow/palette.dds", "200x150", "ie24RGB"},
        {"pillow/pil184.pcx", "447x144", "ie1g"},
        {"pillow/pillow.ico", "256x256", "ie24RGB"},
        {"pillow/python.ico", "16x16", "ie24RGB"},
        {"pillow/rgb32rle.tga", "199x199", "ie24RGB"},
        {"pillow/rgb32rle_bottom_right.tga", "199x199", "ie24RGB"},
        {"pillow/rgb32rle_top_right.tga", "199x199", "ie24RGB"},
        {"pillow/rgb_trns_ycbc.j2k", "64x64", "ie24RGB"},
        {"pillow/rgb_trns_ycbc.jp2", "64x64", "ie24RGB"},
        {"pillow/rgba.psd", "100x100", "ie24RGB"},
        {"pillow/rgba16.tga", "2x1", "ie24RGB"},
        {"pillow/test-card-lossless.jp2", "640x480", "ie24RGB"},
        {"pillow/test-card-lossy-tiled.jp2", "640x480", "ie24RGB"},
        {"pillow/tga/common/1x1_l_bl_raw.tga", "1x1", "ie24RGB"},
        {"pillow/tga/common/1x1_l_bl_rle.tga", "1x1", "ie24RGB"},
        {"pillow/tga/common/1x1_l_tl_raw.tga", "1x1", "ie24RGB"},
        {"pillow/tga/common/1x1_l_tl_rle.tga", "1x1", "ie24RGB"},
        {"pillow/tga/common/200x32_l_bl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_l_bl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_l_tl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_l_tl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_la_bl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_la_bl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_la_tl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_la_tl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_p_bl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_p_bl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_p_tl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_p_tl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_rgb_bl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_rgb_bl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_rgb_tl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_rgb_tl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_rgba_bl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_rgba_bl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_rgba_tl_raw.tga", "200x32", "ie24RGB"},
        {"pillow/tga/common/200x32_rgba_tl_rle.tga", "200x32", "ie24RGB"},
        {"pillow/tga_id_field.tga", "100x100", "ie24RGB"},
        {"pillow/transparent.webp", "200x150", "ie24RGB"},
        {"pillow/uncompressed_l.dds", "128x128", "ie24RGB"},
        {"pillow/uncompressed_la.dds", "128x128", "ie24RGB"},
        {"pillow/uncompressed_rgb.dds", "800x600", "ie24RGB"},
};

bool OwnExtension(std::string ext) {
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::set<std::string> exts = {".pcx", ".dcx", ".tga", ".pbm", ".pgm", ".ppm", ".ico", ".cur", ".psd",
                                               ".dds", ".jp2", ".j2k", ".webp", ".wmf", ".emf", ".dcm", ".wdp", ".jxr",
                                               ".heic", ".wbmp"};
    return exts.count(ext) > 0;
}

std::string Corpus() { return TESSARO_CORPUS_DIR; }

}  // namespace

TEST(MoreCorpus, EveryFileHasTheExpectedSizeOrIsRefused) {
    if (!std::filesystem::exists(Corpus())) GTEST_SKIP() << "no corpus at " << Corpus();
    for (const Expect& e : kExpected) {
        SCOPED_TRACE(e.file);
        const std::string path = Corpus() + "/" + e.file;
        if (!std::filesystem::exists(path)) continue;
        TIEViewBase view;
        TIEIO* io = IOOf(view);
        const bool ok = io->LoadFromFile(path);
        if (std::string(e.size) == "-") {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(io->Params().FileName.empty());
            continue;
        }
        ASSERT_TRUE(ok);
        TIEBitmap* b = view.IEBitmap();
        EXPECT_EQ(std::to_string(b->Width()) + "x" + std::to_string(b->Height()), e.size);
        EXPECT_STREQ(IEPixelFormatName(b->PixelFormat()), e.format);
    }
}

TEST(MoreCorpus, EveryFileOfTheseFormatsLoadsOrIsRefusedByEveryReader) {
    // Any file of these extensions, through the reader of its extension and through detection,
    // and additionally through every reader of this group (a reader handed a foreign file must
    // refuse it, not fault).
    if (!std::filesystem::exists(Corpus())) GTEST_SKIP() << "no corpus at " << Corpus();
    const TIEReadProc readers[] = {ReadPCX, ReadDCX, ReadTGA, ReadPXM, ReadWBMP, ReadICO, ReadCUR, ReadPSD, ReadDDS};
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Corpus())) {
        if (!entry.is_regular_file() || !OwnExtension(entry.path().extension().string())) continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        ++files;
        TIEViewBase view;
        if (IOOf(view)->LoadFromFile(path)) {
            EXPECT_GT(view.IEBitmap()->Width(), 0);
            EXPECT_GT(view.IEBitmap()->Height(), 0);
        }
        const std::vector<uint8_t> data = ReadBytes(path);
        for (TIEReadProc read : readers) {
            TIOParams p;
            TIEReadContext ctx;
            ctx.Data = data.data();
            ctx.Size = data.size();
            ctx.Params = &p;
            TIEBitmap b;
            if (read(ctx, b)) {
                EXPECT_GT(b.Width(), 0);
                EXPECT_TRUE(b.PixelFormat() == ie24RGB || b.PixelFormat() == ie1g);
            }
        }
    }
    EXPECT_GT(files, 100);
}

TEST(MoreCorpus, MultiImageFilesCountTheirImages) {
    if (!std::filesystem::exists(Corpus())) GTEST_SKIP() << "no corpus at " << Corpus();
    struct M {
        const char* file;
        int count;
        int lastIndexWidth;
    } files[] = {{"pillow/pillow.ico", 5, -1}, {"pillow/python.ico", 3, -1}, {"pillow/hopper.dcx", 1, 128}};
    for (const M& m : files) {
        SCOPED_TRACE(m.file);
        TIEViewBase view;
        TIEIO* io = IOOf(view);
        ASSERT_TRUE(io->LoadFromFile(Corpus() + "/" + m.file));
        EXPECT_EQ(io->Params().ImageCount, m.count);
        for (int i = 1; i < m.count; ++i) {
            io->Params().ImageIndex = i;
            EXPECT_TRUE(io->LoadFromFile(Corpus() + "/" + m.file)) << i;
        }
        io->Params().ImageIndex = m.count;  // one past the last
        EXPECT_FALSE(io->LoadFromFile(Corpus() + "/" + m.file));
    }
}

TEST(MoreCorpus, CliInfoNamesTheFormats) {
    if (!std::filesystem::exists(Corpus())) GTEST_SKIP() << "no corpus at " << Corpus();
    const std::string cli = std::string(TESSARO_BINARY_DIR) + "/cli/tessaro-cli";
    if (!std::filesystem::exists(cli)) GTEST_SKIP() << "tessaro-cli is not built";
    struct C {
        const char* file;
        const char* line;  // after the path
    } cases[] = {
        {"pillow/deerstalker.cur", "Windows Cursor\t32x32\tie24RGB\t1"},
        {"pillow/drawing.wmf", "Windows Metafile\t82x82\tie24RGB\t1"},
        {"pillow/drawing.emf", "Enhanced Metafile\t1370x1370\tie24RGB\t1"},
        {"pillow/hopper.dcx", "Multipage PCX\t128x128\tie24RGB\t1"},
        {"pillow/pil184.pcx", "PaintBrush\t447x144\tie1g\t1"},
        {"pillow/python.ico", "Windows Icon\t16x16\tie24RGB\t3"},
        {"pillow/hopper_1bit.pbm", "Portable Pixmap\t128x128\tie1g\t1"},
        {"pillow/rgba.psd", "Photoshop PSD\t100x100\tie24RGB\t1"},
        {"pillow/bc1.dds", "DirectDraw Surface\t256x256\tie24RGB\t1"},
        {"pillow/la.tga", "Targa Image\t64x64\tie24RGB\t1"},
        {"pillow/test-card-lossless.jp2", "JPEG2000\t640x480\tie24RGB\t1"},
        {"pillow/issue_6194.j2k", "JPEG2000 Code Stream\t8x8\tie24RGB\t1"},
        {"pillow/flower.webp", "WebP\t480x360\tie24RGB\t1"},
    };
    for (const C& c : cases) {
        const std::string path = Corpus() + "/" + c.file;
        std::string out;
        if (FILE* p = ::popen(("'" + cli + "' info '" + path + "' 2>&1").c_str(), "r")) {
            char buf[1024];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        EXPECT_EQ(out, path + "\t" + c.line + "\n");
    }
}

TEST(MoreCorpus, TargaOriginsAndEncodingsShowTheSamePicture) {
    if (!std::filesystem::exists(Corpus())) GTEST_SKIP() << "no corpus at " << Corpus();
    const std::string t = Corpus() + "/pillow/tga/common/";
    const std::vector<std::vector<std::string>> groups = {
        {t + "200x32_rgb_bl_raw.tga", t + "200x32_rgb_tl_raw.tga", t + "200x32_rgb_bl_rle.tga", t + "200x32_rgb_tl_rle.tga"},
        {t + "200x32_rgba_bl_raw.tga", t + "200x32_rgba_tl_raw.tga", t + "200x32_rgba_bl_rle.tga", t + "200x32_rgba_tl_rle.tga"},
        {t + "200x32_p_bl_raw.tga", t + "200x32_p_tl_raw.tga", t + "200x32_p_bl_rle.tga", t + "200x32_p_tl_rle.tga"},
        {t + "200x32_l_bl_raw.tga", t + "200x32_l_tl_raw.tga", t + "200x32_l_bl_rle.tga", t + "200x32_l_tl_rle.tga"},
        {t + "200x32_la_bl_raw.tga", t + "200x32_la_tl_raw.tga", t + "200x32_la_bl_rle.tga", t + "200x32_la_tl_rle.tga"},
    };
    for (const auto& g : groups) {
        TIEViewBase first;
        ASSERT_TRUE(IOOf(first)->LoadFromFile(g[0])) << g[0];
        TIEBitmap* a = first.IEBitmap();
        for (size_t i = 1; i < g.size(); ++i) {
            SCOPED_TRACE(g[i]);
            TIEViewBase other;
            ASSERT_TRUE(IOOf(other)->LoadFromFile(g[i]));
            TIEBitmap* b = other.IEBitmap();
            ASSERT_EQ(a->Width(), b->Width());
            ASSERT_EQ(a->Height(), b->Height());
            ASSERT_EQ(a->HasAlphaChannel(), b->HasAlphaChannel());
            for (int y = 0; y < a->Height(); ++y) {
                ASSERT_EQ(std::memcmp(a->ScanLine(y), b->ScanLine(y), static_cast<size_t>(a->Width()) * 3), 0) << y;
                if (a->HasAlphaChannel()) {
                    ASSERT_EQ(std::memcmp(a->AlphaChannel()->ScanLine(y), b->AlphaChannel()->ScanLine(y),
                                          static_cast<size_t>(a->Width())),
                              0);
                }
            }
        }
    }
    // The same pixel data under three descriptors (top-left, bottom-right and top-right origin):
    // the quadrant at (90, 90) moves with the origin.
    struct O {
        const char* file;
        TRGB colour;
    } origins[] = {{"rgb32rle.tga", CreateRGB(255, 0, 0)},
                   {"rgb32rle_bottom_right.tga", CreateRGB(0, 255, 0)},
                   {"rgb32rle_top_right.tga", CreateRGB(0, 0, 0)}};
    for (const O& o : origins) {
        SCOPED_TRACE(o.file);
        TIEViewBase view;
        ASSERT_TRUE(IOOf(view)->LoadFromFile(Corpus() + "/pillow/" + o.file));
        EXPECT_EQ(PixelAt(*view.IEBitmap(), 90, 90), o.colour);
    }
}
