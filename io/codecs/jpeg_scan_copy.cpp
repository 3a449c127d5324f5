// Indexing and re-writing a sequential Huffman-coded JPEG scan.
//
// The index is made by a Huffman walker of its own: it decodes each block's symbols and skips
// their magnitude bits (no dequantisation, no IDCT, no coefficient arrays), noting where every MCU
// starts and what the DC predictors are there. A save then copies the bit range of each untouched
// MCU into the new scan (shifted to wherever the new scan is, with 0xFF bytes stuffed again) and
// codes the touched ones. The first untouched MCU after touched ones starts from other DC
// predictors: it is decoded and coded again with its own coefficients, after which the
// predictors agree with the file's once more. Restart intervals keep their layout.
//
// A scan so written can be read back in pieces at once: the writer notes where each MCU row
// starts, and a piece is a file of its own made of a row of flat blocks that sets the DC
// predictors, then the rows' bytes as written.
#include "io/codecs/jpeg_scan_copy.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/usable_cpus.h"
#include "io/codecs/jpeg_memory.h"

namespace {

const int kNatural[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    // a run past the end lands here (and is refused) instead of outside the block
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Zero bytes after the unstuffed data: one block reads at most 16 + 11 + 63 x (16 + 10) bits,
// and the walker stops once a block starts past the data.
constexpr size_t kLookAhead = 512;


inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The next 32 bits at bit `pos` (the buffer has 8 bytes of look-ahead past its data).
inline uint32_t peek32(const uint8_t* bits, uint64_t pos) {
    return static_cast<uint32_t>((load64(bits + (pos >> 3)) << (pos & 7)) >> 32);
}

// A decoding table: the symbol and code length of every 9-bit prefix, and the canonical code
// ranges for longer codes.
struct Decoder {
    uint16_t fast[512];  // (length << 8) | symbol; 0: longer than 9 bits or no code
    int32_t maxcode[18];
    int32_t valoff[17];
    uint8_t vals[256];

    bool Make(const TIEJpegHuffman& t) {
        std::memset(fast, 0, sizeof fast);
        std::memcpy(vals, t.vals, sizeof vals);
        int code = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            valoff[l] = k - code;
            for (int i = 0; i < t.bits[l]; ++i, ++k, ++code) {
                if (k >= 256) return false;
                if (l <= 9)
                    for (int f = code << (9 - l), e = (code + 1) << (9 - l); f < e; ++f)
                        fast[f] = static_cast<uint16_t>((l << 8) | t.vals[k]);
            }
            maxcode[l] = t.bits[l] ? code - 1 : -1;
            if (code > (1 << l)) return false;  // more codes than the length allows
            code <<= 1;
        }
        maxcode[17] = 0x7fffffff;
        return true;
    }

    // The symbol at `pos`, advancing it; -1 for a bit pattern that is no code.
    inline int Symbol(const uint8_t* bits, uint64_t& pos) const {
        const uint32_t look = peek32(bits, pos);
        const uint16_t f = fast[look >> 23];
        if (f) {
            pos += f >> 8;
            return f & 0xff;
        }
        for (int l = 10; l <= 16; ++l) {
            const int32_t code = static_cast<int32_t>(look >> (32 - l));
            if (code <= maxcode[l]) {
                pos += static_cast<unsigned>(l);
                const int i = code + valoff[l];
                return i >= 0 && i < 256 ? vals[i] : -1;
            }
        }
        return -1;
    }
};

// For a walk that only skips a block's AC values: what the next 10 bits hold when a whole AC
// step (its code and its magnitude bits) fits in them. An entry gives the bits of the step
// (bits 8..15) and how far it moves through the block: kEnd for the end of the block, the run
// and the value (run + 1) or, with kZeros, a run of 16 zeros. 0: the step needs the long way.
struct AcSkipper {
    static constexpr int kBits = 10;
    static constexpr uint16_t kEnd = 0x3F, kZeros = 0x40;
    uint16_t step[1 << kBits];

