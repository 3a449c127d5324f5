// JPEG save that keeps the loaded file's untouched blocks.
//
// The loaded file's coefficients are read (jpeg_read_coefficients) and written back
// (jpeg_write_coefficients) with the file's own quantisation tables, sampling, scan script and
// restart interval, so every block outside the touched MCUs passes through entropy decoding and
// encoding only, bit for bit. The touched MCUs are encoded again by libjpeg itself: the MCU-aligned
// part of the picture that holds them is compressed on its own at the file's tables and sampling,
// and its blocks are read back and put in place. A JPEG encoder computes each MCU from that MCU's
// pixels alone (colour conversion, downsampling of whole sample pairs, edge replication only at
// the picture's right and bottom edges, a DCT per block), so a part that starts on MCU
// boundaries and ends on one or on the picture's edge gives exactly the blocks a normal encode of
// the whole picture at those tables would give.
#include "io/codecs/jpeg_lossless_save.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

#include <jpeglib.h>

#include "core/ie_bitmap.h"
#include "core/orientation.h"
#include "core/usable_cpus.h"
#include "core/user_text.h"
#include "io/codecs/jpeg_memory.h"
#include "io/codecs/jpeg_scan_copy.h"

namespace {

using iejpeg::ErrorMgr;
using iejpeg::ErrorExit;
using iejpeg::UseVector;
using iejpeg::VectorDest;

// Why a file's blocks are not kept, in the window's words (tessaro-cli gives them in English too).
const char kQuantOutOfRange[] = QT_TRANSLATE_NOOP("JpegKeepBlocks", "打开的 JPEG 文件的量化表超出了 8 位编码器的范围。");
const char kBadTableChoice[] = QT_TRANSLATE_NOOP("JpegKeepBlocks", "打开的 JPEG 文件的扫描选用了不存在的编码表。");
const char kCoefficientsOutOfRange[] = QT_TRANSLATE_NOOP("JpegKeepBlocks", "打开的 JPEG 文件含有 8 位编码器无法编码的系数。");
const char kCheckFailed[] = QT_TRANSLATE_NOOP("JpegKeepBlocks", "写出的文件没有通过解码检查。");

// Everything the save needs lives here, created before the error handler's setjmp: libjpeg
// reports errors with a longjmp, which must not skip a destructor.
struct Job {
    ErrorMgr err;
    jpeg_decompress_struct src{};
    jpeg_compress_struct part{};
    jpeg_decompress_struct partIn{};
    jpeg_compress_struct out{};
    jpeg_decompress_struct check{};  // the written file read back
    bool srcLive = false, partLive = false, partInLive = false, outLive = false, checkLive = false;
    // Set before a step that fails for a reason the user is told.
    const char* refusal = nullptr;
    VectorDest partDest, outDest;
    std::vector<uint8_t> partBytes;
    std::vector<uint8_t> row;
    std::vector<TRect> parts;  // in MCU cells, right/bottom exclusive
    std::vector<jpeg_scan_info> scans;
    std::vector<TIEJpegMarker> markers;
    // Blocks of the touched part into the source's coefficient arrays.
    jvirt_barray_ptr* coefs = nullptr;
    std::function<void(int, int, int, const JBLOCK*, int)> intoArrays = [this](int ci, int by, int bx0, const JBLOCK* from, int count) {
        JBLOCKARRAY dst = (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src), coefs[ci],
                                                         static_cast<JDIMENSION>(by), 1, TRUE);
        std::memcpy(dst[0] + bx0, from, sizeof(JBLOCK) * static_cast<size_t>(count));
    };

    void endPart() {
        if (partInLive) jpeg_destroy_decompress(&partIn);
        if (partLive) jpeg_destroy_compress(&part);
        partInLive = partLive = false;
    }
    ~Job() {
        endPart();
        if (checkLive) jpeg_destroy_decompress(&check);
        if (outLive) jpeg_destroy_compress(&out);
        if (srcLive) jpeg_destroy_decompress(&src);
    }
};

void setErrors(Job& job, j_common_ptr cinfo) { iejpeg::UseErrors(cinfo, job.err); }

bool supported(const jpeg_decompress_struct& d) {
    switch (d.jpeg_color_space) {
        case JCS_GRAYSCALE: return d.num_components == 1;
        case JCS_YCbCr:
        case JCS_RGB: return d.num_components == 3;
        case JCS_CMYK:
        case JCS_YCCK: return d.num_components == 4;
        default: return false;
    }
}

// The scans of the stored stream, read from its markers: the encoder is given the same script,
// so a progressive file keeps its progression. False when the stream cannot be walked.
bool readScanScript(const uint8_t* d, size_t n, const jpeg_decompress_struct& info, std::vector<jpeg_scan_info>& scans) {
    scans.clear();
    size_t pos = 2;
    while (pos + 1 < n) {
        if (d[pos] != 0xFF) return false;
        while (pos < n && d[pos] == 0xFF) ++pos;
        if (pos >= n) return false;
        const int m = d[pos++];
        if (m == 0xD9) return !scans.empty();
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (pos + 2 > n) return false;
        const size_t len = (static_cast<size_t>(d[pos]) << 8) | d[pos + 1];
        if (len < 2 || pos + len > n) return false;
        if (m == 0xDA) {
            const uint8_t* h = d + pos + 2;
            const int ns = len >= 3 ? h[0] : 0;
            if (ns < 1 || ns > MAX_COMPS_IN_SCAN || len != static_cast<size_t>(6 + 2 * ns)) return false;
            jpeg_scan_info s{};
            s.comps_in_scan = ns;
            for (int i = 0; i < ns; ++i) {
                int index = -1;
                for (int c = 0; c < info.num_components; ++c)
                    if (info.comp_info[c].component_id == h[1 + 2 * i]) index = c;
                if (index < 0) return false;
                s.component_index[i] = index;
            }
            s.Ss = h[1 + 2 * ns];
            s.Se = h[2 + 2 * ns];
            s.Ah = h[3 + 2 * ns] >> 4;
            s.Al = h[3 + 2 * ns] & 15;
            if (scans.size() >= 1000) return false;
            scans.push_back(s);
            // Entropy-coded data up to the next marker that is not a stuffed byte or a restart.
            pos += len;
            while (pos + 1 < n && !(d[pos] == 0xFF && d[pos + 1] != 0 && !(d[pos + 1] >= 0xD0 && d[pos + 1] <= 0xD7)))
                ++pos;
            continue;
        }
        pos += len;
    }
    return false;
}

