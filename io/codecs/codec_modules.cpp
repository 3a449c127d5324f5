// The codecs whose libraries are costly to load (GDCM builds its dictionaries, libheif brings
// its decoders, LibRaw its tables, cairo for the metafiles and PostScript, PDF and SVG brings
// fontconfig, freetype and X11's libraries) live in modules of their own under lib/tessaro/ beside the
// program's bin/ folder (in the build tree: build/<preset>/lib/tessaro/ beside app/, cli/,
// tests/), loaded the first time a file of theirs is tested, read or written. The content tests
// that need no library stay here.
//
// Only that folder, found from the running executable, is trusted: no path is compiled in. A
// program that runs from elsewhere in the build tree names the build's folder itself (linked
// with io/codecs/build_tree_modules.cpp, which tests, benchmarks and fuzzers are).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <mutex>
#include <string>

#include "io/codecs/more_codecs.h"

namespace {

std::mutex& moduleLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& extraFolders() {
    static std::vector<std::string> folders;
    return folders;
}

// The module's function `symbol`, null when the module or the function is missing.
void* moduleFunction(const char* module, const char* symbol) {
    std::lock_guard<std::mutex> guard(moduleLock());
    const std::string file = std::string("libtessaro_codec_") + module + ".so";
    std::vector<std::string> places;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        places.push_back((std::filesystem::path(self).parent_path().parent_path() / "lib" / "tessaro" / file).string());
    }
    for (const std::string& folder : extraFolders()) places.push_back(folder + "/" + file);
    for (const std::string& p : places) {
        // Loaded once and kept: RTLD_NOLOAD finds it when it is already there.
        void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!h) h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h) return ::dlsym(h, symbol);
    }
    return nullptr;
}

template <class F>
F* lazy(const char* module, const char* symbol) {
    return reinterpret_cast<F*>(moduleFunction(module, symbol));
}

using ReadFn = bool(TIEReadContext&, TIEBitmap&);
using WriteFn = bool(TIEWriteContext&);
using TestFn = bool(const uint8_t*, size_t);

}  // namespace

void IEAddCodecModuleFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(moduleLock());
    extraFolders().push_back(folder);
}

#ifdef TESSARO_HAVE_GDCM
bool TestDICOM(const uint8_t* d, size_t n) {
    if (!d) return false;
    if (n >= 132 && std::memcmp(d + 128, "DICM", 4) == 0) return true;
    // Without preamble: a file meta group (0002,xxxx) with an explicit VR "UL" first.
    return n >= 8 && d[0] == 2 && d[1] == 0 && d[3] == 0 && d[4] == 'U' && d[5] == 'L';
}
bool ReadDICOM(TIEReadContext& ctx, TIEBitmap& bmp) {
    static ReadFn* f = lazy<ReadFn>("dicom", "TessaroModuleReadDICOM");
    return f && f(ctx, bmp);
}
bool WriteDICOM(TIEWriteContext& ctx) {
    static WriteFn* f = lazy<WriteFn>("dicom", "TessaroModuleWriteDICOM");
    return f && f(ctx);
}
#endif

#ifdef TESSARO_HAVE_HEIF
bool TestHEIF(const uint8_t* d, size_t n) {
    if (!d || n < 12 || std::memcmp(d + 4, "ftyp", 4) != 0) return false;
    static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avci", "avcs"};
    for (const char* b : brands)
        if (std::memcmp(d + 8, b, 4) == 0) return true;
    return false;
}
bool ReadHEIF(TIEReadContext& ctx, TIEBitmap& bmp) {
    static ReadFn* f = lazy<ReadFn>("heif", "TessaroModuleReadHEIF");
    return f && f(ctx, bmp);
}
#endif

#ifdef TESSARO_HAVE_WMF
bool ReadWMF(TIEReadContext& ctx, TIEBitmap& bmp) {
    static ReadFn* f = lazy<ReadFn>("vector", "TessaroModuleReadWMF");
    return f && f(ctx, bmp);
}
#endif

#ifdef TESSARO_HAVE_CAIRO
bool ReadEMF(TIEReadContext& ctx, TIEBitmap& bmp) {
    static ReadFn* f = lazy<ReadFn>("vector", "TessaroModuleReadEMF");
    return f && f(ctx, bmp);
}
bool WritePS(TIEWriteContext& ctx) {
    static WriteFn* f = lazy<WriteFn>("vector", "TessaroModuleWritePS");
    return f && f(ctx);
}
bool WritePDF(TIEWriteContext& ctx) {
    static WriteFn* f = lazy<WriteFn>("vector", "TessaroModuleWritePDF");
    return f && f(ctx);
}
bool WriteSVG(TIEWriteContext& ctx) {
    static WriteFn* f = lazy<WriteFn>("vector", "TessaroModuleWriteSVG");
    return f && f(ctx);
}
#endif

#ifdef TESSARO_HAVE_LIBRAW
bool TestRAW(const uint8_t* d, size_t n) {
    // Cheap refusals first: most files that get here are no camera raw file, and looking at one
    // needs LibRaw.
    if (!d || n < 16) return false;
    static TestFn* f = lazy<TestFn>("raw", "TessaroModuleTestRAW");
    return f && f(d, n);
}
bool ReadRAW(TIEReadContext& ctx, TIEBitmap& bmp) {
    static ReadFn* f = lazy<ReadFn>("raw", "TessaroModuleReadRAW");
    return f && f(ctx, bmp);
}
#endif
