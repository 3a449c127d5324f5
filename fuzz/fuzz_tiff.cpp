// Fuzz target of the TIFF reader.
#include "fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzOneReader(ioTIFF, data, size); }
