// The contract of one format plugin: a content test, a reader and a writer. Each
// io/codecs/*.cpp implements these for one format family; io/file_formats.cpp lists them in
// the registry's order. Readers work on the whole file held in memory (raw formats may read rows
// from the open file instead); writers produce the file's bytes, in memory for the I/O object to
// write, or (through TIEWriteSink) straight into the file being saved.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/changed_area.h"
#include "core/ie_bitmap.h"
#include "core/ie_object.h"
#include "io/io_params.h"

struct TIEReadContext {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    std::string FileName;           // for libraries that insist on a path (may be empty)
    TIOParams* Params = nullptr;    // ImageIndex in; sizes, dpi, metadata out
    TIEProgressEvent OnProgress;    // may be empty
    TObject* Sender = nullptr;
    // Optional, for a writer running at the same time: a reader that can publishes here how many
    // rows from the top are complete, from 0 right after it allocated the picture on (see
    // IEPublishRows). Readers that do not are still correct: the writer then waits to the end.
    std::atomic<int>* RowsDone = nullptr;
    // Above 0: the reader may deliver the picture reduced, its longer side at least this many
    // pixels (see TIEIO::ReducedSide); it then sets Params->OriginalWidth/OriginalHeight.
    int ReducedSide = 0;
    // Only the facts are wanted (TIEIO::ParamsFromFile): a reader that can tell them without
    // decoding fills Params (Width and Height included), sets HeaderFormat to the pixel format it
    // would deliver and returns true without allocating. Others decode as always.
    bool HeaderOnly = false;
    TIEPixelFormat HeaderFormat = ieNoFormat;
    // Data is the file mapped into memory (not a copy): see IEReleaseInput.
    bool Mapped = false;
    size_t Released = 0;  // bytes from the start already given back
    // A JPEG reader keeps a copy of the file for a save that keeps its untouched blocks
    // (TIOParams::JpegSource); false when no such save can follow (see TIEIO::KeepJpegSource).
    bool KeepJpegSource = true;
    // The open file Data maps (-1: none), for readers that read parts of it straight into the
    // picture instead of through the mapping. Its offsets are those of Data.
    int Fd = -1;
};

// The reader is done with the file's bytes before `offset`. Of a mapped file those pages leave
// the process's memory (the page cache keeps them), so that a large file and the picture made
// from it are not both held whole. The bytes stay readable. Cheap to call often.
void IEReleaseInput(TIEReadContext& ctx, size_t offset);
// The same for the bytes [from, to) alone, whole pages around them included, for readers that
// work on several parts of the file at once or look through it before they decode. Does not
// move Released.
void IEReleaseInputRange(const TIEReadContext& ctx, size_t from, size_t to);

struct TIEWriteContext {
    TIEBitmap* Bitmap = nullptr;    // the picture, ie24RGB or ie1g (other formats: convert)
    TIOParams* Params = nullptr;
    std::vector<uint8_t>* Out = nullptr;
    TIEProgressEvent OnProgress;
    TObject* Sender = nullptr;
    // Optional: the picture is still being read; a writer that supports it waits with
    // IEWaitForRow before it reads a row (the others are only given a complete picture).
    const std::atomic<int>* RowsReady = nullptr;
    // Optional: the (temporary) file being saved, open for writing, empty. A writer may write its
    // bytes there from offset 0 instead of into Out (TIEWriteSink does) and then sets Streamed.
    int Fd = -1;
    bool Streamed = false;
    int StreamError = 0;  // errno of a failed write into Fd
    // Optional: what edits changed in Bitmap since it was loaded (nullptr: unknown, so all of it).
    const TIEChangedArea* Changes = nullptr;
};

// Raises the progress event when row `y` (0-based, of `h`) completes another percent.
inline void IEReportRow(const TIEWriteContext& ctx, int64_t y, int64_t h) {
    if (!ctx.OnProgress || h <= 0) return;
    const int per = static_cast<int>((y + 1) * 100 / h);
    if (per != static_cast<int>(y * 100 / h)) ctx.OnProgress(ctx.Sender, per);
}

// Row counter states besides a row count.
constexpr int IERowsPending = -2;  // the reader has not allocated the picture yet
constexpr int IERowsFailed = -1;   // the read failed: a waiting writer gives up

inline void IEPublishRows(std::atomic<int>* done, int rows) {
    if (!done) return;
    done->store(rows, std::memory_order_release);
    done->notify_all();
}

// True once `row` is complete (at once without a counter); false when the read failed.
inline bool IEWaitForRow(const std::atomic<int>* ready, int row) {
    if (!ready) return true;
    for (;;) {
        const int v = ready->load(std::memory_order_acquire);
        if (v == IERowsFailed) return false;
        if (v > row) return true;
        ready->wait(v, std::memory_order_acquire);
    }
}

// A reader delivers ie24RGB, or ie1g for 1-bit black-and-white pictures; an alpha channel in the
// file becomes the bitmap's alpha channel. False on any failure (the bitmap may be left in any
// state). Readers must never crash, hang or allocate without bound on broken input.
using TIEReadProc = bool (*)(TIEReadContext& ctx, TIEBitmap& bitmap);
using TIEWriteProc = bool (*)(TIEWriteContext& ctx);
// Content test on the start of a stream (`size` may be less than the whole file).
using TIETestProc = bool (*)(const uint8_t* data, size_t size);

// --- size guard, shared by every reader ---
// Largest picture a reader may allocate, in pixels (default 2^30). Fuzzers and tests may lower
// it; 0 or less restores the default.
int64_t& IEMaxImagePixels();
// True when a picture of width x height may be allocated: both sides at least 1, the pixel count
// at most IEMaxImagePixels(), and, when `dataSize` is given (non-zero), the pixel count at most
// `dataSize * maxPixelsPerByte` unless it is small (up to 4M pixels are always plausible). A
// reader calls it with the file's declared size before allocating and fails when it is false.
bool IEImageSizeOK(int64_t width, int64_t height, size_t dataSize = 0, double maxPixelsPerByte = 0);
