#include "io/codecs/main_metadata.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct TiffView {
    uint8_t* d;
    size_t n;
    bool le;
    bool ok(uint64_t off, uint64_t len) const { return off <= n && len <= n - off; }
    uint16_t u16(size_t off) const { return le ? uint16_t(d[off] | d[off + 1] << 8) : uint16_t(d[off] << 8 | d[off + 1]); }
    uint32_t u32(size_t off) const {
        return le ? uint32_t(d[off]) | uint32_t(d[off + 1]) << 8 | uint32_t(d[off + 2]) << 16 | uint32_t(d[off + 3]) << 24
                  : uint32_t(d[off]) << 24 | uint32_t(d[off + 1]) << 16 | uint32_t(d[off + 2]) << 8 | uint32_t(d[off + 3]);
    }
    void put32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[off + (le ? i : 3 - i)] = static_cast<uint8_t>(v >> (8 * i));
    }
};

bool openTiff(uint8_t* d, size_t n, TiffView& t) {
    if (n < 8) return false;
    if (d[0] == 'I' && d[1] == 'I') t.le = true;
    else if (d[0] == 'M' && d[1] == 'M') t.le = false;
    else return false;
    t.d = d;
    t.n = n;
    return t.u16(2) == 42;
}

int typeSize(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// The values of a SHORT/LONG entry (count capped), or empty when out of bounds.
std::vector<uint32_t> entryValues(const TiffView& t, size_t entry) {
    std::vector<uint32_t> v;
    const uint16_t type = t.u16(entry + 2);
    const uint32_t count = t.u32(entry + 4);
    const int sz = typeSize(type);
    if ((type != 3 && type != 4) || count == 0 || count > 65536) return v;
    const uint64_t bytes = uint64_t(count) * sz;
    size_t off = entry + 8;
    if (bytes > 4) {
        off = t.u32(entry + 8);
        if (!t.ok(off, bytes)) return v;
    }
    for (uint32_t i = 0; i < count; ++i) v.push_back(type == 3 ? t.u16(off + i * 2) : t.u32(off + i * 4));
    return v;
}

struct Ifd1 {
    size_t linkPos = 0;    // where IFD0 stores the offset of IFD1
    uint32_t offset = 0;   // offset of IFD1, 0 when none
};

bool findIfd1(const TiffView& t, Ifd1& r) {
    const uint32_t ifd0 = t.u32(4);
    if (!t.ok(ifd0, 2)) return false;
    const uint16_t count = t.u16(ifd0);
    if (!t.ok(uint64_t(ifd0) + 2, uint64_t(count) * 12 + 4)) return false;
    r.linkPos = ifd0 + 2 + size_t(count) * 12;
    r.offset = t.u32(r.linkPos);
    return true;
}

}  // namespace

std::vector<uint8_t> IEExifThumbnail(const uint8_t* tiff, size_t size) {
    std::vector<uint8_t> copy(tiff, tiff + size);
    TiffView t{};
    Ifd1 r;
    if (!openTiff(copy.data(), copy.size(), t) || !findIfd1(t, r) || r.offset == 0) return {};
    if (!t.ok(r.offset, 2)) return {};
    const uint16_t count = t.u16(r.offset);
    if (!t.ok(uint64_t(r.offset) + 2, uint64_t(count) * 12)) return {};
    uint32_t off = 0, len = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = r.offset + 2 + size_t(i) * 12;
        auto v = entryValues(t, e);
        if (v.empty()) continue;
        if (t.u16(e) == 0x201) off = v[0];
        if (t.u16(e) == 0x202) len = v[0];
    }
    if (len == 0 || !t.ok(off, len)) return {};
    return std::vector<uint8_t>(copy.begin() + off, copy.begin() + off + len);
}

bool IEExifResolution(const uint8_t* tiff, size_t size, int& dpiX, int& dpiY) {
    std::vector<uint8_t> copy(tiff, tiff + size);
    TiffView t{};
    if (!openTiff(copy.data(), copy.size(), t)) return false;
    const uint32_t ifd0 = t.u32(4);
    if (!t.ok(ifd0, 2)) return false;
    const uint16_t count = t.u16(ifd0);
    if (!t.ok(uint64_t(ifd0) + 2, uint64_t(count) * 12)) return false;
    double x = 0, y = 0;
    int unit = 2;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = ifd0 + 2 + size_t(i) * 12;
        const uint16_t tag = t.u16(e), type = t.u16(e + 2);
        if ((tag == 0x011A || tag == 0x011B) && type == 5 && t.u32(e + 4) >= 1) {
            const uint32_t off = t.u32(e + 8);
            if (!t.ok(off, 8)) continue;
            const uint32_t num = t.u32(off), den = t.u32(off + 4);
            if (den == 0) continue;
            (tag == 0x011A ? x : y) = double(num) / den;
        } else if (tag == 0x0128 && type == 3) {
            unit = t.u16(e + 8);
        }
    }
    if (unit != 2 && unit != 3) return false;
    const double f = unit == 3 ? 2.54 : 1.0;
    if (!(x >= 1 && y >= 1 && x * f < 1e6 && y * f < 1e6)) return false;
    dpiX = static_cast<int>(x * f + 0.5);
    dpiY = static_cast<int>(y * f + 0.5);
    return true;
}