    void Make(const Decoder& ac) {
        for (uint32_t p = 0; p < (1u << kBits); ++p) {
            step[p] = 0;
            const uint16_t f = ac.fast[p >> (kBits - 9)];  // codes of up to 9 bits
            if (!f) continue;
            const int len = f >> 8, rs = f & 0xff;
            const int r = rs >> 4, m = rs & 15;
            if (m == 0) {
                step[p] = static_cast<uint16_t>(len << 8 | (r == 15 ? kZeros | 16 : kEnd));
            } else if (len + m <= kBits) {
                step[p] = static_cast<uint16_t>((len + m) << 8 | (r + 1));
            }
        }
    }
};

// Magnitude bits `s` (1..16) read as the JPEG signed value.
inline int Extend(uint32_t v, int s) { return v < (1u << (s - 1)) ? static_cast<int>(v) - (1 << s) + 1 : static_cast<int>(v); }

struct BlockSlot {
    int comp, bx, by;  // offset of the block in its MCU, in blocks
};

std::vector<BlockSlot> McuLayout(const TIEJpegScanIndex& x) {
    std::vector<BlockSlot> slots;
    for (int c = 0; c < static_cast<int>(x.comps.size()); ++c)
        for (int y = 0; y < x.comps[c].v; ++y)
            for (int b = 0; b < x.comps[c].h; ++b) slots.push_back({c, b, y});
    return slots;
}

// WalkBlock without storing the coefficients: the AC steps that fit go by `skip`. `checked`:
// false for a predictor counted from an unknown start (its range is checked later).
template <bool checked = true>
inline bool SkipBlock(const uint8_t* bits, uint64_t& pos, const Decoder& dc, const Decoder& ac, const AcSkipper& skip, int& pred) {
    const int s = dc.Symbol(bits, pos);
    if (s < 0 || s > 11) return false;
    if (s) {
        pred += Extend(peek32(bits, pos) >> (32 - s), s);
        pos += static_cast<unsigned>(s);
    }
    // The bits from `pos` on, first bit at the top; `left` of them are there (at least 57 after
    // a fill).
    uint64_t buf = load64(bits + (pos >> 3)) << (pos & 7);
    int left = 64 - static_cast<int>(pos & 7);
    for (int k = 1; k < 64;) {
        if (left < AcSkipper::kBits) {
            buf = load64(bits + (pos >> 3)) << (pos & 7);
            left = 64 - static_cast<int>(pos & 7);
        }
        const uint16_t e = skip.step[buf >> (64 - AcSkipper::kBits)];
        if (e) {
            const int n = e >> 8;
            buf <<= n;
            left -= n;
            pos += static_cast<unsigned>(n);
            const int move = e & AcSkipper::kEnd;
            if (move == AcSkipper::kEnd) break;
            k += move;
            if (!(e & AcSkipper::kZeros) && k > 64) return false;
            continue;
        }
        left = 0;  // the long way reads at `pos`; the bits are fetched again after it
        const int rs = ac.Symbol(bits, pos);
        if (rs < 0) return false;
        const int r = rs >> 4, m = rs & 15;
        if (m == 0) {
            if (r != 15) break;  // end of block
            k += 16;
            continue;
        }
        k += r;
        if (k > 63 || m > 10) return false;
        pos += static_cast<unsigned>(m);
        ++k;
    }
    return !checked || (pred >= -32768 && pred <= 32767);
}

// Walks one block; with `out`, stores its coefficients (natural order). False on a broken code.
inline bool WalkBlock(const uint8_t* bits, uint64_t& pos, const Decoder& dc, const Decoder& ac, int& pred, JCOEF* out) {
    const int s = dc.Symbol(bits, pos);
    if (s < 0 || s > 11) return false;
    if (s) {
        pred += Extend(peek32(bits, pos) >> (32 - s), s);
        pos += static_cast<unsigned>(s);
    }
    if (out) {
        std::memset(out, 0, sizeof(JCOEF) * DCTSIZE2);
        out[0] = static_cast<JCOEF>(pred);
    }
    for (int k = 1; k < 64;) {
        const int rs = ac.Symbol(bits, pos);
        if (rs < 0) return false;
        const int r = rs >> 4, m = rs & 15;
        if (m == 0) {
            if (r != 15) break;  // end of block
            k += 16;
            continue;
        }
        k += r;
        if (k > 63 || m > 10) return false;
        if (out) out[kNatural[k]] = static_cast<JCOEF>(Extend(peek32(bits, pos) >> (32 - m), m));
        pos += static_cast<unsigned>(m);
        ++k;
    }
    return pred >= -32768 && pred <= 32767;
}

// The encoder's code and length of every symbol of a table (length 0: no code).
struct Encoder {
    uint16_t code[256];
    uint8_t size[256];
    void Make(const JHUFF_TBL& t) {
        std::memset(size, 0, sizeof size);
        int c = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < t.bits[l] && k < 256; ++i, ++k, ++c) {
                code[t.huffval[k]] = static_cast<uint16_t>(c);
                size[t.huffval[k]] = static_cast<uint8_t>(l);
            }
            c <<= 1;
        }
    }
};

// Bits into a growing byte vector, 0xFF bytes followed by a stuffed 0x00.
struct BitWriter {
    std::vector<uint8_t>& out;
    size_t used;
    uint64_t acc = 0;
    int n = 0;  // bits in acc, below 32 between calls

