// Detection of a file's format by its content.
#pragma once

#include <cstddef>
#include <cstdint>

// Walks the content tests in the Part's order over the start of a stream (`size` may be less
// than the whole file; 0..size bytes are available). Returns the file type or 0.
int IEDetectFormat(const uint8_t* data, size_t size);

// Individual tests, exposed for the codecs and tests.
bool IEIsTIFFHeader(const uint8_t* data, size_t size);   // byte-order mark + magic 42
bool IEIsJPEGSignature(const uint8_t* data, size_t size); // FF D8 FF at offset 0
bool IEIsPNGSignature(const uint8_t* data, size_t size);