bool sameTable(const JHUFF_TBL* a, const JHUFF_TBL* b) {
    if (!a || !b) return false;
    int count = 0;
    for (int i = 1; i <= 16; ++i) {
        if (a->bits[i] != b->bits[i]) return false;
        count += a->bits[i];
    }
    return count <= 256 && std::memcmp(a->huffval, b->huffval, static_cast<size_t>(count)) == 0;
}

// True when every component of the stored sequential stream was coded with the standard
// Huffman tables that the encoder would use for it (the common case for camera files).
bool usesStandardTables(const jpeg_decompress_struct& d, const jpeg_compress_struct& c) {
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& s = d.comp_info[ci];
        const jpeg_component_info& o = c.comp_info[ci];
        // The selectors are those of the last scan that named the component; libjpeg checks only
        // the ones a scan uses (a progressive AC scan's DC selector may be anything of 0..15).
        if (s.dc_tbl_no < 0 || s.dc_tbl_no >= NUM_HUFF_TBLS || s.ac_tbl_no < 0 || s.ac_tbl_no >= NUM_HUFF_TBLS) return false;
        if (!sameTable(d.dc_huff_tbl_ptrs[s.dc_tbl_no], c.dc_huff_tbl_ptrs[o.dc_tbl_no])) return false;
        if (!sameTable(d.ac_huff_tbl_ptrs[s.ac_tbl_no], c.ac_huff_tbl_ptrs[o.ac_tbl_no])) return false;
    }
    return true;
}

// Touched MCU cells as rectangles of cells: runs along each cell row, runs that repeat on the
// following rows merged into one rectangle.
void touchedParts(const TIEChangedArea& changes, int orientation, int storedW, int storedH, int mcuW, int mcuH,
                  std::vector<TRect>& parts) {
    parts.clear();
    const int cols = (storedW + mcuW - 1) / mcuW, rows = (storedH + mcuH - 1) / mcuH;
    if (changes.All()) {
        parts.push_back(TRect{0, 0, cols, rows});
        return;
    }
    std::vector<uint8_t> cell(static_cast<size_t>(cols) * rows, 0);
    for (const TRect& r : changes.Rects()) {
        const TRect s = IEShownRectToStored(r, orientation, storedW, storedH);
        const int x0 = std::max(s.Left, 0), y0 = std::max(s.Top, 0);
        const int x1 = std::min(s.Right, storedW), y1 = std::min(s.Bottom, storedH);
        if (x0 >= x1 || y0 >= y1) continue;
        for (int cy = y0 / mcuH; cy <= (y1 - 1) / mcuH; ++cy)
            std::fill_n(cell.begin() + static_cast<ptrdiff_t>(cy) * cols + x0 / mcuW, (x1 - 1) / mcuW - x0 / mcuW + 1, 1);
    }
    std::vector<TRect> open;  // rectangles that still grow downwards
    for (int cy = 0; cy <= rows; ++cy) {
        std::vector<TRect> runs;
        if (cy < rows) {
            const uint8_t* c = cell.data() + static_cast<size_t>(cy) * cols;
            for (int cx = 0; cx < cols;) {
                if (!c[cx]) {
                    ++cx;
                    continue;
                }
                int e = cx;
                while (e < cols && c[e]) ++e;
                runs.push_back(TRect{cx, cy, e, cy + 1});
                cx = e;
            }
        }
        std::vector<TRect> next;
        for (TRect& run : runs) {
            auto it = std::find_if(open.begin(), open.end(),
                                   [&](const TRect& o) { return o.Left == run.Left && o.Right == run.Right; });
            if (it != open.end()) {
                it->Bottom = cy + 1;
                next.push_back(*it);
                open.erase(it);
            } else {
                next.push_back(run);
            }
        }
        parts.insert(parts.end(), open.begin(), open.end());
        open.swap(next);
    }
}

// One stored row x0..x1-1 of the picture as the encoder takes it: blue, green, red, or the
// four inks the normal save would write (Adobe applications' inverted form when `invertedInks`).
void storedRow(const TIEBitmap& pic, int orientation, int storedW, int storedH, int y, int x0, int x1, bool inks,
               bool invertedInks, uint8_t* out) {
    if (orientation == 1 && !inks) {
        std::memcpy(out, pic.ScanLine(y) + 3 * static_cast<size_t>(x0), 3 * static_cast<size_t>(x1 - x0));
        return;
    }
    for (int x = x0; x < x1; ++x) {
        int vx, vy;
        IEStoredToShown(x, y, orientation, storedW, storedH, vx, vy);
        const uint8_t* px = pic.ScanLine(vy) + 3 * static_cast<size_t>(vx);
        if (!inks) {
            out[0] = px[0];
            out[1] = px[1];
            out[2] = px[2];
            out += 3;
            continue;
        }
        const int b = px[0], g = px[1], r = px[2];
        const int mx = std::max(r, std::max(g, b));
        uint8_t c[4];
        if (mx == 0) {
            c[0] = c[1] = c[2] = 255;
            c[3] = 0;
        } else {
            c[0] = static_cast<uint8_t>((r * 255 + mx / 2) / mx);
            c[1] = static_cast<uint8_t>((g * 255 + mx / 2) / mx);
            c[2] = static_cast<uint8_t>((b * 255 + mx / 2) / mx);
            c[3] = static_cast<uint8_t>(mx);
        }
        for (int i = 0; i < 4; ++i) out[i] = invertedInks ? c[i] : static_cast<uint8_t>(255 - c[i]);
        out += 4;
    }
}

// Row `by` of component `ci` from block column `bx0`, `count` blocks, of the touched cells.
using BlockRowSink = std::function<void(int ci, int by, int bx0, const JBLOCK* from, int count)>;

