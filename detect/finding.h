// Proposals of what to hide: the findings and the one small interface every finder implements.
// A finder wraps one library (faces, text and numbers, codes); the set of finders a build has is
// decided when it is configured, so a missing library only leaves its kinds out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class TFindKind : uint8_t { Face = 0, Text = 1, Number = 2, Code = 3, Plate = 4 };
constexpr int FindKindCount = 5;

// A set of kinds, one bit per TFindKind.
using TFindKinds = uint8_t;
constexpr TFindKinds FindBit(TFindKind k) { return static_cast<TFindKinds>(1u << static_cast<int>(k)); }
constexpr TFindKinds AllFindKinds = 0x1F;

// One thing found, in picture pixels: columns X1 … X2-1, rows Y1 … Y2-1 (as --rect takes them).
struct TFinding {
    TFindKind Kind = TFindKind::Face;
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    double Score = 0;  // 0 … 1, the library's confidence
    std::string Text;  // what was read (text, numbers, codes); empty for faces
    bool Linear = false;  // codes: a bar code rather than a matrix code such as QR
};

// An 8-bit grey picture, rows top to bottom without padding, and optionally the same picture in
// colour for finders that use it.
struct TGreyPicture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;
    std::vector<uint8_t> Rgb;  // R, G, B per pixel, rows without padding; empty when only grey is known
    const uint8_t* Row(int y) const { return Pixels.data() + static_cast<size_t>(y) * Width; }
};

// Progress of one finder from 0 to 1. Finders call it from the thread that called Find, never
// from their workers, so a window may repaint inside it.
using TFindProgress = std::function<void(double)>;

class TFinder {
public:
    virtual ~TFinder() = default;
    // The kinds this finder can give.
    virtual TFindKinds Kinds() const = 0;
    // Relative cost of a search, for sharing out the progress between finders.
    virtual double Weight() const { return 1; }
    // Finds the `wanted` kinds (a subset of Kinds()) on the full-size picture; each finder
    // reduces it as far as its library allows and reports boxes in full-size pixels.
    virtual std::vector<TFinding> Find(const TGreyPicture& picture, TFindKinds wanted,
                                       const TFindProgress& progress) = 0;
};

// The finders of this build, faces first. A finder whose data files are missing at run time is
// left out as well.
std::vector<std::unique_ptr<TFinder>> MakeFinders();
// The kinds the finders of this build can give in this process (tessaro_finders).
TFindKinds AvailableFindKinds();

// The names used on the command line and in the findings' lines: face, text, number, code, plate.
const char* FindKindName(TFindKind k);
// Parses a comma-separated list of plural names ("faces,text,numbers,codes,plates"; the singular names
// are taken too). False for an unknown or empty name.
bool ParseFindKinds(const std::string& list, TFindKinds& kinds);