    explicit BitWriter(std::vector<uint8_t>& o) : out(o), used(o.size()) {}

    inline void Room(size_t k) {
        if (used + k > out.size()) out.resize(std::max(out.size() * 2, used + k + 65536));
    }
    inline void Emit32(uint32_t w) {
        Room(8);
        const uint32_t x = ~w;
        if (((x - 0x01010101u) & ~x & 0x80808080u) == 0) {  // no 0xFF byte
            const uint32_t be = __builtin_bswap32(w);
            std::memcpy(out.data() + used, &be, 4);
            used += 4;
            return;
        }
        for (int i = 3; i >= 0; --i) {
            const uint8_t b = static_cast<uint8_t>(w >> (8 * i));
            out[used++] = b;
            if (b == 0xFF) out[used++] = 0;
        }
    }
    // Up to 32 bits.
    inline void Put(uint32_t bits, int len) {
        acc = (acc << len) | bits;
        n += len;
        if (n >= 32) {
            n -= 32;
            Emit32(static_cast<uint32_t>(acc >> n));
            acc &= (uint64_t(1) << n) - 1;
        }
    }
    void Copy(const uint8_t* bits, uint64_t from, uint64_t count) {
        while (count >= 32) {
            Put(peek32(bits, from), 32);
            from += 32;
            count -= 32;
        }
        if (count) Put(peek32(bits, from) >> (32 - count), static_cast<int>(count));
    }
    // Pads with 1 bits to the byte, as encoders do before a marker.
    void Align() {
        if (n & 7) Put((1u << (8 - (n & 7))) - 1, 8 - (n & 7));
        while (n >= 8) {
            n -= 8;
            const uint8_t b = static_cast<uint8_t>(acc >> n);
            Room(2);
            out[used++] = b;
            if (b == 0xFF) out[used++] = 0;
        }
        acc = 0;
    }
    void Marker(uint8_t m) {
        Room(2);
        out[used++] = 0xFF;
        out[used++] = m;
    }
    void Finish() { out.resize(used); }
    // Emits the whole bytes of what is pending; fewer than 8 bits stay.
    void FlushBytes() {
        while (n >= 8) {
            n -= 8;
            const uint8_t b = static_cast<uint8_t>(acc >> n);
            Room(2);
            out[used++] = b;
            if (b == 0xFF) out[used++] = 0;
        }
        acc &= (uint64_t(1) << n) - 1;
    }
    // Bytes as they are (their stuffing included); nothing may be pending.
    void Raw(const uint8_t* p, size_t count) {
        Room(count);
        std::memcpy(out.data() + used, p, count);
        used += count;
    }
};

inline int BitLength(int v) { return v ? 32 - __builtin_clz(static_cast<unsigned>(v)) : 0; }

inline bool EncodeBlock(BitWriter& w, const JCOEF* b, int& pred, const Encoder& dc, const Encoder& ac) {
    int diff = b[0] - pred;
    pred = b[0];
    int t = diff < 0 ? -diff : diff;
    int nb = BitLength(t);
    if (nb > 11 || !dc.size[nb]) return false;
    w.Put(dc.code[nb], dc.size[nb]);
    if (nb) w.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << nb) - 1), nb);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = b[kNatural[k]];
        if (!v) {
            ++run;
            continue;
        }
        while (run > 15) {
            if (!ac.size[0xF0]) return false;
            w.Put(ac.code[0xF0], ac.size[0xF0]);
            run -= 16;
        }
        t = v < 0 ? -v : v;
        nb = BitLength(t);
        const int sym = (run << 4) | nb;
        if (nb > 10 || !ac.size[sym]) return false;
        w.Put(ac.code[sym], ac.size[sym]);
        w.Put(static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << nb) - 1), nb);
        run = 0;
    }
    if (run) {
        if (!ac.size[0]) return false;
        w.Put(ac.code[0], ac.size[0]);
    }
    return true;
}

void CopyTable(const JHUFF_TBL* t, TIEJpegHuffman& out) {
    std::memcpy(out.bits, t->bits, sizeof out.bits);
    std::memcpy(out.vals, t->huffval, sizeof out.vals);
}

