#include "io/codecs/main_codecs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core/ie_bitmap.h"
#include "io/file_types.h"

void RegisterMainCodecs() {
    RegisterTIFFCodec();
    RegisterGIFCodec();
    RegisterJPEGCodec();
    RegisterBMPCodec();
    RegisterPNGCodec();
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void IEReleaseInput(TIEReadContext& ctx, size_t offset) {
    if (!ctx.Mapped || !ctx.Data || offset > ctx.Size) return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t base = reinterpret_cast<uintptr_t>(ctx.Data);
    // Whole pages only, and in steps of a megabyte or more, to keep the calls few.
    const uintptr_t from = (base + ctx.Released + page - 1) & ~(page - 1);
    const uintptr_t to = (base + offset) & ~(page - 1);
    if (to <= from || to - from < (uintptr_t(1) << 20)) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    ctx.Released = to - base;
}

void IEPrefaultPicture(TIEBitmap& bmp) {
    if (!bmp.IsAllocated() || bmp.ActualLocation() != ieMemory || bmp.Height() < 1) return;
    const int64_t bytes = bmp.RowLen() * bmp.Height();
    if (bytes < (int64_t(8) << 20)) return;
    const uintptr_t a = reinterpret_cast<uintptr_t>(bmp.ScanLine(0));
    const uintptr_t b = reinterpret_cast<uintptr_t>(bmp.ScanLine(bmp.Height() - 1));
    const uintptr_t lo = std::min(a, b);
    const uintptr_t hi = std::max(a, b) + static_cast<uintptr_t>(bmp.RowLen());
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (lo + page - 1) & ~(page - 1);
    const uintptr_t end = hi & ~(page - 1);
    // Older kernels do not know the advice: the pages are then faulted in as they are written.
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}