// Encodes the cells of `part` from the picture at the stored file's tables and gives their
// blocks to `put`, row by row.
void encodePart(Job& job, const TIEBitmap& pic, int orientation, const TRect& part, const BlockRowSink& put) {
    jpeg_decompress_struct& d = job.src;
    const int storedW = static_cast<int>(d.image_width), storedH = static_cast<int>(d.image_height);
    const int mcuW = d.max_h_samp_factor * DCTSIZE, mcuH = d.max_v_samp_factor * DCTSIZE;
    const int x0 = part.Left * mcuW, y0 = part.Top * mcuH;
    const int x1 = std::min(part.Right * mcuW, storedW), y1 = std::min(part.Bottom * mcuH, storedH);
    const bool inks = d.num_components == 4;

    jpeg_compress_struct& c = job.part;
    setErrors(job, reinterpret_cast<j_common_ptr>(&c));
    jpeg_create_compress(&c);
    job.partLive = true;
    UseVector(&c, job.partDest, &job.partBytes);
    c.image_width = static_cast<JDIMENSION>(x1 - x0);
    c.image_height = static_cast<JDIMENSION>(y1 - y0);
    c.input_components = inks ? 4 : 3;
    c.in_color_space = inks ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, d.jpeg_color_space);
    c.dct_method = JDCT_ISLOW;
    // Any coefficient a table allows must be codable, also in this private stream.
    c.optimize_coding = TRUE;
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
    for (int ci = 0; ci < d.num_components; ++ci) {
        // Latched at the start of decoding; before it (only the header read) the table the
        // frame names.
        const JQUANT_TBL* q = d.comp_info[ci].quant_table;
        if (!q && d.comp_info[ci].quant_tbl_no >= 0 && d.comp_info[ci].quant_tbl_no < NUM_QUANT_TBLS)
            q = d.quant_tbl_ptrs[d.comp_info[ci].quant_tbl_no];
        if (!q) ErrorExit(reinterpret_cast<j_common_ptr>(&d));
        unsigned int basic[DCTSIZE2];
        for (int k = 0; k < DCTSIZE2; ++k) {
            // libjpeg's forward DCT divides by the value times 8 in 16 bits: 8192 and above
            // give wrong divisors or none, and 0 is taken as 1.
            if (q->quantval[k] < 1 || q->quantval[k] > 255) {
                job.refusal = kQuantOutOfRange;
                ErrorExit(reinterpret_cast<j_common_ptr>(&d));
            }
            basic[k] = q->quantval[k];
        }
        jpeg_add_quant_table(&c, ci, basic, 100, FALSE);
        c.comp_info[ci].quant_tbl_no = ci;
        c.comp_info[ci].h_samp_factor = d.comp_info[ci].h_samp_factor;
        c.comp_info[ci].v_samp_factor = d.comp_info[ci].v_samp_factor;
    }
    jpeg_start_compress(&c, TRUE);
    job.row.resize(static_cast<size_t>(x1 - x0) * 4);
    const bool inverted = d.saw_Adobe_marker != 0 || d.jpeg_color_space == JCS_YCCK;
    for (int y = y0; y < y1; ++y) {
        storedRow(pic, orientation, storedW, storedH, y, x0, x1, inks, inverted, job.row.data());
        JSAMPROW r = job.row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);

    jpeg_decompress_struct& t = job.partIn;
    setErrors(job, reinterpret_cast<j_common_ptr>(&t));
    jpeg_create_decompress(&t);
    job.partInLive = true;
    jpeg_mem_src(&t, job.partBytes.data(), static_cast<unsigned long>(job.partBytes.size()));
    jpeg_read_header(&t, TRUE);
    jvirt_barray_ptr* partCoefs = jpeg_read_coefficients(&t);
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& sc = d.comp_info[ci];
        const jpeg_component_info& pc = t.comp_info[ci];
        if (pc.h_samp_factor != sc.h_samp_factor || pc.v_samp_factor != sc.v_samp_factor) ErrorExit(reinterpret_cast<j_common_ptr>(&d));
        const int hs = sc.h_samp_factor, vs = sc.v_samp_factor;
        // Rows and columns of the stored arrays (whole MCUs, the dummy blocks of a partial one
        // included) and of the part's.
        const int rowsOut = static_cast<int>((sc.height_in_blocks + vs - 1) / vs * vs);
        const int colsOut = static_cast<int>((sc.width_in_blocks + hs - 1) / hs * hs);
        const int partRows = static_cast<int>((pc.height_in_blocks + vs - 1) / vs * vs);
        const int partCols = static_cast<int>((pc.width_in_blocks + hs - 1) / hs * hs);
        const int bx0 = part.Left * hs, by0 = part.Top * vs;
        const int bx1 = std::min(part.Right * hs, colsOut), by1 = std::min(part.Bottom * vs, rowsOut);
        if (by1 - by0 > partRows || bx1 - bx0 > partCols) ErrorExit(reinterpret_cast<j_common_ptr>(&d));
        for (int by = by0; by < by1; ++by) {
            JBLOCKARRAY from = (*t.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&t), partCoefs[ci],
                                                            static_cast<JDIMENSION>(by - by0), 1, FALSE);
            put(ci, by, bx0, from[0], bx1 - bx0);
        }
    }
    jpeg_finish_decompress(&t);
    job.endPart();
}

// True unless the picture was decoded only in part and some touched MCU (cells of mcuW x mcuH
// stored pixels) lies outside the pixels that came out exactly.
bool partsDecoded(const TIOParams& p, const std::vector<TRect>& parts, int mcuW, int mcuH, int storedW, int storedH) {
    if (!p.JpegDecodedInPart) return true;
    const TRect& e = p.JpegExactPart;
    for (const TRect& c : parts)
        if (c.Left * mcuW < e.Left || c.Top * mcuH < e.Top || std::min(c.Right * mcuW, storedW) > e.Right ||
            std::min(c.Bottom * mcuH, storedH) > e.Bottom)
            return false;
    return true;
}

// Whether the file's own coefficients can stand beside blocks an 8-bit encoder computes: DC
// values within what 8-bit samples give (-1024 .. 1023, so that any difference between two of
// them has a code of 11 bits) and AC values within 10 bits. Files of 8-bit pictures never hold
// others; libjpeg decodes such values (they clip) but writes a stream it cannot read back when
// it codes a difference beyond 11 bits (Huffman) or 15 bits (arithmetic).
bool codableCoefficients(jpeg_decompress_struct& d, jvirt_barray_ptr* coefs) {
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& c = d.comp_info[ci];
        for (JDIMENSION by = 0; by < c.height_in_blocks; ++by) {
            JBLOCKARRAY row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), coefs[ci], by, 1, FALSE);
            int bad = 0;
            for (JDIMENSION bx = 0; bx < c.width_in_blocks; ++bx) {
                const JCOEF* b = row[0][bx];
                bad |= b[0] < -1024 || b[0] > 1023;
                for (int k = 1; k < DCTSIZE2; ++k) bad |= b[k] < -1023 || b[k] > 1023;
            }
            if (bad) return false;
        }
    }
    return true;
}

// Gives row `by` of component `ci` as the written file decodes (its real blocks); false when
// that is not what was meant to be written.
using DecodedRowCheck = std::function<bool(int ci, int by, const JBLOCK* row, int count)>;