// The frame and scan header: the components' block grids and Huffman tables, and where the
// entropy-coded segment starts. False for anything but one sequential Huffman scan of every
// component. Kept apart from the caller so that no object with a destructor lives in the frame
// that libjpeg's errors jump back to.
bool readScanHeader(const uint8_t* data, size_t size, TIEJpegScanIndex& x, size_t& pos) {
    jpeg_decompress_struct d{};
    iejpeg::ErrorMgr err;
    iejpeg::UseErrors(reinterpret_cast<j_common_ptr>(&d), err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    const bool ok = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK && !d.progressive_mode && !d.arith_code &&
                    d.data_precision == 8 && d.comps_in_scan == d.num_components && d.num_components <= 4 &&
                    d.Ss == 0 && d.Se == 63 && d.Ah == 0 && d.Al == 0;
    if (ok) {
        for (int c = 0; c < d.num_components; ++c) {
            const jpeg_component_info* ci = d.cur_comp_info[c];
            // The header reader takes any selector of 0..15; the tables are only 4 of each.
            if (ci != &d.comp_info[c] || ci->dc_tbl_no < 0 || ci->dc_tbl_no >= NUM_HUFF_TBLS || ci->ac_tbl_no < 0 ||
                ci->ac_tbl_no >= NUM_HUFF_TBLS || !d.dc_huff_tbl_ptrs[ci->dc_tbl_no] || !d.ac_huff_tbl_ptrs[ci->ac_tbl_no]) {
                jpeg_destroy_decompress(&d);
                return false;
            }
            TIEJpegScanIndex::Comp comp;
            comp.h = d.num_components == 1 ? 1 : ci->h_samp_factor;
            comp.v = d.num_components == 1 ? 1 : ci->v_samp_factor;
            comp.wBlocks = static_cast<int>((ci->downsampled_width + 7) / 8);
            comp.hBlocks = static_cast<int>((ci->downsampled_height + 7) / 8);
            CopyTable(d.dc_huff_tbl_ptrs[ci->dc_tbl_no], comp.dc);
            CopyTable(d.ac_huff_tbl_ptrs[ci->ac_tbl_no], comp.ac);
            x.comps.push_back(comp);
        }
        if (d.num_components == 1) {
            // One block per MCU; the MCU grid is the block grid only without subsampling.
            if (d.comp_info[0].h_samp_factor != d.max_h_samp_factor || d.comp_info[0].v_samp_factor != d.max_v_samp_factor ||
                d.max_h_samp_factor != 1 || d.max_v_samp_factor != 1) {
                jpeg_destroy_decompress(&d);
                return false;
            }
            x.mcusX = x.comps[0].wBlocks;
            x.mcusY = x.comps[0].hBlocks;
        } else {
            x.mcusX = static_cast<int>((d.image_width + 8 * d.max_h_samp_factor - 1) / (8 * d.max_h_samp_factor));
            x.mcusY = static_cast<int>((d.image_height + 8 * d.max_v_samp_factor - 1) / (8 * d.max_v_samp_factor));
        }
        x.restart = d.restart_interval;
        pos = size - d.src->bytes_in_buffer;
    }
    jpeg_destroy_decompress(&d);
    return ok;
}

// The tables a walk needs, per component.
struct WalkTables {
    const Decoder* dc;
    const Decoder* ac;
    const AcSkipper* skip;
    const std::vector<BlockSlot>* slots;
    size_t nc;
};

// A stretch of a scan without restart markers walked from a place that need not be an MCU's
// start, bits from..to: where it took MCUs to start (increasing; the last one at or after `to`,
// ending the walk), the DC predictors there counted from 0 at `from`, and the lowest and highest
// predictors within each MCU. A broken code makes the walk go on after it; `broken`: the start
// of the last MCU that broke (every MCU start from the true one on is a real one only after it).
struct Stretch {
    std::vector<uint64_t> start;
    std::vector<int32_t> pred, low, high;  // per start and component
    uint64_t broken = 0;
    bool anyBroken = false;
};

void walkStretch(const uint8_t* bits, uint64_t from, uint64_t to, uint64_t limit, const WalkTables& t, Stretch& st) {
    uint64_t bit = from;
    int pred[4] = {0, 0, 0, 0};
    while (true) {
        const uint64_t at = bit;
        st.start.push_back(at);
        for (size_t c = 0; c < t.nc; ++c) st.pred.push_back(pred[c]);
        if (at >= to) break;
        int low[4], high[4];
        for (size_t c = 0; c < t.nc; ++c) low[c] = high[c] = pred[c];
        bool ok = true;
        for (const BlockSlot& s : *t.slots) {
            if (bit > limit || !SkipBlock<false>(bits, bit, t.dc[s.comp], t.ac[s.comp], t.skip[s.comp], pred[s.comp])) {
                ok = false;
                break;
            }
            low[s.comp] = std::min(low[s.comp], pred[s.comp]);
            high[s.comp] = std::max(high[s.comp], pred[s.comp]);
        }
        for (size_t c = 0; c < t.nc; ++c) {
            st.low.push_back(low[c]);
            st.high.push_back(high[c]);
        }
        if (!ok) {
            st.anyBroken = true;
            st.broken = at;
            bit = std::max(bit, at + 1);
            if (bit > limit) bit = limit;  // the last start, ending the walk
            if (at >= limit) break;
        }
    }
}

// The walk of a scan without restart markers in stretches at once: each stretch from a guessed
// place, each MCU start then taken from it once the walk from the scan's start meets one of its
// starts (from an MCU's start, a walk takes the same course whatever the predictors are; they
// differ by a constant per component). False unless every MCU was walked so without a broken
// code or a predictor out of range: the caller then walks the scan from its start alone.
bool walkInStretches(TIEJpegScanIndex& x, const uint8_t* bits, size_t used, size_t mcus, const WalkTables& t, int parts) {
    const uint64_t limit = static_cast<uint64_t>(used) * 8;
    const size_t nc = t.nc;
    std::vector<Stretch> stretches(static_cast<size_t>(parts));
    std::vector<std::thread> threads;
    try {
        for (int k = 1; k < parts; ++k)
            threads.emplace_back([&, k] {
                walkStretch(bits, limit * k / parts, limit * (k + 1) / parts, limit, t, stretches[static_cast<size_t>(k)]);
            });
    } catch (const std::system_error&) {
        for (std::thread& th : threads) th.join();
        return false;
    }
    // The walk from the start: its first stretch here, then from stretch to stretch.
    size_t i = 0;
    uint64_t bit = 0;
    int pred[4] = {0, 0, 0, 0};
    bool ok = true;
    auto walkOne = [&] {
        x.start[i] = bit;
        for (size_t c = 0; c < nc; ++c) x.dc[i * nc + c] = static_cast<int16_t>(pred[c]);
        for (const BlockSlot& s : *t.slots)
            if (bit > limit || !SkipBlock(bits, bit, t.dc[s.comp], t.ac[s.comp], t.skip[s.comp], pred[s.comp])) return false;
        ++i;
        return true;
    };
    while (ok && i < mcus && bit < limit / parts) ok = walkOne();
    for (std::thread& th : threads) th.join();
    for (int k = 1; ok && k < parts && i < mcus; ++k) {
        const Stretch& st = stretches[static_cast<size_t>(k)];
        size_t j = 0;
        while (ok && i < mcus) {
            while (j < st.start.size() && st.start[j] < bit) ++j;
            if (j == st.start.size()) break;  // walked past the stretch without meeting it
            if (st.start[j] == bit && (!st.anyBroken || bit > st.broken)) {
                int delta[4];
                for (size_t c = 0; c < nc; ++c) delta[c] = pred[c] - st.pred[j * nc + c];
                // Its MCUs up to its last start, which ends the last of them.
                for (; j + 1 < st.start.size() && i < mcus; ++j, ++i) {
                    x.start[i] = st.start[j];
                    for (size_t c = 0; c < nc; ++c) {
                        x.dc[i * nc + c] = static_cast<int16_t>(st.pred[j * nc + c] + delta[c]);
                        if (st.low[j * nc + c] + delta[c] < -32768 || st.high[j * nc + c] + delta[c] > 32767) ok = false;
                    }
                }
                bit = st.start[j];
                for (size_t c = 0; c < nc; ++c) pred[c] = st.pred[j * nc + c] + delta[c];
                break;
            }
            ok = walkOne();
        }
    }
    while (ok && i < mcus) ok = walkOne();
    if (!ok || bit > limit) return false;
    x.intervalEnd[0] = bit;
    return true;
}

}  // namespace

