#include "io/detect.h"

#include <cstring>

#include "io/file_formats.h"

namespace {

// The first bytes, up to n and stopping at a zero byte, equal `s` (a failing read: no match).
bool leadingString(const uint8_t* d, size_t size, size_t n, const char* s) {
    if (size < n) return false;
    size_t len = 0;
    while (len < n && d[len] != 0) ++len;
    return len == std::strlen(s) && std::memcmp(d, s, len) == 0;
}

uint16_t rd16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t* p, bool le) {
    return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Tags of a TIFF directory that the tests look at.
struct IfdTags {
    bool width = false, length = false, dngVersion = false, subIfds = false, tiffEp = false;
    bool hdPhoto = false;
    int photometric = -1;
    bool valid = false;
};

IfdTags firstIfd(const uint8_t* d, size_t size) {
    IfdTags t;
    if (size < 8) return t;
    bool le;
    if (d[0] == 'I' && d[1] == 'I') le = true;
    else if (d[0] == 'M' && d[1] == 'M') le = false;
    else return t;
    uint32_t off = rd32(d + 4, le);
    if (off < 8 || off > size - 2) return t;
    uint16_t n = rd16(d + off, le);
    if (n == 0 || static_cast<uint64_t>(off) + 2 + uint64_t(n) * 12 > size) return t;
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* e = d + off + 2 + size_t(i) * 12;
        uint16_t tag = rd16(e, le), type = rd16(e + 2, le);
        switch (tag) {
        case 256: t.width = true; break;
        case 257: t.length = true; break;
        case 262:
            t.photometric = type == 3 ? rd16(e + 8, le) : static_cast<int>(rd32(e + 8, le));
            break;
        case 330: t.subIfds = true; break;
        case 37398: t.tiffEp = true; break;
        case 50706: t.dngVersion = true; break;
        case 0xBC01: case 0xBC02: case 0xBC80: case 0xBC81: case 0xBCC0: case 0xBCC1:
            t.hdPhoto = true;
            break;
        default: break;
        }
    }
    t.valid = true;
    return t;
}

// The raw-camera marks in the first 16 bytes (Olympus, Fujifilm, Canon raw headers).
bool rawCameraMarks(const uint8_t* d, size_t size) {
    if (size < 16) return false;
    if (std::memcmp(d, "IIRO", 4) == 0 || std::memcmp(d, "IIRS", 4) == 0 || std::memcmp(d, "MMOR", 4) == 0)
        return true;                                           // Olympus ORF
    if (std::memcmp(d, "FUJIFILM", 8) == 0) return true;       // Fujifilm RAF
    if (std::memcmp(d, "II*\0", 4) == 0 && d[8] == 'C' && d[9] == 'R') return true;  // Canon CR2
    if (std::memcmp(d + 4, "ftypcrx ", 8) == 0) return true;    // Canon CR3
    if (std::memcmp(d, "II\x1a\0\0\0HEAPCCDR", 14) == 0) return true;  // Canon CRW
    return false;
}

bool tiffMagic(const uint8_t* d, size_t size) {
    if (size < 8) return false;
    if (d[0] == 'I' && d[1] == 'I') return (d[2] == 42 && d[3] == 0) || (d[2] == 'R' && (d[3] == 'O' || d[3] == 'S'));
    if (d[0] == 'M' && d[1] == 'M') return (d[2] == 0 && d[3] == 42) || (d[2] == 'O' && d[3] == 'R');
    return false;
}

// Step 8: a valid TIFF structure that is not a raw-camera TIFF. Returns ioTIFF, ioRAW or 0.
int tiffStructure(const uint8_t* d, size_t size) {
    if (!tiffMagic(d, size)) return 0;
    IfdTags t = firstIfd(d, size);
    if (!t.valid || !t.width || !t.length) return 0;
    if (t.dngVersion || t.photometric == 32803 || t.photometric == 34892) return 0;
    if (t.subIfds && t.tiffEp) return 0;
    return rawCameraMarks(d, size) ? ioRAW : ioTIFF;
}

// The registered test of a format of the other codec group (null: no match).
bool registeredTest(int type, const uint8_t* d, size_t size) {
    const TIEFileFormatInfo* f = IEFileFormatGetInfo(type);
    return f && f->TestFunction && f->TestFunction(d, size);
}

bool isAvi(const uint8_t* d, size_t size) {
    return size >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "AVI ", 4) == 0;
}

}  // namespace

bool IEIsTIFFHeader(const uint8_t* d, size_t size) {
    return size >= 8 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                         (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

bool IEIsJPEGSignature(const uint8_t* d, size_t size) {
    return size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

bool IEIsPNGSignature(const uint8_t* d, size_t size) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return size >= 8 && std::memcmp(d, sig, 8) == 0;
}

int IEDetectFormat(const uint8_t* d, size_t size) {
    if (!d || size == 0) return 0;
    // 1-6: the short signatures, in the Part's order.
    if (leadingString(d, size, 5, "JFIF")) return ioJPEG;
    if (size > 13 && std::memcmp(d, "GIF", 3) == 0) return ioGIF;
    if (leadingString(d, size, 5, "PCX2")) return ioPCX;
    if (leadingString(d, size, 4, "PCX")) return ioPCX;
    if (size > 14 && d[0] == 'B' && d[1] == 'M') return ioBMP;
    if (size > 128 && d[0] == 10 && d[1] <= 5) return ioPCX;
    if (leadingString(d, size, 5, "TIFF")) return ioTIFF;
    // 7: HD Photo (little-endian TIFF-like header with the HD Photo tags).
    if (size >= 8 && d[0] == 'I' && d[1] == 'I' && d[2] == 0xBC) {
        if (registeredTest(ioWIC_HDP, d, size)) return ioWIC_HDP;
    } else if (size >= 8 && d[0] == 'I' && d[1] == 'I' && d[2] == 42 && firstIfd(d, size).hdPhoto) {
        if (registeredTest(ioWIC_HDP, d, size)) return ioWIC_HDP;
    }
    // 8: TIFF structure (or camera raw with a raw-camera mark).
    if (int t = tiffStructure(d, size)) return t;
    // 9: the other signatures.
    if (IEIsPNGSignature(d, size)) return ioPNG;
    static const int step9[] = {ioDICOM, ioICO, ioCUR, ioTGA, ioPXM, ioJP2, ioJ2K};
    for (int t : step9)
        if (registeredTest(t, d, size)) return t;
    if (isAvi(d, size)) return ioAVI;
    static const int step9b[] = {ioDCX, ioWMF, ioEMF, ioPSD, ioIEV, ioALL, ioLYR};
    for (int t : step9b)
        if (registeredTest(t, d, size)) return t;
    // 10: a JPEG start of image within the first 150 bytes.
    if (!rawCameraMarks(d, size)) {
        const size_t lim = size < 150 ? size : 150;
        for (size_t i = 0; i + 2 < lim; ++i)
            if (d[i] == 0xFF && d[i + 1] == 0xD8 && d[i + 2] == 0xFF) return ioJPEG;
    }
    // 11: add-on formats: none (every format here is internal).
    // 12: camera raw, when the raw library is built in and recognises the data.
    if (registeredTest(ioRAW, d, size)) return ioRAW;
    // 13: the formats of the system imaging component, unless the extra list is "-".
    const auto& other = IEOtherImageExtensions();
    if (!(other.size() == 1 && other[0] == "-")) {
        static const int step13[] = {ioWIC_DDS, ioHEIF, ioWEBP, ioWIC_OTHER};
        for (int t : step13)
            if (registeredTest(t, d, size)) return t;
    }
    return 0;
}
