// Fuzz target of the JPEG save that keeps the loaded file's untouched blocks: the input is read
// with the JPEG reader and, when the reader kept it as a source, written back with a changed
// area taken from the input's last bytes.
#include <vector>

#include "core/changed_area.h"
#include "core/ie_bitmap.h"
#include "core/temp_file.h"
#include "io/codecs/codec.h"
#include "io/file_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        IEMaxImagePixels() = int64_t(1) << 20;
        IEGlobalSettings().MinFileSizeLimit = int64_t(1) << 40;
        return true;
    }();
    (void)init;
    const TIEFileFormatInfo* f = IEFileFormatGetInfo(ioJPEG);
    if (!f || !f->ReadFunction || size < 4) return 0;
    TIOParams params;
    TIEReadContext ctx;
    ctx.Data = data;
    ctx.Size = size;
    ctx.Params = &params;
    TIEBitmap bmp;
    bmp.SetLocation(ieMemory);
    if (!f->ReadFunction(ctx, bmp) || !bmp.IsAllocated() || !params.JpegSource) return 0;
    if (int64_t(bmp.Width()) * bmp.Height() > (1 << 18)) return 0;
    params.KeepJpegBlocks = true;
    TIEChangedArea changes;
    const uint8_t* t = data + size - 4;
    if (t[0] & 1) {
        changes.AddAll();
    } else {
        const int x = t[1] % bmp.Width(), y = t[2] % bmp.Height();
        changes.Add(TRect{x, y, x + 1 + t[3] % 40, y + 1 + t[0] % 40}, bmp.Width(), bmp.Height());
    }
    std::vector<uint8_t> out;
    TIEWriteContext w;
    w.Bitmap = &bmp;
    w.Params = &params;
    w.Out = &out;
    w.Changes = &changes;
    f->WriteFunction(w);
    return 0;
}