std::shared_ptr<const TIEJpegScanIndex> IEBuildJpegScanIndex(const uint8_t* data, size_t size, int wanted) {
    auto index = std::make_shared<TIEJpegScanIndex>();
    TIEJpegScanIndex& x = *index;
    size_t pos = 0;
    if (!readScanHeader(data, size, x, pos)) return nullptr;

    // Unstuff the entropy-coded segment; restart markers end intervals.
    const size_t mcus = static_cast<size_t>(x.mcusX) * x.mcusY;
    const size_t intervals = x.restart ? (mcus + x.restart - 1) / x.restart : 1;
    if (mcus == 0) return nullptr;
    std::vector<size_t> intervalByte{0};  // where each interval starts in x.bits
    x.bits.resize(size - pos + kLookAhead);
    size_t used = 0;
    bool ended = false;
    while (pos < size) {
        // Up to the next 0xFF at once.
        const void* ff = std::memchr(data + pos, 0xFF, size - pos);
        const size_t run = (ff ? static_cast<const uint8_t*>(ff) : data + size) - (data + pos);
        std::memcpy(x.bits.data() + used, data + pos, run);
        used += run;
        pos += run;
        if (pos >= size) break;
        ++pos;  // the 0xFF
        // Fill bytes (FF FF ...) are read one way here and in other ways by libjpeg's decoders,
        // depending on where they fall: copying bits across them could change what a decoder
        // makes of an untouched MCU, so such a scan is left to the coefficient path.
        if (pos >= size || data[pos] == 0xFF) return nullptr;
        const uint8_t m = data[pos++];
        if (m == 0) {
            x.bits[used++] = 0xFF;
        } else if (m >= 0xD0 && m <= 0xD7) {
            if (m - 0xD0 != static_cast<int>((intervalByte.size() - 1) & 7) || intervalByte.size() >= intervals) return nullptr;
            intervalByte.push_back(used);
        } else {
            ended = m == 0xD9;  // only a single scan ended by the end of the image
            break;
        }
    }
    if (!ended || intervalByte.size() != intervals) return nullptr;
    std::memset(x.bits.data() + used, 0, x.bits.size() - used);
    x.bits.resize(used + kLookAhead);
    x.bits.shrink_to_fit();

    Decoder dc[4], ac[4];
    AcSkipper skip[4];
    for (size_t c = 0; c < x.comps.size(); ++c) {
        if (!dc[c].Make(x.comps[c].dc) || !ac[c].Make(x.comps[c].ac)) return nullptr;
        skip[c].Make(ac[c]);
    }
    const std::vector<BlockSlot> slots = McuLayout(x);
    const size_t nc = x.comps.size();
    x.start.resize(mcus);
    x.dc.resize(mcus * nc);
    x.intervalEnd.resize(intervals);
    const uint8_t* bits = x.bits.data();
    // A long scan without restart markers: in stretches on the usable processors, at least a
    // megabit each.
    const int parts = static_cast<int>(std::min<uint64_t>(std::min(wanted > 0 ? wanted : WorkerThreads(), 8), used / (1 << 17)));
    if (!x.restart && parts >= 2 && walkInStretches(x, bits, used, mcus, WalkTables{dc, ac, skip, &slots, nc}, parts))
        return index;
    int pred[4] = {0, 0, 0, 0};
    uint64_t bit = 0;
    size_t interval = 0, inInterval = 0;
    for (size_t i = 0; i < mcus; ++i) {
        if (x.restart && inInterval == x.restart) {
            x.intervalEnd[interval] = bit;
            if (bit > intervalByte[interval + 1] * 8) return nullptr;
            ++interval;
            bit = intervalByte[interval] * 8;
            inInterval = 0;
            pred[0] = pred[1] = pred[2] = pred[3] = 0;
        }
        x.start[i] = bit;
        for (size_t c = 0; c < nc; ++c) x.dc[i * nc + c] = static_cast<int16_t>(pred[c]);
        for (const BlockSlot& s : slots)
            // A block that starts inside the data ends within the look-ahead.
            if (bit > used * 8 || !SkipBlock(bits, bit, dc[s.comp], ac[s.comp], skip[s.comp], pred[s.comp])) return nullptr;
        ++inInterval;
    }
    x.intervalEnd[interval] = bit;
    if (bit > used * 8) return nullptr;  // ran into the look-ahead: the data is cut short
    return index;
}

