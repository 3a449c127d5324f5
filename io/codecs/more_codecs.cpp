// Registers every codec beyond the five main ones. A format whose library was not found at
// build time stays registered without reader, writer or content test.
#include "io/codecs/more_codecs.h"

#include "io/file_types.h"

void RegisterMoreCodecs() {
    RegisterCodec(ioPCX, ReadPCX, WritePCX, TestPCX);
    RegisterCodec(ioDCX, ReadDCX, WriteDCX, TestDCX);
    RegisterCodec(ioICO, ReadICO, WriteICO, TestICO);
    RegisterCodec(ioCUR, ReadCUR, nullptr, TestCUR);
    RegisterCodec(ioTGA, ReadTGA, WriteTGA, TestTGA);
    RegisterCodec(ioPXM, ReadPXM, WritePXM, TestPXM);
    RegisterCodec(ioWBMP, ReadWBMP, WriteWBMP, TestWBMP);
    RegisterCodec(ioPSD, ReadPSD, WritePSD, TestPSD);
    RegisterCodec(ioWIC_DDS, ReadDDS, WriteDDS, TestDDS);
#ifdef TESSARO_HAVE_CAIRO
    RegisterCodec(ioEMF, ReadEMF, nullptr, TestEMF);
#endif
#ifdef TESSARO_HAVE_WMF
    RegisterCodec(ioWMF, ReadWMF, nullptr, TestWMF);
#endif
#ifdef TESSARO_HAVE_GDCM
    RegisterCodec(ioDICOM, ReadDICOM, WriteDICOM, TestDICOM);
#endif
#ifdef TESSARO_HAVE_OPENJPEG
    RegisterCodec(ioJP2, ReadJP2, WriteJP2, TestJP2);
    RegisterCodec(ioJ2K, ReadJP2, WriteJ2K, TestJ2K);
#endif
#ifdef TESSARO_HAVE_LIBRAW
    RegisterCodec(ioRAW, ReadRAW, nullptr, TestRAW);
#endif
#ifdef TESSARO_HAVE_WEBP
    RegisterCodec(ioWEBP, ReadWEBP, nullptr, TestWEBP);
#endif
#ifdef TESSARO_HAVE_HEIF
    RegisterCodec(ioHEIF, ReadHEIF, nullptr, TestHEIF);
#endif
#ifdef TESSARO_HAVE_JXR
    RegisterCodec(ioWIC_HDP, ReadHDP, WriteHDP, TestHDP);
#endif
#ifdef TESSARO_HAVE_CAIRO
    RegisterCodec(ioPS, nullptr, WritePS, nullptr);
    RegisterCodec(ioPDF, nullptr, WritePDF, nullptr);
    RegisterCodec(ioSVG, nullptr, WriteSVG, nullptr);
#endif
}
