// Fuzz target of the enhanced metafile reader. Metafiles are drawn scaled to the size guard's limit, so
// the limit is lowered further here: the records, not the painting of large areas, are what
// is under test.
#include "fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        FuzzOneReader(ioEMF, nullptr, 0);  // sets the shared limits first
        IEMaxImagePixels() = int64_t(1) << 16;
        return true;
    }();
    (void)init;
    return FuzzOneReader(ioEMF, data, size);
}
