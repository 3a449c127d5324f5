// Shared body of the reader fuzz targets: read the input with one format's reader and, when a
// picture comes out, write it again in the same format (the writers see what readers keep,
// such as JPEG markers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ie_bitmap.h"
#include "core/temp_file.h"
#include "io/file_formats.h"

inline int FuzzOneReader(int fileType, const uint8_t* data, size_t size) {
    static bool init = [] {
        IEMaxImagePixels() = int64_t(1) << 21;   // stay well within the fuzzer's memory limit
        IEGlobalSettings().MinFileSizeLimit = int64_t(1) << 40;  // pictures in memory
        return true;
    }();
    (void)init;
    const TIEFileFormatInfo* f = IEFileFormatGetInfo(fileType);
    if (!f || !f->ReadFunction) return 0;
    TIOParams params;
    params.ImageIndex = size > 0 ? data[size - 1] % 4 : 0;
    TIEReadContext ctx;
    ctx.Data = data;
    ctx.Size = size;
    ctx.Params = &params;
    TIEBitmap bmp;
    bmp.SetLocation(ieMemory);
    if (!f->ReadFunction(ctx, bmp) || !bmp.IsAllocated()) return 0;
    if (bmp.PixelFormat() != ie24RGB && bmp.PixelFormat() != ie1g) bmp.ConvertPixelFormat(ie24RGB);
    if (f->WriteFunction && int64_t(bmp.Width()) * bmp.Height() <= (1 << 18)) {
        std::vector<uint8_t> out;
        TIEWriteContext w;
        w.Bitmap = &bmp;
        w.Params = &params;
        w.Out = &out;
        f->WriteFunction(w);
    }
    return 0;
}
