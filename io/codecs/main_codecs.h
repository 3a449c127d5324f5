// Registration functions of the five main codecs (called by RegisterMainCodecs).
#pragma once

void RegisterTIFFCodec();
void RegisterGIFCodec();
void RegisterJPEGCodec();
void RegisterBMPCodec();
void RegisterPNGCodec();
