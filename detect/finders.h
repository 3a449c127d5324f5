// The finders this build was configured with; each returns nullptr when its data files are
// missing at run time. Defined in one file per library.
#pragma once

#include <cstdint>
#include <memory>

#include "detect/finding.h"

std::unique_ptr<TFinder> MakeFaceFinder();  // faces.cpp, OpenCV's cascades
std::unique_ptr<TFinder> MakeTextFinder();  // text.cpp, Tesseract: text and numbers
std::unique_ptr<TFinder> MakeCodeFinder();  // codes.cpp, zxing-cpp

// Threads a finder may keep busy at once: WorkerThreads(perWorkerBytes, budgetBytes) (one per
// processor this process may run on, fewer when each holds a large engine), or fewer when
// TESSARO_DETECT_THREADS asks for fewer (tests compare one worker with many; the search gives a
// helper its share of the processors that way).
int DetectThreads(int64_t perWorkerBytes = 0, int64_t budgetBytes = INT64_MAX);
