#include "core/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

TIEGlobalSettings& IEGlobalSettings() {
    static TIEGlobalSettings settings;
    return settings;
}

std::string IETempFolder() {
    std::string dir = IEGlobalSettings().TempFolder;
    if (dir.empty()) {
        const char* env = std::getenv("TMPDIR");
        dir = (env && *env) ? env : "/tmp";
    }
    if (dir.back() != '/') dir += '/';
    return dir;
}

int64_t IEDefaultMinFileSize() {
    if (IEGlobalSettings().MinFileSizeLimit >= 0) return IEGlobalSettings().MinFileSizeLimit;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 33554432;
    long double total = static_cast<long double>(pages) * static_cast<long double>(pageSize);
    return static_cast<int64_t>(total / 1.1L);
}

int IECreateTempFile(const std::string& prefix, std::string* nameOut) {
    static std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> dist(0, 2147483646u);
    const std::string dir = IETempFolder();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", dist(rng));
        std::string name = dir + prefix + "-" + hex + ".tmp";
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(name.c_str());
            if (nameOut) *nameOut = name;
            return fd;
        }
        if (errno != EEXIST) return -1;  // folder missing or not writable
    }
    return -1;
}
