// Self-deleting temporary files: created exclusively, unlinked at once, so the space is
// returned when the descriptor closes, even after a crash.
#pragma once

#include <cstdint>
#include <string>

// Global image-core settings: temporary folder, the MinFileSize limit (-1 = derive from the
// machine's memory) and whether a failed memory allocation may fall back to a temporary file.
struct TIEGlobalSettings {
    std::string TempFolder;          // empty: $TMPDIR, else /tmp
    int64_t MinFileSizeLimit = -1;   // -1: physical memory / 1.1
    bool FallbackToFile = true;
    // Picture-sized buffers in memory (4 MiB and more) ask for transparent huge pages. Off: the
    // typical run gains, but the slowest ones wait for the kernel to make free huge pages (the
    // figures are at TIEBitmap's allocation).
    bool HugePages = false;
};
TIEGlobalSettings& IEGlobalSettings();

// The folder temporary files go to, ending with '/'.
std::string IETempFolder();

// Default MinFileSize: the global limit when 0 or more, else physical memory / 1.1, else 32 MiB.
int64_t IEDefaultMinFileSize();

// Creates folder + prefix + "-" + 8 upper-case hex digits + ".tmp" with O_CREAT|O_EXCL, unlinks it
// and returns the open descriptor (read/write), or -1 when it cannot be created. `nameOut`, when
// given, receives the name the file had.
int IECreateTempFile(const std::string& prefix, std::string* nameOut = nullptr);
