// Registration functions of the five main codecs (called by RegisterMainCodecs).
#pragma once

void RegisterTIFFCodec();
void RegisterGIFCodec();
void RegisterJPEGCodec();
void RegisterBMPCodec();
void RegisterPNGCodec();

class TIEBitmap;
// Faults a freshly allocated large picture in with one call instead of one page at a time as the
// decoder writes it (a good part of the cost of decoding into new memory).
void IEPrefaultPicture(TIEBitmap& bmp);

#include <cstddef>
// Filtered bytes per band of a PNG written in parallel bands; 0 (the default) chooses by the
// picture's size. Tests set it small to cut a small picture into many bands.
size_t& IEPngBandBytes();
