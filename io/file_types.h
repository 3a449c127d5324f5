// Identifiers of the registered file formats (registration order) and the hook through which
// each codec file makes its reader, writer and content test known to the registry.
#pragma once

#include "io/codecs/codec.h"

enum TIOFileType : int {
    ioUnknown = 0,
    ioTIFF = 1, ioGIF, ioJPEG, ioPCX, ioBMP, ioICO, ioCUR, ioPNG, ioDICOM, ioWMF, ioEMF, ioTGA, ioPXM,
    ioWBMP, ioJP2, ioJ2K, ioPS, ioPDF, ioDCX, ioRAW, ioPSD, ioIEV, ioLYR, ioALL, ioWIC_HDP, ioSVG,
    ioWIC_DDS, ioHEIF, ioWEBP, ioWIC_OTHER,
    ioAVI = 100, ioMPEG, ioWMV,  // video formats: named by extension only, never read here
};

// Attaches a codec to a registered format (any of the three may be null). Implemented by the
// registry; called by the codec registration functions before the first lookup.
void RegisterCodec(int fileType, TIEReadProc read, TIEWriteProc write, TIETestProc test);

// Registration functions of the codec files (one per group of codecs).
void RegisterMainCodecs();   // TIFF, GIF, JPEG, BMP, PNG
void RegisterMoreCodecs();   // every other format
