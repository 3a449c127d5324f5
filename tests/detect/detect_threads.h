// The number of workers the finders of this process may use (DetectThreads), for the life of the
// object: `workers` (0: as many as the processors) through TESSARO_DETECT_THREADS, as the helper
// programs get it.
#pragma once

#include <cstdlib>
#include <string>

class TDetectThreads {
public:
    explicit TDetectThreads(int workers) {
        if (workers > 0) ::setenv("TESSARO_DETECT_THREADS", std::to_string(workers).c_str(), 1);
        else ::unsetenv("TESSARO_DETECT_THREADS");
    }
    ~TDetectThreads() { ::unsetenv("TESSARO_DETECT_THREADS"); }
    TDetectThreads(const TDetectThreads&) = delete;
    TDetectThreads& operator=(const TDetectThreads&) = delete;
};