// Starts reading the written file back with libjpeg, under the caller's setjmp: until the check
// passes (closeWrittenFile), the refusal the user is told is set. The warnings counted before
// it, or -1 when its header does not read.
int openWrittenFile(Job& job, const std::vector<uint8_t>& bytes) {
    job.refusal = kCheckFailed;
    jpeg_decompress_struct& k = job.check;
    setErrors(job, reinterpret_cast<j_common_ptr>(&k));
    jpeg_create_decompress(&k);
    job.checkLive = true;
    const int warnings = job.err.warnings;
    jpeg_mem_src(&k, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return jpeg_read_header(&k, TRUE) == JPEG_HEADER_OK ? warnings : -1;
}

// Ends the read-back: true (and the refusal cleared) when it gave no warning beyond `warnings`.
bool closeWrittenFile(Job& job, int warnings) {
    jpeg_finish_decompress(&job.check);
    if (job.err.warnings != warnings) return false;
    jpeg_destroy_decompress(&job.check);
    job.checkLive = false;
    job.refusal = nullptr;
    return true;
}

// Decodes a stream whose header `k` has read whole, at an eighth of its size (all of its
// entropy-coded data is read; the inverse DCT then needs only the DC), without colour conversion
// and without keeping its coefficients. `row`: scratch. False when a row does not come.
bool readsAtAnEighth(jpeg_decompress_struct& k, std::vector<uint8_t>& row) {
    k.scale_num = 1;
    k.scale_denom = 8;
    k.dct_method = JDCT_IFAST;
    k.do_fancy_upsampling = FALSE;
    k.out_color_space = k.jpeg_color_space;
    if (!jpeg_start_decompress(&k)) return false;
    row.resize(static_cast<size_t>(k.output_width) * static_cast<size_t>(k.output_components));
    while (k.output_scanline < k.output_height) {
        JSAMPROW r = row.data();
        if (jpeg_read_scanlines(&k, &r, 1) != 1) return false;
    }
    return true;
}

// Reads the written file back with libjpeg: true when it decodes without a warning to the
// source's frame and every block row passes `same`. Runs under the caller's setjmp; sets the
// refusal the user is told when the file does not pass.
bool readsBack(Job& job, const std::vector<uint8_t>& bytes, const DecodedRowCheck& same) {
    const int warnings = openWrittenFile(job, bytes);
    if (warnings < 0) return false;
    jpeg_decompress_struct& k = job.check;
    jvirt_barray_ptr* got = jpeg_read_coefficients(&k);
    const jpeg_decompress_struct& d = job.src;
    if (!got || job.err.warnings != warnings || k.num_components != d.num_components || k.image_width != d.image_width ||
        k.image_height != d.image_height)
        return false;
    for (int ci = 0; ci < k.num_components; ++ci) {
        const jpeg_component_info& c = k.comp_info[ci];
        if (c.width_in_blocks != d.comp_info[ci].width_in_blocks || c.height_in_blocks != d.comp_info[ci].height_in_blocks)
            return false;
        for (JDIMENSION by = 0; by < c.height_in_blocks; ++by) {
            JBLOCKARRAY row = (*k.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&k), got[ci], by, 1, FALSE);
            if (!same(ci, static_cast<int>(by), row[0], static_cast<int>(c.width_in_blocks))) return false;
        }
    }
    return closeWrittenFile(job, warnings);
}

// Decodes the written file whole at an eighth of its size (readsAtAnEighth): true when it
// decodes without a warning. For the bit copy, whose every code was checked as it was written.
// Runs under the caller's setjmp; sets the refusal the user is told when the file does not pass.
bool decodesCleanly(Job& job, const std::vector<uint8_t>& bytes) {
    const int warnings = openWrittenFile(job, bytes);
    if (warnings < 0 || !readsAtAnEighth(job.check, job.row)) return false;
    return closeWrittenFile(job, warnings);
}

// A JPEG stream read whole at an eighth of its size, as decodesCleanly reads it: true when it
// decodes without an error or a warning. `row`: scratch.
bool readsWithoutWarning(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& row) {
    jpeg_decompress_struct k{};
    ErrorMgr err;
    iejpeg::UseErrors(reinterpret_cast<j_common_ptr>(&k), err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&k);
        return false;
    }
    jpeg_create_decompress(&k);
    jpeg_mem_src(&k, bytes.data(), static_cast<unsigned long>(bytes.size()));
    const bool ok = jpeg_read_header(&k, TRUE) == JPEG_HEADER_OK && readsAtAnEighth(k, row);
    if (ok) jpeg_finish_decompress(&k);
    jpeg_destroy_decompress(&k);
    return ok && err.warnings == 0;
}

// The unstuffed bits of a scan from byte `from` of `bytes` up to its end marker, 8 zero bytes
// after them; `marks` get the unstuffed byte of theirs in `at`.
void unstuff(const std::vector<uint8_t>& bytes, size_t from, const std::vector<TIEJpegRowMark>& marks, std::vector<uint8_t>& u,
             std::vector<size_t>& at) {
    u.resize(bytes.size() - from + 8);
    at.assign(marks.size(), 0);
    size_t used = 0, m = 0, pos = from;
    const uint8_t* d = bytes.data();
    while (pos < bytes.size()) {
        // The marks in the run: they stand on data bytes.
        const void* ff = std::memchr(d + pos, 0xFF, bytes.size() - pos);
        const size_t end = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - d) : bytes.size();
        for (; m < marks.size() && marks[m].byte <= end; ++m) at[m] = used + (marks[m].byte - pos);
        std::memcpy(u.data() + used, d + pos, end - pos);
        used += end - pos;
        pos = end;
        if (pos + 1 >= bytes.size() || d[pos + 1] != 0) break;  // a marker: the end of the scan
        u[used++] = 0xFF;
        pos += 2;
    }
    std::memset(u.data() + used, 0, u.size() - used);
    u.resize(used + 8);
}

// Whether `count` bits from bit aPos of `a` are those from bit bPos of `b` (both with 8 bytes
// to spare after them).
bool sameBits(const uint8_t* a, uint64_t aPos, const uint8_t* b, uint64_t bPos, uint64_t count) {
    auto peek = [](const uint8_t* p, uint64_t pos) {
        uint64_t v;
        std::memcpy(&v, p + (pos >> 3), 8);
        return static_cast<uint32_t>((__builtin_bswap64(v) << (pos & 7)) >> 32);
    };
    for (; count >= 32; count -= 32, aPos += 32, bPos += 32)
        if (peek(a, aPos) != peek(b, bPos)) return false;
    return !count || (peek(a, aPos) >> (32 - count)) == (peek(b, bPos) >> (32 - count));
}

