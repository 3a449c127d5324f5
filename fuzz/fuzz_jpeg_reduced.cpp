// Fuzz target of the previews' reduced JPEG decode, against the JPEG reader asked for the same
// side (taken from the input's last byte): whenever both read the input, they give the same
// pixels; neither may crash, hang or read outside the input.
#include <cstdlib>
#include <cstring>

#include "core/ie_bitmap.h"
#include "core/temp_file.h"
#include "io/codecs/codec.h"
#include "io/codecs/jpeg_reduced.h"
#include "io/file_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        IEMaxImagePixels() = int64_t(1) << 21;   // stay well within the fuzzer's memory limit
        IEGlobalSettings().MinFileSizeLimit = int64_t(1) << 40;  // pictures in memory
        return true;
    }();
    (void)init;
    const int side = size > 0 ? data[size - 1] % 80 : 0;
    TIEBitmap reduced;
    reduced.SetLocation(ieMemory);
    TIEJpegReducedInfo info;
    if (!IEReadJpegReduced(data, size, side, reduced, info)) return 0;
    const TIEFileFormatInfo* f = IEFileFormatGetInfo(ioJPEG);
    if (!f || !f->ReadFunction) return 0;
    TIOParams params;
    TIEReadContext ctx;
    ctx.Data = data;
    ctx.Size = size;
    ctx.Params = &params;
    ctx.ReducedSide = side;
    TIEBitmap read;
    read.SetLocation(ieMemory);
    if (!f->ReadFunction(ctx, read) || !read.IsAllocated()) return 0;
    if (read.Width() != reduced.Width() || read.Height() != reduced.Height() || read.PixelFormat() != reduced.PixelFormat())
        std::abort();
    for (int y = 0; y < read.Height(); ++y)
        if (std::memcmp(read.ScanLine(y), reduced.ScanLine(y), static_cast<size_t>(read.Width()) * 3) != 0) std::abort();
    return 0;
}
