// TIOParams: the I/O object's per-picture parameter record: what the last load found and the
// options the next save uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <future>
#include <mutex>
#include <vector>

#include "core/view_types.h"

// A JPEG APPn or COM marker as read from a file: marker code (0xE0..0xEF, 0xFE) and its payload.
struct TIEJpegMarker {
    int Marker = 0;
    std::vector<uint8_t> Data;
};

// The JPEG file a picture was loaded from, kept so that a JPEG save can copy the blocks that no
// edit touched: the file's bytes, its stored size, and the EXIF orientation (1..8) that the
// reader applied to turn the stored picture into the one shown (1: none).
struct TIEJpegScanIndex;
struct TIEJpegSource {
    std::vector<uint8_t> Data;
    int Width = 0, Height = 0;
    int Orientation = 1;
    // Why the file's blocks cannot be kept (a UTF-8 text for the user), found by a look at its
    // tables and scans (once, when first asked) or by a save that tried; null while nothing
    // speaks against them.
    mutable std::atomic<const char*> Refusal{nullptr};
    mutable std::once_flag Looked;
    // Where each MCU of Data's scan starts, made once (on a thread at load, or by the first save
    // that keeps blocks); null inside when the scan cannot be copied bit by bit. Last member:
    // it is destroyed, and a running walk waited for, before Data.
    mutable std::mutex IndexLock;
    mutable std::shared_future<std::shared_ptr<const TIEJpegScanIndex>> Index;
    // Of a file decoded in part (TIOParams::JpegDecodedInPart): whether the rest of its stream,
    // read on a thread meanwhile, has no damage either; a save keeping the blocks waits for it.
    // Not valid for a file read whole, which was clean to be kept at all.
    mutable std::shared_future<bool> Verified;
};

enum TIOJpegColorSpace { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };

enum TIOTIFFCompression {
    ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX, ioTIFF_LZW,
    ioTIFF_JPEG, ioTIFF_PACKBITS, ioTIFF_ZIP, ioTIFF_DEFAULT,  // default: G4 for 1 bit, LZW otherwise
};

struct TIOParams {
    // --- what the last successful load or save was ---
    std::string FileName;
    int FileType = 0;
    int ImageIndex = 0;   // frame or page for every multi-frame reader
    int ImageCount = 0;   // frames or pages in the file last read (0 when unknown)
    int Width = 0, Height = 0;
    int OriginalWidth = 0, OriginalHeight = 0;
    int DpiX = 300, DpiY = 300;
    int BitsPerSample = 8, SamplesPerPixel = 3;

    // --- metadata, reset at every load ---
    std::vector<TIEJpegMarker> JpegMarkers;
    std::vector<uint8_t> IccProfile;
    std::vector<uint8_t> Exif;            // raw EXIF (TIFF structure), when found
    std::vector<uint8_t> ExifThumbnail;   // embedded JPEG thumbnail, when found
    std::string Description;              // free text found in the file (comment, description)
    // The orientation the file declares (EXIF / TIFF Orientation, 1..8; 1 when it declares none).
    // The load has already turned the picture upright by it: the pixels are as the picture is
    // shown, and a save stores them with orientation 1. Kept for code that works on the file's
    // stored rows (a lossless JPEG rewrite maps the changed area through it).
    int Orientation = 1;

    // --- every format ---
    // Save without what identifies place, camera and people (GPS, maker notes, serial numbers,
    // owner and artist, XMP, IPTC, comments, embedded previews); orientation, resolution and the
    // colour profile stay. Not reset by a load: it is the user's choice for saving.
    bool StripMetadata = false;

    // --- JPEG ---
    int JpegQuality = 80;
    TIOJpegColorSpace JpegColorSpace = ioJPEG_YCbCr;
    bool JpegProgressive = false;
    // Save the blocks of the loaded JPEG file that no edit touched as they were (coefficients
    // copied, only touched MCUs encoded again); applies when JpegSource matches the picture.
    bool KeepJpegBlocks = false;
    std::shared_ptr<const TIEJpegSource> JpegSource;  // metadata: set by the JPEG reader
    bool JpegBlocksKept = false;  // the last JPEG save did keep the untouched blocks
    // For the next loads: when set, the JPEG reader may decode the pixels of only the rectangle
    // (left, top, right, bottom; right/bottom exclusive, in the shown picture) that this gives for
    // the shown picture's width and height, and leave the others black; it still reads the whole
    // file, so that a damaged one is known. For a save that keeps the untouched blocks, which
    // reads no pixel outside the edits' reach. Not reset by a load.
    std::function<TRect(int w, int h)> JpegDecodePart;
    // Metadata: the last load decoded only that part; JpegExactPart (in the file's stored rows
    // and columns, whole MCUs) holds the pixels that came out exactly as a decode of the whole
    // file gives them. No save but the one keeping the untouched blocks may then write the
    // picture, and that one only when every touched MCU lies in the exact part.
    bool JpegDecodedInPart = false;
    TRect JpegExactPart;
    // --- TIFF ---
    TIOTIFFCompression TiffCompression = ioTIFF_DEFAULT;
    // --- PNG ---
    int PngCompression = 6;      // zlib level 0..9
    bool PngInterlaced = false;
    // --- GIF ---
    bool GifInterlaced = false;
    // --- BMP / PCX / TGA ---
    bool BmpCompressed = false;  // RLE where the picture allows it
    bool TgaCompressed = true;
    // --- JPEG 2000 ---
    double J2000Rate = 1.0;      // 1.0 = lossless
    // --- Portable pixmap ---
    bool PxmPlain = false;

    // Clears the metadata part (done at the start of every load).
    void ResetMetadata() {
        JpegMarkers.clear();
        IccProfile.clear();
        Exif.clear();
        ExifThumbnail.clear();
        Description.clear();
        Orientation = 1;
        JpegSource.reset();
        JpegDecodedInPart = false;
        JpegExactPart = {};
        ImageCount = 0;
        DpiX = DpiY = 300;
    }
};
