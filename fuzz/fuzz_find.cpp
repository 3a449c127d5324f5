// Fuzz target of the code finder: the input is a small grey picture (two bytes of width and two
// of height, each at most 256, then the pixels, repeated or cut to the size), searched in this
// process (MakeFinders, Find). Only the finder of codes: with the sanitizers, the text finder
// takes seconds a picture, far too slow to fuzz this way (set TESSARO_FUZZ_ALL_FINDERS to run
// every finder of the build all the same).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "detect/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    TGreyPicture picture;
    picture.Width = 1 + (data[0] | (data[1] << 8)) % 256;
    picture.Height = 1 + (data[2] | (data[3] << 8)) % 256;
    picture.Pixels.resize(static_cast<size_t>(picture.Width) * picture.Height);
    const size_t n = size - 4;
    for (size_t i = 0; i < picture.Pixels.size(); ++i) picture.Pixels[i] = n ? data[4 + i % n] : 0;
    static std::vector<std::unique_ptr<TFinder>> finders = [] {
        std::vector<std::unique_ptr<TFinder>> all = MakeFinders(), used;
        for (auto& f : all)
            if (std::getenv("TESSARO_FUZZ_ALL_FINDERS") || (f->Kinds() & FindBit(TFindKind::Code))) used.push_back(std::move(f));
        return used;
    }();
    double last = -1;
    for (auto& f : finders) {
        last = -1;
        const std::vector<TFinding> found = f->Find(picture, f->Kinds(), [&](double p) {
            if (p < last || p < 0 || p > 1) __builtin_trap();  // progress goes from 0 to 1
            last = p;
        });
        for (const TFinding& g : found)
            if (g.X1 < 0 || g.Y1 < 0 || g.X2 > picture.Width || g.Y2 > picture.Height || g.X1 >= g.X2 || g.Y1 >= g.Y2)
                __builtin_trap();  // boxes on the picture
    }
    return 0;
}
