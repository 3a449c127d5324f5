// Fuzz target of the CUR reader (and its writer on what it reads).
#include "fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzOneReader(ioCUR, data, size); }
