// What a program and its helper `tessaro-finder` say to each other.
//
// To the helper, on its standard input: the line "TESSARO-FIND 1", then a 16-byte header (little
// endian: width u32, height u32, wanted kinds u8, colour u8, two zero bytes), then the grey pixels
// (width × height bytes, rows top to bottom) and, when colour is 1, the R, G, B pixels.
// From the helper, on its standard output, lines of text:
//     progress P                                   0 … 1
//     found KIND X1 Y1 X2 Y2 SCORE LINEAR TEXT     KIND as FindKindName, TEXT in hex ("-" if empty)
//     failed memory                                its memory ran out
//     done                                         the last line of a complete answer
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "detect/finding.h"

namespace finder_protocol {

inline constexpr char kGreeting[] = "TESSARO-FIND 1\n";
inline constexpr size_t kHeaderSize = 16;
// Larger pictures are refused by the helper (the window refuses them long before).
inline constexpr int64_t kMaxPixels = int64_t{1} << 32;

inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetU32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline std::string Hex(const std::string& s) {
    if (s.empty()) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += digits[c >> 4], out += digits[c & 15];
    return out;
}
inline bool Unhex(const std::string& h, std::string& out) {
    out.clear();
    if (h == "-") return true;
    if (h.size() % 2) return false;
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (size_t i = 0; i < h.size(); i += 2) {
        const int a = v(h[i]), b = v(h[i + 1]);
        if (a < 0 || b < 0) return false;
        out += static_cast<char>(a * 16 + b);
    }
    return true;
}

// The "found" line of a finding, without its newline.
std::string FoundLine(const TFinding& f);
// Reads a "found" line; false when it is not one.
bool ParseFoundLine(const std::string& line, TFinding& f);

}  // namespace finder_protocol