// decodesCleanly for a file written by the bit copy, on the usable processors at once, MCU row
// by MCU row. A row with MCUs coded again (and the first and the last row, with the file's
// header and end) is read back by libjpeg, in pieces of rows that are files of their own holding
// the rows' bits as written (see IEJpegScanPiece); every other row must hold, bit for bit, the
// bits of the same row of the source (which libjpeg read without a warning at load, at the MCU
// starts the index found). Whole: the file cannot be cut so (a single processor, restart
// markers, predictors the made-up row cannot code); the caller then reads it whole (not from
// here: a libjpeg error of the job jumps past this frame).
enum class PieceCheck { Passed, Failed, Whole };
PieceCheck decodesCleanlyInPieces(Job& job, const std::vector<uint8_t>& bytes, const TIEJpegScanIndex& index, size_t sof,
                                  size_t scanStart, const std::vector<TIEJpegRowMark>& marks,
                                  const std::vector<const JHUFF_TBL*>& dc, const std::vector<const JHUFF_TBL*>& ac) {
    const int rows = index.mcusY, cpus = WorkerThreads();
    if (rows < 3 || index.restart || marks.size() + 1 != static_cast<size_t>(rows)) return PieceCheck::Whole;
    // Runs of rows read by libjpeg ([first, end), cut to spread them over the processors) and
    // runs compared with the source.
    auto readBack = [&](int r) { return r == 0 || r == rows - 1 || marks[static_cast<size_t>(r) - 1].recoded; };
    int toRead = 0;
    for (int r = 0; r < rows; ++r) toRead += readBack(r);
    if (cpus < 2 && toRead > rows / 2) return PieceCheck::Whole;
    const int most = std::max(8, (toRead + cpus - 1) / cpus), mostCompared = std::max(8, (rows + cpus - 1) / cpus);
    struct Task {
        bool read;
        int first, end;
    };
    std::vector<Task> tasks;
    for (int r = 0; r < rows;) {
        const bool read = readBack(r);
        int e = r + 1;
        while (e < rows && readBack(e) == read && e - r < (read ? most : mostCompared)) ++e;
        tasks.push_back({read, r, e});
        r = e;
    }
    std::vector<uint8_t> u;
    std::vector<size_t> at;
    if (toRead < rows) unstuff(bytes, scanStart, marks, u, at);
    // Per task: 1 passed, 0 failed, 2 could not be made.
    std::vector<char> ok(tasks.size(), 0);
    std::atomic<size_t> next{0};
    const uint64_t mcusX = static_cast<uint64_t>(index.mcusX);
    auto work = [&] {
        std::vector<uint8_t> file, row;
        for (size_t k; (k = next++) < tasks.size();) {
            const Task& t = tasks[k];
            if (t.read) {
                ok[k] = IEJpegScanPiece(index, bytes, sof, scanStart, marks, t.first, t.end, dc, ac, file)
                            ? readsWithoutWarning(file, row)
                            : 2;
                continue;
            }
            // Rows 1 .. rows - 2 only: the output's row r runs from mark r - 1 to mark r.
            ok[k] = 1;
            for (int r = t.first; r < t.end && ok[k]; ++r) {
                const TIEJpegRowMark &b = marks[static_cast<size_t>(r) - 1], &e = marks[static_cast<size_t>(r)];
                const uint64_t from = at[static_cast<size_t>(r) - 1] * 8 + static_cast<uint64_t>(b.bit);
                const uint64_t to = at[static_cast<size_t>(r)] * 8 + static_cast<uint64_t>(e.bit);
                const uint64_t s0 = index.start[static_cast<size_t>(r) * mcusX], s1 = index.start[static_cast<size_t>(r + 1) * mcusX];
                ok[k] = to >= from && to - from == s1 - s0 && to / 8 < u.size() && sameBits(u.data(), from, index.bits.data(), s0, s1 - s0);
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        for (int k = 1; k < std::min<int>(cpus, static_cast<int>(tasks.size())); ++k) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads: the rest on this one.
    }
    work();
    for (std::thread& t : threads) t.join();
    if (std::find(ok.begin(), ok.end(), 2) != ok.end()) return PieceCheck::Whole;
    job.refusal = kCheckFailed;
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return PieceCheck::Failed;
    job.refusal = nullptr;
    return PieceCheck::Passed;
}

// What the normal save writes besides the pixels, in the header fields of the output.
void setHeader(jpeg_compress_struct& o, const jpeg_decompress_struct& d, const TIOParams& p, const TIEJpegSource& source) {
    // The resolution is the shown picture's; the file holds the stored rows (sides exchanged
    // by orientations 5..8).
    const bool turned = IEOrientationSwapsSides(source.Orientation);
    const int dpiX = turned ? p.DpiY : p.DpiX, dpiY = turned ? p.DpiX : p.DpiY;
    o.density_unit = 1;
    o.X_density = static_cast<UINT16>(std::clamp(dpiX > 0 ? dpiX : 300, 1, 65535));
    o.Y_density = static_cast<UINT16>(std::clamp(dpiY > 0 ? dpiY : 300, 1, 65535));
    // Inks stored without the Adobe marker are not inverted; the marker would say they are.
    if (d.jpeg_color_space == JCS_CMYK && !d.saw_Adobe_marker) o.write_Adobe_marker = FALSE;
}

// ... and the markers, written right after jpeg_write_coefficients.
void writeMarkers(Job& job, jpeg_compress_struct& o, const TIOParams& p) {
    if (!p.IccProfile.empty())
        jpeg_write_icc_profile(&o, p.IccProfile.data(), static_cast<unsigned>(p.IccProfile.size()));
    for (const TIEJpegMarker& m : job.markers)
        jpeg_write_marker(&o, m.Marker, m.Data.data(), static_cast<unsigned>(m.Data.size()));
}

// Opens the loaded file's stream in job.src and reads its header: false unless it is one this
// save handles, at the size it was loaded at. Runs under the caller's setjmp.
bool openSource(Job& job, const TIEJpegSource& source) {
    jpeg_decompress_struct& d = job.src;
    setErrors(job, reinterpret_cast<j_common_ptr>(&d));
    jpeg_create_decompress(&d);
    job.srcLive = true;
    jpeg_mem_src(&d, source.Data.data(), static_cast<unsigned long>(source.Data.size()));
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) return false;
    return supported(d) && static_cast<int>(d.image_width) == source.Width &&
           static_cast<int>(d.image_height) == source.Height;
}

// The new file's encoder in job.out, writing into ctx.Out with the stored file's quantisation,
// sampling and restart interval. Runs under the caller's setjmp.
jpeg_compress_struct& openOutput(Job& job, const TIEWriteContext& ctx) {
    jpeg_compress_struct& o = job.out;
    setErrors(job, reinterpret_cast<j_common_ptr>(&o));
    jpeg_create_compress(&o);
    job.outLive = true;
    UseVector(&o, job.outDest, ctx.Out);
    jpeg_copy_critical_parameters(&job.src, &o);
    o.restart_interval = job.src.restart_interval;
    return o;
}

// The whole save; false on any libjpeg error (the Job then frees what was created).
// `plain`: the encoder's own progression and Huffman tables instead of the stored file's
// (a script or tables that libjpeg's encoder refuses).
bool run(Job& job, const TIEWriteContext& ctx, const TIEJpegSource& source, bool plain) {
    const TIEBitmap& pic = *ctx.Bitmap;
    const TIOParams& p = *ctx.Params;
    if (setjmp(job.err.jump)) return false;

    jpeg_decompress_struct& d = job.src;
    if (!openSource(job, source)) return false;
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
    if (!coefs || job.err.warnings > 0) return false;  // a damaged stream is saved the normal way
    if (!codableCoefficients(d, coefs)) {
        job.refusal = kCoefficientsOutOfRange;
        return false;
    }

    const int mcuW = d.max_h_samp_factor * DCTSIZE, mcuH = d.max_v_samp_factor * DCTSIZE;
    touchedParts(*ctx.Changes, source.Orientation, source.Width, source.Height, mcuW, mcuH, job.parts);
    if (!partsDecoded(p, job.parts, mcuW, mcuH, source.Width, source.Height)) return false;
    job.coefs = coefs;
    for (const TRect& part : job.parts) encodePart(job, pic, source.Orientation, part, job.intoArrays);

    jpeg_compress_struct& o = openOutput(job, ctx);
    o.arith_code = d.arith_code;
    // The stored file's scans: a progressive file stays progressive, with its own progression.
    const bool script = !plain && readScanScript(source.Data.data(), source.Data.size(), d, job.scans);
    if (script && (d.progressive_mode || job.scans.size() > 1)) {
        o.scan_info = job.scans.data();
        o.num_scans = static_cast<int>(job.scans.size());
    } else if (d.progressive_mode) {
        jpeg_simple_progression(&o);
    }
    // Files coded with the standard tables keep them (same size, one pass); others get tables
    // made for their data, as they evidently had.
    o.optimize_coding = !d.arith_code && (plain || !usesStandardTables(d, o)) ? TRUE : FALSE;
    setHeader(o, d, p, source);
    jpeg_write_coefficients(&o, coefs);
    writeMarkers(job, o, p);
    jpeg_finish_compress(&o);
    // Every block as put into the arrays, the untouched ones and the touched ones alike.
    const bool same = readsBack(job, *ctx.Out, [&](int ci, int by, const JBLOCK* row, int count) {
        JBLOCKARRAY want = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), coefs[ci],
                                                        static_cast<JDIMENSION>(by), 1, FALSE);
        return std::memcmp(want[0], row, sizeof(JBLOCK) * static_cast<size_t>(count)) == 0;
    });
    if (!same) return false;
    jpeg_finish_decompress(&d);
    return true;
}

