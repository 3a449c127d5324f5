// Fuzz target of the scan walker and the bit copy. On any input that libjpeg decodes without a
// warning and the walker indexes, the MCUs of a set taken from the input's last bytes are coded
// again from the file's own coefficients and every other MCU copied: libjpeg must read the
// result back, without a warning, to the file's coefficients in every real block.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_jpeg_coefficients.h"
#include "io/codecs/jpeg_scan_copy.h"

namespace {

JHUFF_TBL tableOf(const TIEJpegHuffman& h) {
    JHUFF_TBL t{};
    std::memcpy(t.bits, h.bits, sizeof t.bits);
    std::memcpy(t.huffval, h.vals, sizeof t.huffval);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    FuzzCoefficients file;
    if (!FuzzReadCoefficients(data, size, file)) return 0;
    const auto index = IEBuildJpegScanIndex(data, size);
    if (!index || index->comps.size() != file.comps.size()) return 0;
    const size_t nc = index->comps.size();
    const size_t mcus = static_cast<size_t>(index->mcusX) * index->mcusY;

    // The touched MCUs: a pattern of the last four bytes (all, none, runs, single ones).
    const uint8_t* t = data + size - 4;
    std::vector<uint8_t> touched(mcus, 0);
    uint32_t state = (uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3]) | 1;
    const uint32_t density = t[0] & 7;  // 0: none ... 7: all
    for (size_t i = 0; i < mcus; ++i) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        touched[i] = density == 7 || (state & 7) < density;
    }

    std::vector<JHUFF_TBL> dc(nc), ac(nc);
    std::vector<const JHUFF_TBL*> dcp(nc), acp(nc);
    for (size_t c = 0; c < nc; ++c) {
        dc[c] = tableOf(index->comps[c].dc);
        ac[c] = tableOf(index->comps[c].ac);
        dcp[c] = &dc[c];
        acp[c] = &ac[c];
    }
    const TIEJpegBlockFn block = [&](int, int comp, int bx, int by) -> const JCOEF* {
        const FuzzCoefficients::Comp& c = file.comps[static_cast<size_t>(comp)];
        if (bx < 0 || by < 0 || bx >= c.wBlocks || by >= c.hBlocks) std::abort();  // asked for a padding block
        return c.Block(bx, by);
    };
    std::vector<uint8_t> out(data, data + file.scanData);
    // The padding blocks of a touched MCU may need a code the file's tables lack: then the save
    // takes the other way, and there is nothing to compare.
    if (!IEWriteJpegScanKeepingBits(*index, touched, block, dcp, acp, out)) return 0;
    FuzzCoefficients back;
    if (!FuzzReadCoefficients(out.data(), out.size(), back)) std::abort();  // does not read back cleanly
    if (!FuzzSameCoefficients(file, back, true)) std::abort();               // a block changed
    return 0;
}