bool IEWriteJpegScanKeepingBits(const TIEJpegScanIndex& x, const std::vector<uint8_t>& touched, const TIEJpegBlockFn& block,
                                const std::vector<const JHUFF_TBL*>& dcTables, const std::vector<const JHUFF_TBL*>& acTables,
                                std::vector<uint8_t>& out, std::vector<TIEJpegRowMark>* rows) {
    const size_t nc = x.comps.size();
    const size_t mcus = static_cast<size_t>(x.mcusX) * x.mcusY;
    if (touched.size() != mcus || dcTables.size() != nc || acTables.size() != nc) return false;
    Encoder dcEnc[4], acEnc[4];
    Decoder dcDec[4], acDec[4];
    for (size_t c = 0; c < nc; ++c) {
        if (!dcTables[c] || !acTables[c]) return false;
        dcEnc[c].Make(*dcTables[c]);
        acEnc[c].Make(*acTables[c]);
        if (!dcDec[c].Make(x.comps[c].dc) || !acDec[c].Make(x.comps[c].ac)) return false;
    }
    const std::vector<BlockSlot> slots = McuLayout(x);
    const uint8_t* bits = x.bits.data();
    out.reserve(out.size() + x.bits.size() + x.bits.size() / 64 + 4096);
    BitWriter w(out);
    JCOEF blocks[10][DCTSIZE2];
    const JCOEF* mcu[10];
    const size_t perInterval = x.restart ? x.restart : mcus;
    int pred[4];
    for (size_t first = 0, interval = 0; first < mcus; first += perInterval, ++interval) {
        const size_t last = std::min(mcus, first + perInterval);
        if (interval > 0) {
            w.Align();
            w.Marker(static_cast<uint8_t>(0xD0 + ((interval - 1) & 7)));
        }
        pred[0] = pred[1] = pred[2] = pred[3] = 0;
        // Bits of untouched MCUs not yet copied: [copyFrom, start of MCU i).
        uint64_t copyFrom = x.start[first];
        bool copying = false;
        if (rows) rows->clear();
        for (size_t i = first; i < last; ++i) {
            if (rows && !x.restart && i > 0 && i % static_cast<size_t>(x.mcusX) == 0) {
                // A row starts: what is before it goes out, up to the last few bits.
                if (copying) w.Copy(bits, copyFrom, x.start[i] - copyFrom);
                copyFrom = x.start[i];
                w.FlushBytes();
                TIEJpegRowMark mark;
                mark.byte = w.used;
                mark.bit = w.n;
                for (size_t c = 0; c < nc; ++c) mark.pred[c] = pred[c];
                rows->push_back(mark);
            }
            bool predictorsAgree = true;
            for (size_t c = 0; c < nc; ++c) predictorsAgree &= pred[c] == x.dc[i * nc + c];
            if (!touched[i] && predictorsAgree) {
                if (!copying) copyFrom = x.start[i];
                copying = true;
                // The predictors after it are the file's.
                if (i + 1 < last)
                    for (size_t c = 0; c < nc; ++c) pred[c] = x.dc[(i + 1) * nc + c];
                continue;
            }
            if (copying) w.Copy(bits, copyFrom, x.start[i] - copyFrom);
            copying = false;
            if (rows && !rows->empty() && i >= static_cast<size_t>(x.mcusX)) rows->back().recoded = true;
            const int mx = static_cast<int>(i % static_cast<size_t>(x.mcusX)), my = static_cast<int>(i / static_cast<size_t>(x.mcusX));
            if (touched[i]) {
                for (size_t k = 0; k < slots.size(); ++k) {
                    const BlockSlot& s = slots[k];
                    const TIEJpegScanIndex::Comp& comp = x.comps[static_cast<size_t>(s.comp)];
                    const int bx = mx * comp.h + s.bx, by = my * comp.v + s.by;
                    if (bx < comp.wBlocks && by < comp.hBlocks) {
                        mcu[k] = block(static_cast<int>(i), s.comp, bx, by);
                        if (!mcu[k]) return false;
                    } else {
                        std::memset(blocks[k], 0, sizeof blocks[k]);
                        blocks[k][0] = mcu[k - 1][0];
                        mcu[k] = blocks[k];
                    }
                }
            } else {
                // Untouched, but after touched MCUs: its own coefficients from other predictors.
                uint64_t at = x.start[i];
                int filePred[4];
                for (size_t c = 0; c < nc; ++c) filePred[c] = x.dc[i * nc + c];
                for (size_t k = 0; k < slots.size(); ++k) {
                    const int c = slots[k].comp;
                    if (!WalkBlock(bits, at, dcDec[c], acDec[c], filePred[c], blocks[k])) return false;
                    mcu[k] = blocks[k];
                }
            }
            for (size_t k = 0; k < slots.size(); ++k) {
                const int c = slots[k].comp;
                if (!EncodeBlock(w, mcu[k], pred[c], dcEnc[c], acEnc[c])) return false;
            }
        }
        if (copying) w.Copy(bits, copyFrom, x.intervalEnd[interval] - copyFrom);
    }
    w.Align();
    w.Marker(0xD9);
    w.Finish();
    return true;
}

