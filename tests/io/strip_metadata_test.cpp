// Saving without location and camera data: the marker filter on its own, and real files carrying
// GPS, maker notes, serial numbers, owner and artist, XMP, IPTC, comments and every kind of
// embedded preview, saved through the writers and read back by exiftool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/view_base.h"
#include "io/codecs/main_metadata.h"
#include "io/ie_io.h"

namespace {

std::vector<uint8_t> Bytes(const char* s, size_t n) {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s) + n);
}

// A big-endian EXIF block: IFD0 with Make, Orientation 6, 300/1 x 72/1 dpi, Artist, a GPS link,
// and an IFD1 thumbnail directory.
std::vector<uint8_t> CameraExif() {
    std::vector<uint8_t> t = {'M', 'M', 0, 42, 0, 0, 0, 8};
    auto p16 = [&](uint32_t v) {
        t.push_back(static_cast<uint8_t>(v >> 8));
        t.push_back(static_cast<uint8_t>(v));
    };
    auto p32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) t.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t entries = 7, ifd1 = 8 + 2 + entries * 12 + 4, data = ifd1 + 2 + 12 + 4;
    p16(entries);
    p16(271), p16(2), p32(6), p32(data);              // Make "Canon" (6 bytes)
    p16(274), p16(3), p32(1), p16(6), p16(0);         // Orientation 6
    p16(282), p16(5), p32(1), p32(data + 8);          // XResolution 300/1
    p16(283), p16(5), p32(1), p32(data + 16);         // YResolution 72/1
    p16(296), p16(3), p32(1), p16(2), p16(0);         // inches
    p16(315), p16(2), p32(4), p32(0x416E6E00);       // Artist "Ann"
    p16(34853), p16(4), p32(1), p32(data + 24);       // GPS IFD
    p32(ifd1);
    p16(1), p16(259), p16(3), p32(1), p16(6), p16(0);  // IFD1: a JPEG thumbnail
    p32(0);
    for (char c : std::string("Canon", 6)) t.push_back(static_cast<uint8_t>(c));
    t.push_back(0), t.push_back(0);
    p32(300), p32(1), p32(72), p32(1);
    p16(0), p32(0);  // empty GPS IFD
    return t;
}

TEST(StripMetadata, MarkerFilterKeepsOnlyProfileColourAndAMinimalExif) {
    std::vector<uint8_t> jfif = Bytes("JFIF\0\1\2\1\0\x96\0\x96\2\1", 14);
    jfif.insert(jfif.end(), 6, 0x7F);  // a 2 x 1 RGB thumbnail
    std::vector<uint8_t> exif = Bytes("Exif\0\0", 6);
    const auto cam = CameraExif();
    exif.insert(exif.end(), cam.begin(), cam.end());
    const std::vector<uint8_t> icc = Bytes("ICC_PROFILE\0\1\1profile-bytes", 27);
    const std::vector<uint8_t> adobe = Bytes("Adobe\0\x64\0\0\0\0\1", 12);
    const std::vector<TIEJpegMarker> in = {
        {0xE0, jfif},
        {0xE0, Bytes("JFXX\0\x10thumb", 11)},
        {0xE1, exif},
        {0xE1, Bytes("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41)},
        {0xE2, icc},
        {0xE2, Bytes("MPF\0preview", 11)},
        {0xE2, Bytes("FPXR\0\0preview", 13)},
        {0xE3, Bytes("Meta", 4)},
        {0xEB, Bytes("JP\0\0", 4)},
        {0xED, Bytes("Photoshop 3.0\08BIM\4\4", 20)},
        {0xEE, adobe},
        {0xEF, Bytes("maker", 5)},
        {0xFE, Bytes("taken at home", 13)},
    };
    const auto out = IEJpegMarkersWithoutIdentifyingData(in);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].Marker, 0xE0);
    EXPECT_EQ(out[0].Data, Bytes("JFIF\0\1\2\1\0\x96\0\x96\0\0", 14));  // density kept, thumbnail gone
    EXPECT_EQ(out[1].Marker, 0xE1);
    EXPECT_EQ(out[2].Marker, 0xE2);
    EXPECT_EQ(out[2].Data, icc);
    EXPECT_EQ(out[3].Marker, 0xEE);
    EXPECT_EQ(out[3].Data, adobe);

    // The EXIF that is left: IFD0 with exactly Orientation (as stored: a lossless rewrite keeps
    // the rows as they are), the resolution and its unit, and no link to a thumbnail.
    const std::vector<uint8_t>& e = out[1].Data;
    ASSERT_GT(e.size(), 6u + 8u);
    ASSERT_EQ(std::memcmp(e.data(), "Exif\0\0", 6), 0);
    const uint8_t* t = e.data() + 6;
    const size_t n = e.size() - 6;
    EXPECT_EQ(IEExifOrientation(t, n), 6);
    int dx = 0, dy = 0;
    ASSERT_TRUE(IEExifResolution(t, n, dx, dy));
    EXPECT_EQ(dx, 300);
    EXPECT_EQ(dy, 72);
    EXPECT_TRUE(IEExifThumbnail(t, n).empty());
    const std::vector<uint8_t> tiff(t, t + n);
    EXPECT_EQ(tiff, IEMinimalExif(cam.data(), cam.size()));
    const uint16_t entries = static_cast<uint16_t>(t[8] | t[9] << 8);
    ASSERT_EQ(entries, 4);
    std::vector<int> tags;
    for (int i = 0; i < entries; ++i) tags.push_back(t[10 + 12 * i] | t[11 + 12 * i] << 8);
    EXPECT_EQ(tags, (std::vector<int>{274, 282, 283, 296}));
    const size_t link = 10 + 12 * entries;
    EXPECT_EQ(t[link] | t[link + 1] | t[link + 2] | t[link + 3], 0);

    // Unreadable or empty EXIF is dropped, not copied.
    const auto bad = IEJpegMarkersWithoutIdentifyingData({{0xE1, Bytes("Exif\0\0XX\0\x2a", 10)}});
    EXPECT_TRUE(bad.empty());
}