namespace {

// Position of the Orientation entry of IFD0 (a SHORT), or 0 when there is none.
size_t orientationEntry(const TiffView& t) {
    const uint32_t ifd0 = t.u32(4);
    if (!t.ok(ifd0, 2)) return 0;
    const uint16_t count = t.u16(ifd0);
    if (!t.ok(uint64_t(ifd0) + 2, uint64_t(count) * 12)) return 0;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = ifd0 + 2 + size_t(i) * 12;
        if (t.u16(e) == 0x0112 && t.u16(e + 2) == 3 && t.u32(e + 4) >= 1) return e;
    }
    return 0;
}

}  // namespace

int IEExifOrientation(const uint8_t* tiff, size_t size) {
    TiffView t{};
    if (!tiff || !openTiff(const_cast<uint8_t*>(tiff), size, t)) return 0;
    const size_t e = orientationEntry(t);
    if (e == 0) return 0;
    const int v = t.u16(e + 8);
    return v >= 1 && v <= 8 ? v : 0;
}

void IEResetExifOrientation(uint8_t* tiff, size_t size) {
    TiffView t{};
    if (!tiff || !openTiff(tiff, size, t)) return;
    const size_t e = orientationEntry(t);
    if (e == 0) return;
    t.d[e + 8] = t.le ? 1 : 0;
    t.d[e + 9] = t.le ? 0 : 1;
}

