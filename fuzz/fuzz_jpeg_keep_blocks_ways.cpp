// Fuzz target of the two ways of keeping a JPEG file's blocks: the input is read with the JPEG
// reader and, when it kept a source, saved once by copying the bits of untouched MCUs and once
// through libjpeg's coefficients, with a changed area taken from the input's last bytes (its
// pixels changed too). Where both ways write a file, the two must hold the same coefficients in
// every real block.
#include <cstdlib>
#include <vector>

#include "core/changed_area.h"
#include "core/ie_bitmap.h"
#include "core/temp_file.h"
#include "fuzz/fuzz_jpeg_coefficients.h"
#include "io/codecs/codec.h"
#include "io/codecs/jpeg_lossless_save.h"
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
    if (int64_t(bmp.Width()) * bmp.Height() > (1 << 18) || bmp.PixelFormat() != ie24RGB) return 0;
    params.KeepJpegBlocks = true;
    TIEChangedArea changes;
    const uint8_t* t = data + size - 4;
    if ((t[0] & 3) == 1) {
        changes.AddAll();
    } else if ((t[0] & 3) != 0) {
        const int x = t[1] % bmp.Width(), y = t[2] % bmp.Height();
        const TRect r{x, y, std::min(bmp.Width(), x + 1 + t[3] % 40), std::min(bmp.Height(), y + 1 + (t[0] >> 2) % 40)};
        changes.Add(r, bmp.Width(), bmp.Height());
        for (int yy = r.Top; yy < r.Bottom; ++yy)
            for (int xx = 3 * r.Left; xx < 3 * r.Right; ++xx) bmp.ScanLine(yy)[xx] = static_cast<uint8_t>(xx * 7 + yy * t[3]);
    }
    std::vector<uint8_t> copied, transcoded;
    TIEWriteContext w;
    w.Bitmap = &bmp;
    w.Params = &params;
    w.Changes = &changes;
    w.Out = &copied;
    const bool a = IESaveJpegKeepingBlocks(w, TIEKeepJpegWay::CopyBits);
    w.Out = &transcoded;
    const bool b = IESaveJpegKeepingBlocks(w, TIEKeepJpegWay::Transcode);
    if (!a || !b) return 0;
    FuzzCoefficients x, y;
    // Each way reads its file back before it says it wrote one.
    if (!FuzzReadCoefficients(copied.data(), copied.size(), x, size_t(1) << 16)) std::abort();
    if (!FuzzReadCoefficients(transcoded.data(), transcoded.size(), y, size_t(1) << 16)) std::abort();
    // The padding blocks of partial MCUs are never shown: the bit copy keeps the file's, the
    // other way writes its own.
    if (!FuzzSameCoefficients(x, y, true)) std::abort();
    return 0;
}
