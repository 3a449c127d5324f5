// The global registry of file formats (TIEFileFormatInfo records, in registration order) and the
// extension tables of loading and saving.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/codecs/codec.h"
#include "io/file_types.h"

// Pages of the format options dialog.
enum TIEDialogPage : uint32_t {
    ppJPEG = 1u << 0, ppTIFF = 1u << 1, ppGIF = 1u << 2, ppBMP = 1u << 3,
    ppPCX = 1u << 4, ppPNG = 1u << 5, ppTGA = 1u << 6, ppJ2000 = 1u << 7,
};
using TIEDialogPages = uint32_t;

struct TIEFileFormatInfo {
    int FileType = 0;
    std::string FullName;
    std::string Extensions;   // upper case, no dots, ";"-separated; the first is the default
    TIEDialogPages DialogPages = 0;
    bool CanRead = false;     // a reader is registered
    bool CanWrite = false;    // a writer is registered
    bool Internal = true;
    TIEReadProc ReadFunction = nullptr;
    TIEWriteProc WriteFunction = nullptr;
    TIETestProc TestFunction = nullptr;   // content test (null: none)
};

// Every registered format in registration order. The first call registers the codecs
// (RegisterMainCodecs, RegisterMoreCodecs). Formats that need an optional component (HD Photo,
// DDS, HEIF, WebP, other system images) appear only when a codec was registered for them.
const std::vector<TIEFileFormatInfo>& IEFileFormats();
// The record of a file type, or null when it is not registered.
const TIEFileFormatInfo* IEFileFormatGetInfo(int fileType);
// The extensions of a format as a list (upper case), empty when unknown.
std::vector<std::string> IEFileFormatExtensions(int fileType);
// Default (first) extension of a format, lower case with a dot (".jpg"), or "" when unknown.
std::string IEFileFormatDefaultExt(int fileType);

// Load-side lookup of a file name's extension (LoadFromFile step 2): ".avi" is video; otherwise
// compared case-insensitively with every extension of every registered format in registration
// order, the first match wins; ".mpe", ".mpg", ".mpeg", ".wmv" name the video formats. 0 = none.
int IEExtToFileFormat(const std::string& fileName);
// Save-side lookup (the save extension table, matched case-insensitively on the whole name).
int IEFileNameToSaveFormat(const std::string& fileName);
// The camera-raw extensions, upper case.
const std::vector<std::string>& IECameraRawExtensions();
// The configurable list of "Other Windows Images" extensions (empty by default).
std::vector<std::string>& IEOtherImageExtensions();

// Lower-cased extension of a file name including the dot ("" when none). Only the last path
// component counts.
std::string IEExtractFileExt(const std::string& fileName);