// The MCUs' blocks computed again, per touched part: component by component, the part's block
// rows from its first block column.
struct PartBlocks {
    TRect cells;
    int bx0[4] = {}, by0[4] = {}, bw[4] = {};
    std::vector<JCOEF> blocks[4];  // DCTSIZE2 coefficients a block
};

// Finds the frame header and the end of the scan header in a JPEG stream: the start of the
// SOFn marker and the offset after the SOS segment. False when they are not found.
bool findFrameAndScan(const std::vector<uint8_t>& j, size_t& sof, size_t& scanData) {
    sof = 0;
    size_t pos = 2;
    while (pos + 4 <= j.size()) {
        if (j[pos] != 0xFF) return false;
        const int m = j[pos + 1];
        const size_t len = (static_cast<size_t>(j[pos + 2]) << 8) | j[pos + 3];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) sof = pos;
        if (m == 0xDA) {
            scanData = pos + 2 + len;
            return sof != 0 && scanData <= j.size();
        }
        pos += 2 + len;
    }
    return false;
}

// The save that copies the entropy-coded bits of untouched MCUs from the file (a sequential
// file coded with the standard tables, which the other way writes again as they are): the same
// header and markers as that way, written by libjpeg for a picture of one MCU and given the
// picture's size, then the scan. False when it does not apply or on any error.
// What the bit copy keeps besides the Job, also made before the setjmp.
struct CopyState {
    std::vector<PartBlocks> parts;
    std::vector<int32_t> partOf;
    std::vector<uint8_t> touched;
    std::vector<const JHUFF_TBL*> dcTables, acTables;
    BlockRowSink sink;
    TIEJpegBlockFn block;
    size_t current = 0;  // the part being encoded
    std::vector<TIEJpegRowMark> marks;
};

