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

void IEReleaseInputRange(const TIEReadContext& ctx, size_t from, size_t to) {
    to = std::min(to, ctx.Size);
    if (!ctx.Mapped || !ctx.Data || from >= to) return;
    // The pages partly outside the range go too: a mapped file's pages are read back from the
    // page cache when touched again, so a neighbour still reading them only faults once more.
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t base = reinterpret_cast<uintptr_t>(ctx.Data);
    const uintptr_t a = (base + from) & ~(page - 1);
    const uintptr_t b = (base + to + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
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
