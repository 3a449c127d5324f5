// A re-saved JPEG carries no preview of the old picture; a failed save leaves the old file; a
// picture declared far larger than its data is refused before any big allocation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "io/codecs/main_metadata.h"
#include "io_test_util.h"

namespace {

using namespace iotest;

void put16le(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32le(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put16be(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32be(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

// "Exif\0\0" + a TIFF with IFD0 {Make = "Canon"} and IFD1 pointing at `thumb`.
std::vector<uint8_t> ExifWithThumbnail(const std::vector<uint8_t>& thumb) {
    std::vector<uint8_t> t = {'I', 'I', 42, 0};
    put32le(t, 8);
    // IFD0 at 8: 1 entry, next IFD at 8 + 2 + 12 + 4 + 6 (after the string)
    put16le(t, 1);
    put16le(t, 0x010F);
    put16le(t, 2);
    put32le(t, 6);
    put32le(t, 26);  // string offset
    put32le(t, 32);  // IFD1 offset
    const char make[6] = {'C', 'a', 'n', 'o', 'n', 0};
    t.insert(t.end(), make, make + 6);  // at 26
    // IFD1 at 32: JPEGInterchangeFormat and its length
    put16le(t, 2);
    put16le(t, 0x0201);
    put16le(t, 4);
    put32le(t, 1);
    put32le(t, 32 + 2 + 24 + 4);
    put16le(t, 0x0202);
    put16le(t, 4);
    put32le(t, 1);
    put32le(t, static_cast<uint32_t>(thumb.size()));
    put32le(t, 0);
    t.insert(t.end(), thumb.begin(), thumb.end());
    std::vector<uint8_t> p = {'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

std::vector<uint8_t> Resource(uint16_t id, const std::string& data) {
    std::vector<uint8_t> r = {'8', 'B', 'I', 'M'};
    put16be(r, id);
    r.push_back(0);  // empty name, padded to 2
    r.push_back(0);
    put32be(r, static_cast<uint32_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() & 1) r.push_back(0);
    return r;
}

// Inserts an APPn/COM segment right after SOI.
std::vector<uint8_t> WithSegment(std::vector<uint8_t> jpeg, uint8_t marker, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> seg = {0xFF, marker};
    put16be(seg, static_cast<uint16_t>(payload.size() + 2));
    seg.insert(seg.end(), payload.begin(), payload.end());
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return jpeg;
}

struct Segment {
    uint8_t marker;
    std::vector<uint8_t> data;
};

// The segments before the first scan, and the start-of-frame marker seen.
std::vector<Segment> Segments(const std::vector<uint8_t>& j, uint8_t* sof = nullptr, int* components = nullptr) {
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        const uint8_t m = j[i + 1];
        const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
        if (i + 2 + len > j.size()) break;
        Segment s{m, std::vector<uint8_t>(j.begin() + i + 4, j.begin() + i + 2 + len)};
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (sof) *sof = m;
            if (components) *components = s.data[5];
        }
        out.push_back(std::move(s));
        if (m == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}
bool Contains(const std::vector<uint8_t>& hay, const std::string& s) {
    return Contains(hay, std::vector<uint8_t>(s.begin(), s.end()));
}

class MendedFaults : public ScratchDir {};

TEST_F(MendedFaults, ResavedJpegDropsTheOldThumbnailsAndKeepsTheOtherMarkers) {
    // The thumbnail shows the picture before editing: a recognisable little JPEG.
    TIEBitmap thumbPic;
    FillPattern(thumbPic, 16, 16);
    TIOParams tp;
    tp.JpegQuality = 100;
    std::vector<uint8_t> thumb = Encode(thumbPic, ioJPEG, &tp);
    const std::string secret = "PHOTOSHOP-THUMBNAIL-OF-THE-OLD-PICTURE";
    std::vector<uint8_t> ps = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    for (auto r : {Resource(0x0404, "IPTC-KEEP-ME"), Resource(1036, secret), Resource(1033, secret + "-OLD")})
        ps.insert(ps.end(), r.begin(), r.end());

    TIEBitmap pic;
    FillGradient(pic, 48, 32);
    std::vector<uint8_t> file = Encode(pic, ioJPEG);
    file = WithSegment(file, 0xFE, {'h', 'e', 'l', 'l', 'o'});
    file = WithSegment(file, 0xED, ps);
    file = WithSegment(file, 0xE1, ExifWithThumbnail(thumb));
    WriteBytes(Path("in.jpg"), file);

    TIEViewBase view;
    TIEIO* io = IOOf(view);
    ASSERT_TRUE(io->LoadFromFile(Path("in.jpg")));
    EXPECT_EQ(io->Params().ExifThumbnail, thumb);
    EXPECT_EQ(io->Params().Description, "hello");
    io->SaveToFile(Path("out.jpg"));

    const std::vector<uint8_t> out = ReadBytes(Path("out.jpg"));
    ASSERT_FALSE(out.empty());
    EXPECT_FALSE(Contains(out, thumb)) << "the EXIF thumbnail is still in the file";
    EXPECT_FALSE(Contains(out, secret)) << "the Photoshop thumbnail is still in the file";
    bool exif = false, iptc = false, comment = false;
    for (const auto& s : Segments(out)) {
        if (s.marker == 0xE1 && StartsWith(s.data, std::string("Exif\0\0", 6))) {
            exif = true;
            EXPECT_TRUE(Contains(s.data, std::string("Canon")));
            EXPECT_TRUE(IEExifThumbnail(s.data.data() + 6, s.data.size() - 6).empty());
        }
        if (s.marker == 0xED) iptc = Contains(s.data, std::string("IPTC-KEEP-ME"));
        if (s.marker == 0xFE) comment = s.data == std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'};
    }
    EXPECT_TRUE(exif);
    EXPECT_TRUE(iptc);
    EXPECT_TRUE(comment);
    // And the re-saved file still loads, without a thumbnail.
    ASSERT_TRUE(io->LoadFromFile(Path("out.jpg")));
    EXPECT_TRUE(io->Params().ExifThumbnail.empty());
}

TEST_F(MendedFaults, ExifResolutionIsReadWhenJfifHasNone) {
    // IFD0: XResolution = YResolution = 72/1 inch.
    std::vector<uint8_t> t = {'I', 'I', 42, 0};
    put32le(t, 8);
    put16le(t, 3);
    for (uint16_t tag : {0x011A, 0x011B}) {
        put16le(t, tag);
        put16le(t, 5);
        put32le(t, 1);
        put32le(t, 8 + 2 + 36 + 4);
    }
    put16le(t, 0x0128);
    put16le(t, 3);
    put32le(t, 1);
    put32le(t, 2);
    put32le(t, 0);
    put32le(t, 72);
    put32le(t, 1);
    int x = 0, y = 0;
    ASSERT_TRUE(IEExifResolution(t.data(), t.size(), x, y));
    EXPECT_EQ(x, 72);
    EXPECT_EQ(y, 72);
    // In a JPEG whose JFIF density has no unit, the EXIF resolution counts.
    TIEBitmap pic;
    FillPattern(pic, 8, 8);
    std::vector<uint8_t> jpeg = Encode(pic, ioJPEG);
    jpeg[13] = 0;  // JFIF density unit: none
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), t.begin(), t.end());
    jpeg = WithSegment(jpeg, 0xE1, exif);
    TIEViewBase v;
    ASSERT_TRUE(IOOf(v)->LoadFromBuffer(jpeg.data(), jpeg.size(), ioJPEG));
    EXPECT_EQ(IOOf(v)->Params().DpiX, 72);
}

TEST_F(MendedFaults, XmpThumbnailsAreEmptied) {
    const std::string ns("http://ns.adobe.com/xap/1.0/\0", 29);
    const std::string packet =
        "<x:xmpmeta><rdf:li><xmpGImg:width>256</xmpGImg:width><xmpGImg:image>/9j/OLDPICTURE==</xmpGImg:image>"
        "</rdf:li><rdf:li xmpGImg:image='/9j/OTHER' xmpGImg:format=\"JPEG\"/><dc:title>kept</dc:title></x:xmpmeta>";
    std::vector<uint8_t> p(ns.begin(), ns.end());
    p.insert(p.end(), packet.begin(), packet.end());
    EXPECT_TRUE(IEScrubXmpThumbnails(p));
    const std::string out(p.begin() + 29, p.end());
    EXPECT_EQ(out.find("OLDPICTURE"), std::string::npos);
    EXPECT_EQ(out.find("OTHER"), std::string::npos);
    EXPECT_NE(out.find("<xmpGImg:image></xmpGImg:image>"), std::string::npos);
    EXPECT_NE(out.find("<dc:title>kept</dc:title>"), std::string::npos);
    EXPECT_NE(out.find("xmpGImg:format=\"JPEG\""), std::string::npos);
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
    EXPECT_FALSE(IEScrubXmpThumbnails(exif));
}

TEST_F(MendedFaults, UnparsableExifIsDroppedRatherThanCopied) {
    std::vector<uint8_t> bad = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
    EXPECT_FALSE(IEScrubExifThumbnail(bad));
    std::vector<uint8_t> noThumb = ExifWithThumbnail({});
    // cut the link to IFD1 by hand: a file without a thumbnail stays as it is
    noThumb[6 + 8 + 2 + 12] = 0;
    const auto before = noThumb;
    EXPECT_TRUE(IEScrubExifThumbnail(noThumb));
    EXPECT_EQ(noThumb, before);
}

TEST_F(MendedFaults, ProgressiveCmykJpegIsResavedProgressiveCmykAtQuality80WithItsMarkers) {
    TIEBitmap pic;
    FillGradient(pic, 40, 24);
    TIOParams p;
    p.JpegColorSpace = ioJPEG_CMYK;
    p.JpegProgressive = true;
    p.JpegQuality = 97;
    std::vector<uint8_t> src = Encode(pic, ioJPEG, &p);
    src = WithSegment(src, 0xFE, {'n', 'o', 't', 'e'});
    src = WithSegment(src, 0xE5, {'A', 'P', 'P', '5'});
    WriteBytes(Path("cmyk.jpg"), src);

    TIEViewBase view;
    TIEIO* io = IOOf(view);
    ASSERT_TRUE(io->LoadFromFile(Path("cmyk.jpg")));
    EXPECT_EQ(io->Params().JpegColorSpace, ioJPEG_CMYK);
    EXPECT_TRUE(io->Params().JpegProgressive);
    io->SaveToFile(Path("again.jpg"));
    const auto out = ReadBytes(Path("again.jpg"));
    uint8_t sof = 0;
    int comps = 0;
    const auto segs = Segments(out, &sof, &comps);
    EXPECT_EQ(sof, 0xC2) << "not progressive";
    EXPECT_EQ(comps, 4);
    int adobe = 0, app5 = 0, com = 0;
    int firstQuant = -1;
    for (const auto& s : segs) {
        adobe += s.marker == 0xEE;
        app5 += s.marker == 0xE5 && s.data == std::vector<uint8_t>{'A', 'P', 'P', '5'};
        com += s.marker == 0xFE && s.data == std::vector<uint8_t>{'n', 'o', 't', 'e'};
        if (s.marker == 0xDB && firstQuant < 0) firstQuant = s.data[1];
    }
    EXPECT_EQ(adobe, 1);  // written once by the encoder, not copied again
    EXPECT_EQ(app5, 1);
    EXPECT_EQ(com, 1);
    EXPECT_EQ(firstQuant, 6);  // the first luminance step of quality 80 (16 * 0.4)
    // Colours survive the round trip through inverted CMYK.
    ASSERT_TRUE(io->LoadFromFile(Path("again.jpg")));
    TRGB a = PixelAt(*view.IEBitmap(), 30, 20), b = PixelAt(pic, 30, 20);
    EXPECT_NEAR(a.r, b.r, 16);
    EXPECT_NEAR(a.g, b.g, 16);
    EXPECT_NEAR(a.b, b.b, 16);
}

TEST_F(MendedFaults, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TIEBitmap old;
    FillPattern(old, 64, 64);
    const auto oldBytes = Encode(old, ioBMP);
    WriteBytes(Path("a.bmp"), oldBytes);
    ASSERT_GT(oldBytes.size(), 8192u);

    // A child process whose files may not grow beyond 4 KB: the save runs out of space.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        TIEViewBase v;
        FillGradient(*v.IEBitmap(), 80, 80);
        int code = 1;
        try {
            IOOf(v)->SaveToFile(Path("a.bmp"));
        } catch (const EFCreateError& e) {
            code = std::strstr(e.what(), "Cannot create file") ? 0 : 2;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save did not raise EFCreateError";
    EXPECT_EQ(ReadBytes(Path("a.bmp")), oldBytes);
    EXPECT_EQ(Entries(), std::vector<std::string>{"a.bmp"});
}

TEST_F(MendedFaults, WriterFailureWritesNothing) {
    WriteBytes(Path("a.gif"), {'o', 'l', 'd'});
    TIEViewBase v;
    ASSERT_TRUE(v.IEBitmap()->Allocate(70000, 1, ie24RGB));  // wider than GIF can say
    v.IEBitmap()->Fill(0);
    IOOf(v)->SaveToFile(Path("a.gif"));
    EXPECT_TRUE(IOOf(v)->Aborting);
    EXPECT_EQ(ReadBytes(Path("a.gif")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Entries().size(), 1u);
}

uint32_t Crc32(const uint8_t* d, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= d[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

std::vector<uint8_t> PngDeclaring(uint32_t w, uint32_t h) {
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
    put32be(ihdr, w);
    put32be(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    put32be(v, 13);
    v.insert(v.end(), ihdr.begin(), ihdr.end());
    put32be(v, Crc32(ihdr.data(), ihdr.size()));
    std::vector<uint8_t> idat = {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1};
    put32be(v, static_cast<uint32_t>(idat.size() - 4));
    v.insert(v.end(), idat.begin(), idat.end());
    put32be(v, Crc32(idat.data(), idat.size()));
    return v;
}

TEST(SizeGuard, RefusesPicturesTheDataCannotHold) {
    std::vector<std::pair<const char*, std::pair<std::vector<uint8_t>, int>>> files;
    files.push_back({"png 60000 x 60000", {PngDeclaring(60000, 60000), ioPNG}});
    files.push_back({"png 30000 x 30000", {PngDeclaring(30000, 30000), ioPNG}});
    {
        TIEBitmap b;
        FillPattern(b, 16, 16);
        auto j = Encode(b, ioJPEG);
        for (size_t i = 2; i + 9 < j.size(); ++i)
            if (j[i] == 0xFF && j[i + 1] == 0xC0) {
                j[i + 5] = 0xEA;  // height 60000
                j[i + 6] = 0x60;
                j[i + 7] = 0xEA;  // width 60000
                j[i + 8] = 0x60;
                break;
            }
        files.push_back({"jpeg 60000 x 60000", {j, ioJPEG}});
    }
    {
        std::vector<uint8_t> b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
        put32le(b, 40);
        put32le(b, 50000);
        put32le(b, 50000);
        put16le(b, 1);
        put16le(b, 24);
        b.resize(54 + 300, 0);
        files.push_back({"bmp 50000 x 50000", {b, ioBMP}});
    }
    {
        std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                  ',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0, ';'};
        files.push_back({"gif 65535 x 65535", {g, ioGIF}});
    }
    {
        std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
        put16le(t, 6);
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
            put16le(t, tag);
            put16le(t, type);
            put32le(t, 1);
            put32le(t, value);
        };
        entry(256, 4, 100000);
        entry(257, 4, 100000);
        entry(258, 3, 8);
        entry(262, 3, 1);
        entry(273, 4, 100);
        entry(279, 4, 10);
        put32le(t, 0);
        t.resize(200, 0);
        files.push_back({"tiff 100000 x 100000", {t, ioTIFF}});
    }
    for (auto& [what, f] : files) {
        TIEViewBase v;
        EXPECT_FALSE(IOOf(v)->LoadFromBuffer(f.first.data(), f.first.size(), f.second)) << what;
    }
}

TEST(SizeGuard, PixelLimit) {
    EXPECT_TRUE(IEImageSizeOK(32768, 32768));
    EXPECT_FALSE(IEImageSizeOK(32768, 32769));
    EXPECT_FALSE(IEImageSizeOK(40000, 30000, size_t(1) << 40, 1.0));
    EXPECT_FALSE(IEImageSizeOK(0, 10));
    EXPECT_FALSE(IEImageSizeOK(10, -1));
    EXPECT_TRUE(IEImageSizeOK(2000, 2000, 1, 1.0));       // small pictures are always plausible
    EXPECT_FALSE(IEImageSizeOK(20000, 20000, 1000, 100.0));
    EXPECT_TRUE(IEImageSizeOK(20000, 20000, 4000000, 100.0));
}

}  // namespace