bool runCopyingBits(Job& job, CopyState& st, const TIEWriteContext& ctx, const TIEJpegSource& source,
                    const TIEJpegScanIndex& index) {
    const TIEBitmap& pic = *ctx.Bitmap;
    const TIOParams& p = *ctx.Params;
    if (setjmp(job.err.jump)) return false;

    jpeg_decompress_struct& d = job.src;
    if (!openSource(job, source) || d.num_components != static_cast<int>(index.comps.size())) return false;
    const int mcuW = d.max_h_samp_factor * DCTSIZE, mcuH = d.max_v_samp_factor * DCTSIZE;
    const int cols = (source.Width + mcuW - 1) / mcuW, rows = (source.Height + mcuH - 1) / mcuH;
    if (cols != index.mcusX || rows != index.mcusY) return false;

    jpeg_compress_struct& o = openOutput(job, ctx);
    if (!usesStandardTables(d, o)) return false;
    o.optimize_coding = FALSE;
    setHeader(o, d, p, source);

    // The touched MCUs' blocks.
    touchedParts(*ctx.Changes, source.Orientation, source.Width, source.Height, mcuW, mcuH, job.parts);
    if (!partsDecoded(p, job.parts, mcuW, mcuH, source.Width, source.Height)) return false;
    st.parts.resize(job.parts.size());
    st.partOf.assign(static_cast<size_t>(cols) * rows, -1);
    st.touched.assign(st.partOf.size(), 0);
    for (size_t k = 0; k < job.parts.size(); ++k) {
        PartBlocks& pb = st.parts[k];
        pb.cells = job.parts[k];
        for (int ci = 0; ci < d.num_components; ++ci) {
            const int hs = d.comp_info[ci].h_samp_factor, vs = d.comp_info[ci].v_samp_factor;
            pb.bx0[ci] = pb.cells.Left * hs;
            pb.by0[ci] = pb.cells.Top * vs;
            pb.bw[ci] = (pb.cells.Right - pb.cells.Left) * hs;
            pb.blocks[ci].assign(static_cast<size_t>(pb.bw[ci]) * (pb.cells.Bottom - pb.cells.Top) * vs * DCTSIZE2, 0);
        }
        st.current = k;
        encodePart(job, pic, source.Orientation, pb.cells, st.sink);
        for (int cy = pb.cells.Top; cy < pb.cells.Bottom; ++cy)
            for (int cx = pb.cells.Left; cx < pb.cells.Right; ++cx) {
                st.partOf[static_cast<size_t>(cy) * cols + cx] = static_cast<int32_t>(k);
                st.touched[static_cast<size_t>(cy) * cols + cx] = 1;
            }
    }

    // Header and markers: a picture of one MCU, all of its blocks zero.
    o.image_width = static_cast<JDIMENSION>(mcuW);
    o.image_height = static_cast<JDIMENSION>(mcuH);
    jvirt_barray_ptr one[MAX_COMPONENTS];
    for (int ci = 0; ci < d.num_components; ++ci) {
        const JDIMENSION hs = static_cast<JDIMENSION>(d.comp_info[ci].h_samp_factor);
        const JDIMENSION vs = static_cast<JDIMENSION>(d.comp_info[ci].v_samp_factor);
        one[ci] = (*o.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&o), JPOOL_IMAGE, TRUE, hs, vs, vs);
    }
    jpeg_write_coefficients(&o, one);
    writeMarkers(job, o, p);
    jpeg_finish_compress(&o);
    std::vector<uint8_t>& out = *ctx.Out;
    size_t sof = 0, scanData = 0;
    if (!findFrameAndScan(out, sof, scanData) || sof + 9 > out.size()) return false;
    out[sof + 5] = static_cast<uint8_t>(source.Height >> 8);
    out[sof + 6] = static_cast<uint8_t>(source.Height);
    out[sof + 7] = static_cast<uint8_t>(source.Width >> 8);
    out[sof + 8] = static_cast<uint8_t>(source.Width);
    out.resize(scanData);

    for (int ci = 0; ci < d.num_components; ++ci) {
        st.dcTables.push_back(o.dc_huff_tbl_ptrs[o.comp_info[ci].dc_tbl_no]);
        st.acTables.push_back(o.ac_huff_tbl_ptrs[o.comp_info[ci].ac_tbl_no]);
    }
    std::vector<TIEJpegRowMark>& marks = st.marks;
    if (!IEWriteJpegScanKeepingBits(index, st.touched, st.block, st.dcTables, st.acTables, out, &marks)) return false;
    const PieceCheck check = decodesCleanlyInPieces(job, out, index, sof, scanData, marks, st.dcTables, st.acTables);
    return check == PieceCheck::Whole ? decodesCleanly(job, out) : check == PieceCheck::Passed;
}

// Whether the source's stream reads without damage: known at load, unless it was decoded in
// part, whose rows after the part are being read meanwhile.
bool clean(const TIEJpegSource& source) { return !source.Verified.valid() || source.Verified.get(); }

// The index of the source's scan: the one started at load, or made now.
std::shared_ptr<const TIEJpegScanIndex> indexOf(const TIEJpegSource& source) {
    std::shared_future<std::shared_ptr<const TIEJpegScanIndex>> f;
    {
        std::lock_guard<std::mutex> lock(source.IndexLock);
        if (!source.Index.valid()) {
            const TIEJpegSource* s = &source;
            source.Index = std::async(std::launch::deferred, [s] { return IEBuildJpegScanIndex(s->Data.data(), s->Data.size()); }).share();
        }
        f = source.Index;
    }
    return f.get();
}

}  // namespace

void IEStartJpegScanIndex(const TIEJpegSource& source) {
    std::lock_guard<std::mutex> lock(source.IndexLock);
    if (source.Index.valid()) return;
    const TIEJpegSource* s = &source;
    // The future is the source's last member: destroying the source waits for the walk before
    // the bytes go.
    source.Index = std::async(std::launch::async, [s] { return IEBuildJpegScanIndex(s->Data.data(), s->Data.size()); }).share();
}

void IEStoredToShown(int sx, int sy, int orientation, int storedW, int storedH, int& x, int& y) {
    switch (orientation) {
        case 2: x = storedW - 1 - sx, y = sy; break;
        case 3: x = storedW - 1 - sx, y = storedH - 1 - sy; break;
        case 4: x = sx, y = storedH - 1 - sy; break;
        case 5: x = sy, y = sx; break;
        case 6: x = storedH - 1 - sy, y = sx; break;
        case 7: x = storedH - 1 - sy, y = storedW - 1 - sx; break;
        case 8: x = sy, y = storedW - 1 - sx; break;
        default: x = sx, y = sy; break;
    }
}

TRect IEShownRectToStored(const TRect& r, int orientation, int storedW, int storedH) {
    // Edges rather than pixels: a shown column edge e (0..shown width) of a mirrored axis is the
    // stored edge (size - e).
    switch (orientation) {
        case 2: return TRect{storedW - r.Right, r.Top, storedW - r.Left, r.Bottom};
        case 3: return TRect{storedW - r.Right, storedH - r.Bottom, storedW - r.Left, storedH - r.Top};
        case 4: return TRect{r.Left, storedH - r.Bottom, r.Right, storedH - r.Top};
        case 5: return TRect{r.Top, r.Left, r.Bottom, r.Right};
        case 6: return TRect{r.Top, storedH - r.Right, r.Bottom, storedH - r.Left};
        case 7: return TRect{storedW - r.Bottom, storedH - r.Right, storedW - r.Top, storedH - r.Left};
        case 8: return TRect{storedW - r.Bottom, r.Left, storedW - r.Top, r.Right};
        default: return r;
    }
}

