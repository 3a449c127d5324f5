// Fuzz target of the JPEG 2000 (JP2 file) reader (and its writer on what it reads).
#include "fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzOneReader(ioJP2, data, size); }