// ---- real files through the writers ----

std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    return out;
}

// exiftool's view of a file: "Group:Tag" -> value, every group, unknown tags and warnings too.
std::map<std::string, std::string> Tags(const std::string& path) {
    std::map<std::string, std::string> tags;
    const std::string text = Shell("exiftool -a -G1 -s -U '" + path + "' 2>&1");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 3 || line[0] != '[') continue;
        const size_t close = line.find(']');
        const size_t colon = line.find(" : ");
        if (close == std::string::npos || colon == std::string::npos) continue;
        std::string tag = line.substr(close + 1, colon - close - 1);
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        std::string key = line.substr(1, close - 1) + ":" + tag;
        std::string value = line.substr(colon + 3);
        if (tags.count(key)) value = tags[key] + " | " + value;
        tags[key] = value;
    }
    return tags;
}

// Anything that tells where, when, with what or by whom: whole groups, and tags in any group.
std::vector<std::string> Identifying(const std::map<std::string, std::string>& tags) {
    static const char* const groups[] = {"GPS", "ExifIFD", "IFD1", "IPTC", "XMP",
                                         "MakerNotes", "Canon", "InteropIFD"};
    static const char* const names[] = {"Comment", "ImageDescription", "Artist", "Copyright", "Make", "Model",
                                        "SerialNumber", "LensSerialNumber", "OwnerName", "ThumbnailImage",
                                        "PhotoshopThumbnail", "DateTimeOriginal", "Datecreate", "Datemodify",
                                        "By-line", "City", "Creator", "GPSPosition", "GPSLatitude"};
    std::vector<std::string> found;
    for (const auto& [key, value] : tags) {
        const std::string group = key.substr(0, key.find(':')), name = key.substr(key.find(':') + 1);
        bool bad = value.find("MakerNotes") != std::string::npos || value.find("Zhang San") != std::string::npos ||
                   value.find("SN12345678") != std::string::npos;
        for (const char* g : groups) bad |= group.rfind(g, 0) == 0 || key.rfind(g, 0) == 0;
        for (const char* n : names) bad |= name == n;
        if (group == "Photoshop" && name.find("Thumbnail") != std::string::npos) bad = true;
        if (bad) found.push_back(key + " = " + value);
    }
    return found;
}

std::string TempDir() {
    static std::string dir = [] {
        std::string t = testing::TempDir() + "tessaro_strip_XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        return std::string(mkdtemp(buf.data()));
    }();
    return dir;
}

bool Save(const std::string& in, const std::string& out, bool strip) {
    TIEViewBase view;
    TIEIO* io = TIEIO::Of(view);
    if (!io->LoadFromFile(in, true)) return false;
    io->Params().StripMetadata = strip;
    std::remove(out.c_str());
    io->SaveToFile(out, 0);
    struct stat st;
    return !io->Aborting && stat(out.c_str(), &st) == 0 && st.st_size > 0;
}

std::string Fixture(const char* ext) {
    return std::string(TESSARO_SOURCE_DIR) + "/tests/io/fixtures/metadata." + ext;
}

