// Fuzz target of the BMP reader.
#include "fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzOneReader(ioBMP, data, size); }
