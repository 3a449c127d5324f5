// The entropy-coded scan of a sequential Huffman-coded JPEG file, indexed so that a save can copy
// the bits of untouched MCUs as they are and code only the touched ones again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <jpeglib.h>

struct TIEJpegHuffman {
    uint8_t bits[17] = {};  // bits[l]: number of codes of length l
    uint8_t vals[256] = {};
};

struct TIEJpegScanIndex {
    struct Comp {
        int h = 1, v = 1;                // blocks of this component in an MCU
        int wBlocks = 0, hBlocks = 0;    // real blocks (the rest of an MCU's are padding)
        TIEJpegHuffman dc, ac;           // the file's tables for it
    };
    std::vector<Comp> comps;
    int mcusX = 0, mcusY = 0;
    unsigned restart = 0;                // MCUs per restart interval, 0: one interval
    // The scan's entropy-coded bytes without byte stuffing and restart markers, every interval
    // starting on a byte; zero bytes follow, so that reads may look ahead.
    std::vector<uint8_t> bits;
    std::vector<uint64_t> start;         // per MCU: its first bit in `bits`
    std::vector<int16_t> dc;             // per MCU and component: the DC predictor at its start
    std::vector<uint64_t> intervalEnd;   // per restart interval: the bit after its last MCU
};

// Walks the first scan of `data` (a whole JPEG file). Null when the file is not one sequential
// Huffman-coded 8-bit scan of all components, with every MCU decodable, no fill bytes (FF FF) in
// it and restart markers in order (such a file is saved the other way). A long scan without
// restart markers is walked in up to `parts` stretches at once (0: as many as there are usable
// processors, at most 8); the index is the same.
std::shared_ptr<const TIEJpegScanIndex> IEBuildJpegScanIndex(const uint8_t* data, size_t size, int parts = 0);

// Appends to `out` the scan of the indexed file with the MCUs for which `touched` (per MCU,
// row by row) is set coded from `block(mcu, component, bx, by)` (natural order, bx/by: the
// component's block column and row in the picture) and every other MCU copied from the file;
// coded with the tables `dc`/`ac` per component, which must be the file's wherever bits are
// copied. Padding blocks of touched MCUs are written as an encoder of coefficients writes them
// (no AC, the DC of the block before). Then the final padding and EOI. False when a
// coefficient has no code in the tables.
// With `rows`, a scan without restart markers also notes where each MCU row after the first
// starts in `out` (for IEJpegScanPiece).
struct TIEJpegRowMark {
    size_t byte = 0;       // the byte of `out` holding the row's first bit (never a stuffed zero)
    int bit = 0;           // bits of that byte before it (0..7)
    int pred[4] = {};      // the DC predictors there
    bool recoded = false;  // some MCU of the row was coded again (the others' bits are the file's)
};
using TIEJpegBlockFn = std::function<const JCOEF*(int mcu, int comp, int bx, int by)>;
bool IEWriteJpegScanKeepingBits(const TIEJpegScanIndex& index, const std::vector<uint8_t>& touched,
                                const TIEJpegBlockFn& block, const std::vector<const JHUFF_TBL*>& dc,
                                const std::vector<const JHUFF_TBL*>& ac, std::vector<uint8_t>& out,
                                std::vector<TIEJpegRowMark>* rows = nullptr);

// A JPEG file of MCU rows firstRow..endRow-1 of the file `out` written with `rows` (its scan after
// byte `scanStart`, its frame header at `sof`; rows as noted, row r > 0 at rows[r - 1]) whose
// scan holds those rows' bits exactly as `out` holds them, bytes and stuffing included, but for
// the byte at each end that they share with the rows around. In front of them one row of MCUs
// made up here (flat blocks, coded with the tables `dc`/`ac`) brings the DC predictors to theirs
// and the bit count to their first bit's place in its byte. False when the tables cannot code
// that row.
bool IEJpegScanPiece(const TIEJpegScanIndex& index, const std::vector<uint8_t>& out, size_t sof, size_t scanStart,
                     const std::vector<TIEJpegRowMark>& rows, int firstRow, int endRow,
                     const std::vector<const JHUFF_TBL*>& dc, const std::vector<const JHUFF_TBL*>& ac,
                     std::vector<uint8_t>& piece);