std::string Get(const std::map<std::string, std::string>& tags, const std::string& key) {
    auto it = tags.find(key);
    return it == tags.end() ? "" : it->second;
}

class StripMetadataFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Shell("exiftool -ver"), "") << "exiftool (libimage-exiftool-perl, scripts/deps --test) is needed";
    }
};

TEST_F(StripMetadataFiles, FixturesCarryEverythingThatMustGo) {
    for (const char* ext : {"jpg", "png", "tif"}) {
        const auto tags = Tags(Fixture(ext));
        const auto found = Identifying(tags);
        std::string all;
        for (const auto& f : found) all += f + "\n";
        for (const char* what : {"GPS:GPSLatitude", "ExifIFD:SerialNumber", "ExifIFD:LensSerialNumber",
                                 "ExifIFD:OwnerName", "IFD0:Artist", "XMP-dc:Creator", "IPTC:By-line",
                                 "Photoshop:PhotoshopThumbnail", "XMP-xmp:ThumbnailImage"})
            EXPECT_NE(all.find(what), std::string::npos) << ext << " lacks " << what;
        EXPECT_NE(all.find("MakerNotes"), std::string::npos) << ext << " lacks maker notes";
        EXPECT_NE(Get(tags, "ICC_Profile:ProfileDescription"), "") << ext;
    }
    EXPECT_NE(Get(Tags(Fixture("jpg")), "IFD1:ThumbnailImage"), "");
    EXPECT_NE(Get(Tags(Fixture("jpg")), "File:Comment"), "");
    EXPECT_NE(Get(Tags(Fixture("png")), "PNG:Comment"), "");
}

TEST_F(StripMetadataFiles, EveryWriterLeavesNothingIdentifyingAndKeepsProfileResolutionOrientation) {
    const char* writers[] = {"jpg", "png", "tif", "psd", "jp2", "wdp", "gif", "bmp", "pdf"};
    for (const char* src : {"jpg", "png", "tif"}) {
        const auto source = Tags(Fixture(src));
        for (const char* ext : writers) {
            const std::string stripped = TempDir() + "/strip_" + src + "." + ext;
            const std::string kept = TempDir() + "/keep_" + src + "." + ext;
            ASSERT_TRUE(Save(Fixture(src), stripped, true)) << src << " -> " << ext;
            ASSERT_TRUE(Save(Fixture(src), kept, false)) << src << " -> " << ext;
            const auto s = Tags(stripped), k = Tags(kept);
            for (const std::string& f : Identifying(s)) ADD_FAILURE() << src << " -> " << ext << ": " << f;
            // What makes the picture look the same is what a normal save writes.
            for (const char* key : {"ICC_Profile:ProfileDescription", "ICC-header:ProfileID", "IFD0:Orientation",
                                    "IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit",
                                    "JFIF:XResolution", "JFIF:YResolution", "PNG-pHYs:PixelsPerUnitX",
                                    "PNG-pHYs:PixelsPerUnitY"})
                EXPECT_EQ(Get(s, key), Get(k, key)) << src << " -> " << ext << " " << key;
        }
        // The profile and the resolution are the source's.
        for (const char* ext : {"jpg", "png", "tif"}) {
            const auto s = Tags(TempDir() + "/strip_" + src + "." + ext);
            EXPECT_EQ(Get(s, "ICC_Profile:ProfileDescription"), Get(source, "ICC_Profile:ProfileDescription"))
                << src << " -> " << ext;
            const std::string res = Get(s, "IFD0:XResolution") + Get(s, "JFIF:XResolution") + Get(s, "PNG-pHYs:PixelsPerUnitX");
            EXPECT_TRUE(res.find("150") != std::string::npos || res.find("5906") != std::string::npos)
                << src << " -> " << ext << ": " << res;
        }
    }
}

TEST_F(StripMetadataFiles, WithoutTheOptionAJpegKeepsItsDataAsBefore) {
    const std::string out = TempDir() + "/plain.jpg";
    ASSERT_TRUE(Save(Fixture("jpg"), out, false));
    const auto tags = Tags(out);
    for (const char* key : {"GPS:GPSLatitude", "ExifIFD:SerialNumber", "ExifIFD:LensSerialNumber", "IFD0:Artist",
                            "XMP-dc:Creator", "IPTC:By-line", "File:Comment", "IFD0:Make"})
        EXPECT_NE(Get(tags, key), "") << key;
    // The previews of the old picture never survive a save.
    EXPECT_EQ(Get(tags, "IFD1:ThumbnailImage"), "");
    EXPECT_EQ(Get(tags, "Photoshop:PhotoshopThumbnail"), "");
}

}  // namespace