const char* IEJpegSourceRefusal(const uint8_t* d, size_t n) {
    bool dcTable[NUM_HUFF_TBLS] = {}, acTable[NUM_HUFF_TBLS] = {};
    bool arith = false;
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF) {  // entropy-coded data: on to the next 0xFF
            const void* ff = std::memchr(d + pos, 0xFF, n - pos);
            pos = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - d) : n;
            continue;
        }
        const int m = d[pos + 1];
        if (m == 0xFF) {
            ++pos;
            continue;
        }
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (m == 0xD9) break;
        const size_t len = (static_cast<size_t>(d[pos + 2]) << 8) | d[pos + 3];
        if (len < 2 || pos + 2 + len > n) break;
        const uint8_t* seg = d + pos + 4;
        const size_t segLen = len - 2;
        if (m == 0xDB) {
            for (size_t i = 0; i < segLen;) {
                const bool wide = (seg[i++] >> 4) != 0;
                if (i + (wide ? 128 : 64) > segLen) break;
                for (int k = 0; k < DCTSIZE2; ++k, i += wide ? 2 : 1) {
                    const int v = wide ? (seg[i] << 8) | seg[i + 1] : seg[i];
                    if (v < 1 || v > 255) return kQuantOutOfRange;
                }
            }
        } else if (m == 0xC4) {
            for (size_t i = 0; i + 17 <= segLen;) {
                const int tc = seg[i] >> 4, th = seg[i] & 15;
                size_t count = 0;
                for (int l = 1; l <= 16; ++l) count += seg[i + static_cast<size_t>(l)];
                if (th < NUM_HUFF_TBLS) (tc ? acTable : dcTable)[th] = true;
                i += 17 + count;
            }
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            arith = m >= 0xC9;
        } else if (m == 0xDA && segLen >= 1) {
            const size_t ns = seg[0];
            if (segLen < 4 + 2 * ns) break;
            const int ss = seg[1 + 2 * ns], se = seg[2 + 2 * ns], ah = seg[3 + 2 * ns] >> 4;
            for (size_t i = 0; i < ns; ++i) {
                const int dc = seg[2 + 2 * i] >> 4, ac = seg[2 + 2 * i] & 15;
                if (dc >= NUM_HUFF_TBLS || ac >= NUM_HUFF_TBLS) return kBadTableChoice;
                // The Huffman tables the scan codes with (arithmetic coding has default ones).
                if (!arith && ((ss == 0 && ah == 0 && !dcTable[dc]) || (se > 0 && !acTable[ac]))) return kBadTableChoice;
            }
        }
        pos += 2 + len;
    }
    return nullptr;
}

const char* IEKeepJpegBlocksUnavailable(const TIOParams& p, const TIEBitmap* picture) {
    if (!p.JpegSource) return QT_TRANSLATE_NOOP("JpegKeepBlocks", "只有从 JPEG 文件打开的图片才能保持未修改的区域原样。");
    const TIEJpegSource& s = *p.JpegSource;
    std::call_once(s.Looked, [&s] {
        const char* none = nullptr;
        if (const char* why = IEJpegSourceRefusal(s.Data.data(), s.Data.size())) s.Refusal.compare_exchange_strong(none, why);
    });
    if (const char* why = s.Refusal.load()) return why;
    const bool turned = IEOrientationSwapsSides(s.Orientation);
    const int w = turned ? s.Height : s.Width, h = turned ? s.Width : s.Height;
    if (!picture || !picture->IsAllocated() || picture->Width() != w || picture->Height() != h)
        return QT_TRANSLATE_NOOP("JpegKeepBlocks", "图片的尺寸与打开的 JPEG 文件不同。");
    if (picture->PixelFormat() != ie24RGB) return QT_TRANSLATE_NOOP("JpegKeepBlocks", "图片已不是打开时的彩色格式。");
    return nullptr;
}

bool IESaveJpegKeepingBlocks(TIEWriteContext& ctx, TIEKeepJpegWay way) {
    if (!ctx.Params || !ctx.Params->KeepJpegBlocks || !ctx.Bitmap || !ctx.Out || ctx.RowsReady) return false;
    if (IEKeepJpegBlocksUnavailable(*ctx.Params, ctx.Bitmap)) return false;
    // Keep the source alive even if the record is replaced meanwhile.
    const std::shared_ptr<const TIEJpegSource> source = ctx.Params->JpegSource;
    TIEChangedArea all;
    all.AddAll();
    TIEWriteContext c = ctx;
    if (!c.Changes) c.Changes = &all;  // nothing known about the edits: every MCU again
    // A reason found is the file's from now on: the options dialog and tessaro-cli give it.
    const char* refusal = nullptr;
    auto refused = [&](const char* why) {
        if (!why) return false;
        const char* none = nullptr;
        source->Refusal.compare_exchange_strong(none, why);
        return true;
    };
    if (way != TIEKeepJpegWay::Transcode) {
        // The bits of untouched MCUs copied as they are, where the file allows it.
        if (const auto index = indexOf(*source)) {
            Job job;
            job.markers = IEJpegMarkersToWrite(*ctx.Params, true);
            CopyState st;
            st.sink = [&st, &job](int ci, int by, int bx0, const JBLOCK* from, int count) {
                PartBlocks& pb = st.parts[st.current];
                const long at = static_cast<long>(by - pb.by0[ci]) * pb.bw[ci] + (bx0 - pb.bx0[ci]);
                if (at < 0 || static_cast<size_t>(at + count) * DCTSIZE2 > pb.blocks[ci].size())
                    ErrorExit(reinterpret_cast<j_common_ptr>(&job.src));
                std::memcpy(pb.blocks[ci].data() + at * DCTSIZE2, from, sizeof(JBLOCK) * static_cast<size_t>(count));
            };
            st.block = [&st](int mcu, int ci, int bx, int by) -> const JCOEF* {
                const int32_t k = st.partOf[static_cast<size_t>(mcu)];
                if (k < 0) return nullptr;
                const PartBlocks& pb = st.parts[static_cast<size_t>(k)];
                const long at = static_cast<long>(by - pb.by0[ci]) * pb.bw[ci] + (bx - pb.bx0[ci]);
                return at >= 0 && static_cast<size_t>(at + 1) * DCTSIZE2 <= pb.blocks[ci].size()
                           ? pb.blocks[ci].data() + at * DCTSIZE2
                           : nullptr;
            };
            if (runCopyingBits(job, st, c, *source, *index)) return clean(*source);
            // The tables forbid any way; a copy that does not read back may still be written
            // the other way.
            if (job.refusal && job.refusal != kCheckFailed && refused(job.refusal)) return false;
        }
        if (way == TIEKeepJpegWay::CopyBits) return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        Job job;
        job.markers = IEJpegMarkersToWrite(*ctx.Params, true);
        // The second attempt: a coefficient the standard tables cannot code (only possible at
        // very fine quantisation) needs tables of its own; a stored scan script the encoder
        // does not take gives way to its standard progression.
        if (run(job, c, *source, attempt == 1)) return clean(*source);
        if (job.refusal) refusal = job.refusal;
        if (job.refusal && job.refusal != kCheckFailed) break;  // the file's own: no attempt helps
    }
    refused(refusal);
    return false;
}
