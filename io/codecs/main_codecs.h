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
