// The contract of one format plugin: a content test, a reader and a writer. Each
// io/codecs/*.cpp implements these for one format family; io/file_formats.cpp lists them in
// the registry's order. Readers work on the whole file held in memory; writers produce the
// file's bytes, which the I/O object then writes to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
};

struct TIEWriteContext {
    TIEBitmap* Bitmap = nullptr;    // the picture, ie24RGB or ie1g (other formats: convert)
    TIOParams* Params = nullptr;
    std::vector<uint8_t>* Out = nullptr;
    TIEProgressEvent OnProgress;
    TObject* Sender = nullptr;
};

// A reader delivers ie24RGB, or ie1g for 1-bit black-and-white pictures; an alpha channel in the
// file becomes the bitmap's alpha channel. False on any failure (the bitmap may be left in any
// state). Readers must never crash, hang or allocate without bound on broken input.
using TIEReadProc = bool (*)(TIEReadContext& ctx, TIEBitmap& bitmap);
using TIEWriteProc = bool (*)(TIEWriteContext& ctx);
// Content test on the start of a stream (`size` may be less than the whole file).
using TIETestProc = bool (*)(const uint8_t* data, size_t size);