bool IEResetXmpOrientation(std::vector<uint8_t>& p) {
    static const char kNs[] = "http://ns.adobe.com/xap/1.0/";
    const size_t hl = sizeof kNs;
    if (p.size() < hl || std::memcmp(p.data(), kNs, hl) != 0) return false;
    // As an attribute, tiff:Orientation="6", or as an element, <tiff:Orientation>6</...>; the value
    // is one digit, so it is replaced in place.
    static const char kName[] = "tiff:Orientation";
    const size_t nl = sizeof kName - 1;
    bool found = false;
    auto at = p.begin() + static_cast<std::ptrdiff_t>(hl);
    for (;;) {
        at = std::search(at, p.end(), kName, kName + nl);
        if (at == p.end()) break;
        auto v = at + static_cast<std::ptrdiff_t>(nl);
        while (v != p.end() && (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r')) ++v;
        if (v != p.end() && *v == '=') {
            ++v;
            while (v != p.end() && (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r')) ++v;
            if (v != p.end() && (*v == '"' || *v == '\'')) ++v;
        } else if (v != p.end() && *v == '>') {
            ++v;
            while (v != p.end() && (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r')) ++v;
        } else {
            at = v;
            continue;
        }
        if (v != p.end() && *v >= '1' && *v <= '8') {
            *v = '1';
            found = true;
        }
        at = v;
    }
    return found;
}

bool IEScrubExifThumbnail(std::vector<uint8_t>& p) {
    if (p.size() < 6 || std::memcmp(p.data(), "Exif\0\0", 6) != 0) return false;
    uint8_t* d = p.data() + 6;
    const size_t n = p.size() - 6;
    TiffView t{};
    Ifd1 r;
    if (!openTiff(d, n, t) || !findIfd1(t, r)) return false;
    if (r.offset == 0) return true;  // no thumbnail directory
    if (!t.ok(r.offset, 2)) {
        t.put32(r.linkPos, 0);
        return true;
    }
    const uint16_t count = t.u16(r.offset);
    if (!t.ok(uint64_t(r.offset) + 2, uint64_t(count) * 12 + 4)) return false;
    // Collect the thumbnail's pixel data: a JPEG stream, or strips of an uncompressed one.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // offset, length
    std::vector<uint32_t> offs, lens;
    uint32_t jpegOff = 0, jpegLen = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = r.offset + 2 + size_t(i) * 12;
        const uint16_t tag = t.u16(e);
        auto v = entryValues(t, e);
        if (v.empty()) continue;
        if (tag == 0x201) jpegOff = v[0];
        if (tag == 0x202) jpegLen = v[0];
        if (tag == 0x111) offs = v;
        if (tag == 0x117) lens = v;
    }
    if (jpegLen) ranges.emplace_back(jpegOff, jpegLen);
    for (size_t i = 0; i < offs.size() && i < lens.size(); ++i) ranges.emplace_back(offs[i], lens[i]);
    uint64_t cutAt = n;
    for (auto [off, len] : ranges) {
        if (off >= n) continue;
        len = std::min<uint64_t>(len, n - off);
        std::memset(d + off, 0, len);
        if (off + len == n) cutAt = std::min(cutAt, off);
    }
    // Wipe the directory itself and cut the link to it.
    std::memset(d + r.offset, 0, 2 + size_t(count) * 12 + 4);
    t.put32(r.linkPos, 0);
    if (cutAt < n && cutAt > r.linkPos + 4) p.resize(6 + cutAt);
    return true;
}

void IEScrubPhotoshopThumbnails(std::vector<TIEJpegMarker>& markers) {
    static const char kHeader[] = "Photoshop 3.0";  // followed by a zero byte
    const size_t hl = sizeof kHeader;               // 14 with the zero
    auto isPs = [&](const TIEJpegMarker& m) {
        return m.Marker == 0xED && m.Data.size() >= hl && std::memcmp(m.Data.data(), kHeader, hl) == 0;
    };
    // The resources may be split over several markers: join them.
    std::vector<uint8_t> all;
    size_t first = markers.size();
    for (size_t i = 0; i < markers.size(); ++i)
        if (isPs(markers[i])) {
            if (first == markers.size()) first = i;
            all.insert(all.end(), markers[i].Data.begin() + hl, markers[i].Data.end());
        }
    if (first == markers.size()) return;
    std::vector<uint8_t> kept;
    bool ok = true;
    size_t pos = 0;
    while (pos < all.size()) {
        if (all.size() - pos < 4 + 2 + 2 + 4) {
            // trailing padding is tolerated, anything else is not
            ok = std::all_of(all.begin() + pos, all.end(), [](uint8_t b) { return b == 0; });
            break;
        }
        const uint8_t* s = all.data() + pos;
        if (std::memcmp(s, "8BIM", 4) != 0 && std::memcmp(s, "MeSa", 4) != 0 && std::memcmp(s, "PHUT", 4) != 0 &&
            std::memcmp(s, "AgHg", 4) != 0 && std::memcmp(s, "DCSR", 4) != 0) {
            ok = false;
            break;
        }
        const uint16_t id = uint16_t(s[4] << 8 | s[5]);
        size_t nameLen = 1 + s[6];
        if (nameLen & 1) ++nameLen;
        const size_t head = 6 + nameLen;
        if (all.size() - pos < head + 4) {
            ok = false;
            break;
        }
        const uint8_t* q = s + head;
        uint64_t len = uint64_t(q[0]) << 24 | uint64_t(q[1]) << 16 | uint64_t(q[2]) << 8 | q[3];
        uint64_t total = head + 4 + len + (len & 1);
        if (total > all.size() - pos) {
            if (head + 4 + len <= all.size() - pos) total = all.size() - pos;  // missing last pad byte
            else {
                ok = false;
                break;
            }
        }
        if (id != 1033 && id != 1036) kept.insert(kept.end(), s, s + total);
        pos += total;
    }
    std::vector<TIEJpegMarker> out;
    for (size_t i = 0; i < markers.size(); ++i) {
        if (!isPs(markers[i])) {
            out.push_back(std::move(markers[i]));
            continue;
        }
        if (i != first || !ok || kept.empty()) continue;
        const size_t chunk = 65533 - hl;
        for (size_t at = 0; at < kept.size(); at += chunk) {
            TIEJpegMarker m;
            m.Marker = 0xED;
            m.Data.assign(kHeader, kHeader + hl);
            m.Data.insert(m.Data.end(), kept.begin() + at, kept.begin() + std::min(kept.size(), at + chunk));
            out.push_back(std::move(m));
        }
    }
    markers = std::move(out);
}

bool IEScrubXmpThumbnails(std::vector<uint8_t>& p) {
    static const char kNs[] = "http://ns.adobe.com/xap/1.0/";
    const size_t hl = sizeof kNs;  // with the zero byte
    if (p.size() < hl || std::memcmp(p.data(), kNs, hl) != 0) return false;
    std::string x(p.begin() + hl, p.end());
    bool changed = false;
    // <xmpGImg:image>...</xmpGImg:image>
    const std::string open = "<xmpGImg:image>", close = "</xmpGImg:image>";
    for (size_t at = x.find(open); at != std::string::npos; at = x.find(open, at + open.size())) {
        const size_t start = at + open.size();
        const size_t end = x.find(close, start);
        if (end == std::string::npos) {
            x.erase(start);
            changed = true;
            break;
        }
        if (end > start) {
            x.erase(start, end - start);
            changed = true;
        }
    }
    // xmpGImg:image="..."
    const std::string attr = "xmpGImg:image=";
    for (size_t at = x.find(attr); at != std::string::npos; at = x.find(attr, at + attr.size())) {
        const size_t q = at + attr.size();
        if (q >= x.size() || (x[q] != '"' && x[q] != '\'')) continue;
        const size_t end = x.find(x[q], q + 1);
        const size_t stop = end == std::string::npos ? x.size() : end;
        if (stop > q + 1) {
            x.erase(q + 1, stop - q - 1);
            changed = true;
        }
    }
    if (changed) {
        p.resize(hl);
        p.insert(p.end(), x.begin(), x.end());
    }
    return changed;
}

std::vector<uint8_t> IEMinimalExif(const uint8_t* tiff, size_t size) {
    std::vector<uint8_t> copy(tiff, tiff + size);
    TiffView t{};
    if (!openTiff(copy.data(), copy.size(), t)) return {};
    const uint32_t ifd0 = t.u32(4);
    if (!t.ok(ifd0, 2)) return {};
    const uint16_t count = t.u16(ifd0);
    if (!t.ok(uint64_t(ifd0) + 2, uint64_t(count) * 12)) return {};
    struct Kept {
        uint16_t tag, type;
        uint32_t a, b;  // SHORT: a; RATIONAL: a / b
    };
    std::vector<Kept> kept;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = ifd0 + 2 + size_t(i) * 12;
        const uint16_t tag = t.u16(e), type = t.u16(e + 2);
        const uint32_t n = t.u32(e + 4);
        if (n != 1) continue;
        if ((tag == 274 || tag == 296) && type == 3) {
            kept.push_back({tag, 3, t.u16(e + 8), 0});
        } else if ((tag == 282 || tag == 283) && type == 5) {
            const uint32_t off = t.u32(e + 8);
            if (!t.ok(off, 8)) continue;
            kept.push_back({tag, 5, t.u32(off), t.u32(off + 4)});
        }
    }
    if (kept.empty()) return {};
    std::sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) { return x.tag < y.tag; });
    std::vector<uint8_t> out;
    auto p16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto p32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    out = {'I', 'I', 42, 0};
    p32(8);
    p16(static_cast<uint32_t>(kept.size()));
    uint32_t data = static_cast<uint32_t>(8 + 2 + kept.size() * 12 + 4);  // rationals follow IFD0
    for (const Kept& k : kept) {
        p16(k.tag);
        p16(k.type);
        p32(1);
        if (k.type == 3) {
            p16(k.a);
            p16(0);
        } else {
            p32(data);
            data += 8;
        }
    }
    p32(0);  // no IFD1: no thumbnail
    for (const Kept& k : kept)
        if (k.type == 5) {
            p32(k.a);
            p32(k.b);
        }
    return out;
}

std::vector<TIEJpegMarker> IEJpegMarkersWithoutIdentifyingData(const std::vector<TIEJpegMarker>& markers) {
    constexpr int app0 = 0xE0;
    auto starts = [](const TIEJpegMarker& m, const char* sig, size_t n) {
        return m.Data.size() >= n && std::memcmp(m.Data.data(), sig, n) == 0;
    };
    std::vector<TIEJpegMarker> out;
    bool exifDone = false;
    for (const TIEJpegMarker& m : markers) {
        if (m.Marker == app0 && starts(m, "JFIF\0", 5) && m.Data.size() >= 14) {
            TIEJpegMarker j{m.Marker, std::vector<uint8_t>(m.Data.begin(), m.Data.begin() + 14)};
            j.Data[12] = j.Data[13] = 0;  // no thumbnail
            out.push_back(std::move(j));
        } else if (m.Marker == app0 + 2 && starts(m, "ICC_PROFILE\0", 12)) {
            out.push_back(m);
        } else if (m.Marker == app0 + 14 && starts(m, "Adobe", 5)) {
            out.push_back(m);
        } else if (m.Marker == app0 + 1 && starts(m, "Exif\0\0", 6) && !exifDone) {
            exifDone = true;
            const std::vector<uint8_t> exif = IEMinimalExif(m.Data.data() + 6, m.Data.size() - 6);
            if (exif.empty()) continue;
            TIEJpegMarker e{m.Marker, {'E', 'x', 'i', 'f', 0, 0}};
            e.Data.insert(e.Data.end(), exif.begin(), exif.end());
            out.push_back(std::move(e));
        }
    }
    return out;
}
