// TIEIO: the I/O object of an image view. It loads a file into the view's picture and saves the
// picture to a file, choosing the format from the extension and the content.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ie_object.h"
#include "io/file_commit.h"
#include "io/file_formats.h"
#include "io/io_params.h"

class TIEViewBase;
class TIEBitmap;

// "Cannot open file \"%s\". %s"
class EFOpenError : public std::runtime_error {
public:
    explicit EFOpenError(const std::string& msg) : std::runtime_error(msg) {}
};
// "Cannot create file \"%s\". %s"
// ErrorCode: the errno value, or a code of io/file_commit.h (IENotRegularFile), 0 when unknown.
class EFCreateError : public std::runtime_error {
public:
    explicit EFCreateError(const std::string& msg, int code = 0, bool damaged = false, std::string completeCopy = {})
        : std::runtime_error(msg), code_(code), damaged_(damaged), completeCopy_(std::move(completeCopy)) {}
    int ErrorCode() const { return code_; }
    // The write into an existing file failed part-way: the file may hold parts of both pictures.
    bool TargetDamaged() const { return damaged_; }
    // Then, when not empty: where the complete new file is (its next save finishes the copy).
    const std::string& CompleteCopy() const { return completeCopy_; }

private:
    int code_;
    bool damaged_;
    std::string completeCopy_;
};

class TIEIO : public TObject {
public:
    explicit TIEIO(TIEViewBase* view);
    ~TIEIO() override;

    // The I/O object of a view, created on first use and kept in the view's I/O slot.
    static TIEIO* Of(TIEViewBase& view);

    TIEViewBase* AttachedView() const { return view_; }
    TIOParams& Params() { return params_; }
    const TIOParams& Params() const { return params_; }

    // Load a named file: extension first, then (CheckUnknown) the content. True when the picture
    // now holds the file's image. Raises EFOpenError when the file cannot be opened.
    bool LoadFromFile(const std::string& fileName, bool CheckUnknown = true);
    // Load with a given format.
    bool LoadFromFileFormat(const std::string& fileName, int FileType);
    // Save the picture; FileType <= 0: from the name's extension (save table), else the type of
    // the last file, else JPEG. Raises EFCreateError when the file cannot be created.
    void SaveToFile(const std::string& fileName, int FileType = 0);
    // Identify a file by content, combined with its extension according to `Mode` (0, 1, 2).
    int FindFileFormat(const std::string& fileName, int Mode = 0);

    // LoadFromFile(in, true) and, when it succeeded, SaveToFile(out, 0), with the same results
    // and errors. When the view holds no picture yet and both names are JPEG, the encoder runs
    // on a second thread while the decoder still produces rows. False when the load failed
    // (nothing was saved); the save's outcome is in Aborting, as after SaveToFile. `FileType`
    // as for SaveToFile.
    bool LoadAndSave(const std::string& in, const std::string& out, int FileType = 0);

    // The facts of a file (Params: type, size, frame count, resolution, metadata) and the pixel
    // format LoadFromFile would give, chosen as LoadFromFile chooses the format, without
    // decoding the pixels where the format's reader can tell them from the header (JPEG, PNG,
    // BMP, the PNM family; the others are decoded into a buffer of their own). The view's picture is
    // not touched. False when the file is not a picture the readers know; broken pixel data
    // after a sound header goes unnoticed where the pixels are not read. Raises EFOpenError.
    bool ParamsFromFile(const std::string& fileName, TIEPixelFormat* format = nullptr);

    // In-memory variants (tests, fuzzers, benchmarks): same readers and writers, no file.
    bool LoadFromBuffer(const uint8_t* data, size_t size, int FileType);
    // Writes the picture in a format into `out`; false when the format has no writer or the
    // writer failed.
    bool SaveToBuffer(std::vector<uint8_t>& out, int FileType);

    // Flags of the I/O object (fixed here: every reader converts to ie24RGB/ie1g, synchronous).
    bool NativePixelFormat = false;
    bool AutoAdjustDPI = false;
    bool WicFastLoading = false;
    bool AsyncMode = false;
    // Set at the start of every load and save; cleared when it completes.
    bool Aborting = false;
    // Above 0: a load may deliver the picture reduced, its longer side no shorter than this,
    // where the format can be decoded at a fraction of its size (JPEG, JPEG 2000); the others
    // load whole. Params().OriginalWidth/OriginalHeight keep the size stored in the file. For
    // previews; an open for editing leaves it at 0.
    int ReducedSide = 0;
    // A JPEG load keeps a copy of the file (Params().JpegSource) so that a later save can keep
    // the untouched blocks (Params().KeepJpegBlocks). A program that knows no such save follows
    // turns it off and saves the copy's memory.
    bool KeepJpegSource = true;
    // For a program that ends after the save: once the file is encoded, the picture's memory is
    // given back on a second thread while the file is synced and put in place. From then on the
    // view holds no picture, also when putting the file in place fails.
    bool FreePictureWhenEncoded = false;
    // Why the last save wrote nothing: an errno value or a code of io/file_commit.h (IENoWriter,
    // IEWriterFailed, IENotRegularFile); 0 after a successful save. IESaveErrorText words it.
    int SaveError = 0;
    // After a save whose write into an existing file failed part-way: the file may be damaged;
    // SaveCompleteCopy names the complete new file when there is one. IESaveDamageText words it.
    bool SaveTargetDamaged = false;
    std::string SaveCompleteCopy;

    TIEProgressEvent OnProgress;
    TNotifyEvent OnFinishWork;

private:
    bool readInto(const uint8_t* data, size_t size, const std::string& fileName, int fileType, bool mapped = false,
                  int fd = -1);
    bool readParams(const std::string& fileName, int fileType, TIEPixelFormat* format);
    // Records the outcome of a load: name and type on success (and the view is told), none else.
    bool finishLoad(bool ok, const std::string& fileName, int fileType);
    void finishWork();
    void saveEncoded(const std::string& fileName, int fileType, std::vector<uint8_t>* encoded);
    // `fd`: the file being saved, for writers that write into it as they encode (then
    // `*streamed` is set; a failed write leaves its errno in `*writeError`).
    bool encode(std::vector<uint8_t>& out, int fileType, const std::atomic<int>* rowsReady, int fd = -1,
                bool* streamed = nullptr, int* writeError = nullptr);
    TIEBitmap* picture();

    TIEViewBase* view_;
    TIOParams params_;
    int workDepth_ = 0;
    bool jpegOptionsFromFile_ = false;
    std::atomic<int>* streamRows_ = nullptr;  // rows counter of a load that a save follows  // JpegColorSpace/JpegProgressive were set by a JPEG load
};

// The I/O object of a view (same as TIEIO::Of).
TIEIO* IOOf(TIEViewBase& view);

// Reads a whole file into memory. Raises EFOpenError when it cannot be opened or read.
std::vector<uint8_t> IEReadWholeFile(const std::string& fileName);