bool IEJpegScanPiece(const TIEJpegScanIndex& x, const std::vector<uint8_t>& out, size_t sof, size_t scanStart,
                     const std::vector<TIEJpegRowMark>& rows, int firstRow, int endRow,
                     const std::vector<const JHUFF_TBL*>& dcTables, const std::vector<const JHUFF_TBL*>& acTables,
                     std::vector<uint8_t>& piece) {
    const size_t nc = x.comps.size();
    if (x.restart || firstRow < 0 || endRow <= firstRow || endRow > x.mcusY || rows.size() + 1 != static_cast<size_t>(x.mcusY) ||
        dcTables.size() != nc || acTables.size() != nc || sof + 9 > scanStart || scanStart > out.size())
        return false;
    Encoder dcEnc[4], acEnc[4];
    for (size_t c = 0; c < nc; ++c) {
        if (!dcTables[c] || !acTables[c]) return false;
        dcEnc[c].Make(*dcTables[c]);
        acEnc[c].Make(*acTables[c]);
    }
    TIEJpegRowMark begin;  // row 0: the scan's first byte, predictors 0
    begin.byte = scanStart;
    if (firstRow > 0) begin = rows[static_cast<size_t>(firstRow) - 1];
    const bool last = endRow == x.mcusY;
    const TIEJpegRowMark* end = last ? nullptr : &rows[static_cast<size_t>(endRow) - 1];
    if (begin.byte >= out.size() || (end && (end->byte < begin.byte || end->byte >= out.size()))) return false;

    // The frame header's height: the made-up row and the rows' (the picture's last row may be cut).
    const int height = (out[sof + 5] << 8) | out[sof + 6];
    int rowsHigh = 0;  // an MCU row's height in pixels
    for (const TIEJpegScanIndex::Comp& c : x.comps) rowsHigh = std::max(rowsHigh, 8 * c.v);
    if (rowsHigh <= 0 || (height + rowsHigh - 1) / rowsHigh != x.mcusY) return false;
    const int pieceHeight = rowsHigh + (last ? height - firstRow * rowsHigh : (endRow - firstRow) * rowsHigh);
    if (pieceHeight <= rowsHigh || pieceHeight > 65535) return false;
    piece.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(scanStart));
    piece[sof + 5] = static_cast<uint8_t>(pieceHeight >> 8);
    piece[sof + 6] = static_cast<uint8_t>(pieceHeight);

    // The made-up row: every block flat, the first block of each component carrying the
    // predictor as its DC difference, the last one as many AC values of 1 as bring the bit count
    // to begin.bit modulo 8.
    const std::vector<BlockSlot> slots = McuLayout(x);
    auto dcBits = [&](size_t c, int diff) {
        const int nb = BitLength(diff < 0 ? -diff : diff);
        return nb <= 11 && dcEnc[c].size[nb] ? dcEnc[c].size[nb] + nb : -1;
    };
    long length = 0;
    for (int mx = 0; mx < x.mcusX; ++mx)
        for (const BlockSlot& s : slots) {
            const size_t c = static_cast<size_t>(s.comp);
            const int diff = mx == 0 && s.bx == 0 && s.by == 0 ? begin.pred[c] : 0;
            const int d = dcBits(c, diff);
            if (d < 0 || !acEnc[c].size[0]) return false;
            length += d + acEnc[c].size[0];
        }
    const size_t lastComp = static_cast<size_t>(slots.back().comp);
    const int one = acEnc[lastComp].size[0x01] ? acEnc[lastComp].size[0x01] + 1 : 0;  // an AC value of 1
    int ones = 0;
    while ((length + static_cast<long>(ones) * one) % 8 != begin.bit) {
        if (!one || ++ones > 7) return false;
    }
    BitWriter w(piece);
    JCOEF flat[DCTSIZE2];
    int pred[4] = {0, 0, 0, 0};
    for (int mx = 0; mx < x.mcusX; ++mx)
        for (size_t k = 0; k < slots.size(); ++k) {
            const BlockSlot& s = slots[k];
            const size_t c = static_cast<size_t>(s.comp);
            std::memset(flat, 0, sizeof flat);
            flat[0] = static_cast<JCOEF>(mx == 0 && s.bx == 0 && s.by == 0 ? begin.pred[c] : pred[c]);
            if (mx == x.mcusX - 1 && k + 1 == slots.size())
                for (int i = 1; i <= ones; ++i) flat[kNatural[i]] = 1;
            if (!EncodeBlock(w, flat, pred[c], dcEnc[c], acEnc[c])) return false;
        }
    // The rows' own bytes: the first one shared with the row before (its bits after begin.bit).
    size_t from = begin.byte;
    if (begin.bit > 0) {
        const uint8_t b = out[from];
        w.Put(b & (0xFFu >> begin.bit), 8 - begin.bit);
        from += b == 0xFF ? 2 : 1;
    }
    w.FlushBytes();
    if (w.n != 0) return false;
    const size_t to = end ? end->byte : out.size();
    if (from > to) return false;
    w.Raw(out.data() + from, to - from);
    if (end) {
        // The last byte shared with the row after: its bits before end->bit, then the padding.
        if (end->bit > 0) w.Put(out[to] >> (8 - end->bit), end->bit);
        w.Align();
        w.Marker(0xD9);
    }
    w.Finish();
    return true;
}
