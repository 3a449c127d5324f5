// A JPEG save that keeps the loaded JPEG file's untouched blocks: the file's quantised DCT
// coefficients are copied, and only the MCUs that edits touched are computed again from the
// picture, in the file's own colour space, sampling and quantisation tables. Everything else of
// the save (markers, thumbnails removed, colour profile, resolution) is what the normal JPEG
// save writes.
#pragma once

#include <vector>

#include "core/changed_area.h"
#include "core/view_types.h"
#include "io/codecs/codec.h"
#include "io/io_params.h"

class TIEBitmap;

// Why the untouched blocks cannot be kept for `picture` (a UTF-8 text for the user), or nullptr
// when they can. Saving as JPEG is assumed.
const char* IEKeepJpegBlocksUnavailable(const TIOParams& params, const TIEBitmap* picture);

// Why the untouched blocks of the JPEG file `data` can never be kept, or nullptr: a look at its
// tables and scans (quantisation values an 8-bit encoder cannot use, scans choosing coding
// tables that do not exist). IEKeepJpegBlocksUnavailable notes it in the source, once.
const char* IEJpegSourceRefusal(const uint8_t* data, size_t size);

// How the untouched blocks are kept: by copying the file's entropy-coded bits of untouched MCUs
// (a sequential file with the standard Huffman tables), by reading and writing all of the file's
// coefficients with libjpeg (every file), or the first of them that applies.
enum class TIEKeepJpegWay { Any, CopyBits, Transcode };

// Writes ctx.Bitmap into ctx.Out keeping the blocks of ctx.Params->JpegSource that
// ctx.Changes leaves untouched, and reads the result back with libjpeg before it counts as
// written (a bit copy in pieces of MCU rows on the usable processors at once). False (ctx.Out
// then undefined) when the option is off, does not apply, the source cannot be used, the
// picture was decoded in part and a touched MCU lies outside its exact part, or the result does
// not read back cleanly; the caller then saves the normal way (not a picture decoded in part).
// A reason found in the file stays in the source's Refusal.
bool IESaveJpegKeepingBlocks(TIEWriteContext& ctx, TIEKeepJpegWay way = TIEKeepJpegWay::Any);

// Starts indexing the source's scan on a thread of its own, so that a save keeping the blocks
// later finds it done (otherwise the first such save indexes it).
void IEStartJpegScanIndex(const TIEJpegSource& source);

// The APPn and COM markers a JPEG save writes (shared with the normal JPEG writer). A file of
// the picture's upright rows has its orientation tags set to 1; one of the loaded file's stored
// rows (`storedRows`) keeps them.
std::vector<TIEJpegMarker> IEJpegMarkersToWrite(const TIOParams& params, bool storedRows);

// EXIF orientation (1..8) as the I/O object applies it at load: the stored picture of storedW x storedH
// pixels becomes the shown one. Maps a rectangle of the shown picture (right/bottom exclusive)
// to the rectangle of the stored picture that holds the same pixels, and one stored pixel to
// the shown pixel it becomes. Values outside 1..8 count as 1.
TRect IEShownRectToStored(const TRect& shown, int orientation, int storedW, int storedH);
void IEStoredToShown(int sx, int sy, int orientation, int storedW, int storedH, int& x, int& y);
