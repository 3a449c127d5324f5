#include "io/ie_io.h"
#include "io/load_failure.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "core/ie_bitmap.h"
#include "core/orientation.h"
#include "core/view_base.h"
#include "io/detect.h"

namespace {

std::string expandedName(const std::string& fileName) {
    std::error_code ec;
    auto p = std::filesystem::absolute(fileName, ec);
    return ec ? fileName : p.lexically_normal().string();
}

[[noreturn]] void raiseOpen(const std::string& fileName, int err) {
    TIELoadFailure f;
    f.Kind = err == ENOENT || err == ENOTDIR ? TIELoadFailureKind::Missing : TIELoadFailureKind::Unreadable;
    f.ErrorCode = err;
    IENoteLoadFailure(f);
    throw EFOpenError("Cannot open file \"" + expandedName(fileName) + "\". " + std::strerror(err));
}

// The whole content of a file: mapped when it is a regular file, else read.
class FileData {
public:
    // Raises EFOpenError when the file cannot be opened or read.
    explicit FileData(const std::string& fileName) {
        // Non-blocking, so that opening a named pipe cannot stall the program.
        int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) raiseOpen(fileName, errno);
        struct stat st{};
        if (::fstat(fd, &st) != 0) {
            int e = errno;
            ::close(fd);
            raiseOpen(fileName, e);
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(fd);
            raiseOpen(fileName, EISDIR);
        }
        // Pictures are files: a pipe, socket or device (/dev/zero, /dev/stdin) could block or
        // never end, so it is refused like a file that cannot be opened.
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            raiseOpen(fileName, EINVAL);
        }
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                map_ = static_cast<const uint8_t*>(p);
                size_ = static_cast<size_t>(st.st_size);
                fd_ = fd;  // kept for readers that read the file's bytes into place
                return;
            }
        }
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                int e = errno;
                ::close(fd);
                raiseOpen(fileName, e);
            }
            if (n == 0) break;
            copy_.insert(copy_.end(), buf, buf + n);
        }
        ::close(fd);
        size_ = copy_.size();
    }
    ~FileData() {
        if (map_) ::munmap(const_cast<uint8_t*>(map_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;
    const uint8_t* data() const { return map_ ? map_ : copy_.data(); }
    bool mapped() const { return map_ != nullptr; }
    size_t size() const { return size_; }
    // The open file of a mapped one, else -1.
    int fd() const { return fd_; }

private:
    const uint8_t* map_ = nullptr;
    int fd_ = -1;
    size_t size_ = 0;
    std::vector<uint8_t> copy_;
};

// Ends every public load and save with progress 100 and OnFinishWork, also on an exception.
// Nested calls (LoadFromFile -> LoadFromFileFormat) finish once, at the outermost level.
class WorkScope {
public:
    WorkScope(int& depth, std::function<void()> finish) : depth_(depth), finish_(std::move(finish)) { ++depth_; }
    ~WorkScope() {
        if (--depth_ == 0) finish_();
    }

private:
    int& depth_;
    std::function<void()> finish_;
};

}  // namespace

std::vector<uint8_t> IEReadWholeFile(const std::string& fileName) {
    FileData f(fileName);
    return std::vector<uint8_t>(f.data(), f.data() + f.size());
}

// ---------------------------------------------------------------------------------------------

TIEIO::TIEIO(TIEViewBase* view) : view_(view) {}
TIEIO::~TIEIO() = default;

TIEIO* TIEIO::Of(TIEViewBase& view) {
    auto& slot = view.IOSlot();
    if (!slot) slot = std::make_unique<TIEIO>(&view);
    return static_cast<TIEIO*>(slot.get());
}

TIEIO* IOOf(TIEViewBase& view) { return TIEIO::Of(view); }

TIEBitmap* TIEIO::picture() { return view_ ? view_->IEBitmap() : nullptr; }

void TIEIO::finishWork() {
    Raise(OnProgress, this, 100);
    Raise(OnFinishWork, this);
}

bool TIEIO::readInto(const uint8_t* data, size_t size, const std::string& fileName, int fileType, bool mapped,
                    int fd) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(fileType);
    TIEBitmap* target = picture();
    params_.ResetMetadata();
    params_.OriginalWidth = params_.OriginalHeight = 0;
    if (!info || !info->ReadFunction || !target) return false;

    // Readers get an empty buffer. When the view holds no picture yet (the command-line tool, a
    // first load) the reader decodes straight into the view's buffer; otherwise into a buffer of
    // its own that takes the picture's place only on success (moved in, never copied), so a
    // failed load keeps the old picture.
    const bool direct = !target->IsAllocated() && !target->HasAlphaChannel();
    std::unique_ptr<TIEBitmap> own;
    if (!direct) {
        own = std::make_unique<TIEBitmap>();
        own->SetLocation(target->Location());
        own->SetMinFileSize(target->MinFileSize());
    }
    TIEBitmap& loaded = direct ? *target : *own;
    TIEReadContext ctx;
    ctx.Data = data;
    ctx.Size = size;
    ctx.Mapped = mapped;
    ctx.Fd = fd;
    ctx.FileName = fileName;
    ctx.Params = &params_;
    ctx.Sender = this;
    ctx.RowsDone = direct ? streamRows_ : nullptr;
    ctx.ReducedSide = ReducedSide;
    ctx.KeepJpegSource = KeepJpegSource;
    if (OnProgress) ctx.OnProgress = [this](TObject*, int per) { Raise(OnProgress, this, per); };
    bool ok = false;
    try {
        ok = info->ReadFunction(ctx, loaded);
    } catch (const std::bad_alloc&) {
        ok = false;
    } catch (const EIEException&) {
        ok = false;
    }
    if (!ok || !loaded.IsAllocated() || loaded.Width() < 1 || loaded.Height() < 1) {
        // A writer reading along stops first; it may still hold rows, so the buffer stays.
        if (ctx.RowsDone) IEPublishRows(ctx.RowsDone, IERowsFailed);
        else if (direct) {
            // back to "no picture"
            loaded.FreeImage();
            loaded.ColorProfile.clear();
        }
        return false;
    }
    if (loaded.PixelFormat() != ie24RGB && loaded.PixelFormat() != ie1g) {
        if (ctx.RowsDone) {  // not the picture the writer reads along: it starts over
            IEPublishRows(ctx.RowsDone, IERowsFailed);
            ctx.RowsDone = nullptr;
        }
        loaded.ConvertPixelFormat(ie24RGB);
    }
    if (!IEOrientationValid(params_.Orientation)) params_.Orientation = 1;
    if (params_.Orientation != 1) {
        // The stored rows are not the rows shown: a writer reading along would store them
        // sideways (readers that know this stop it before they decode).
        if (ctx.RowsDone) {
            IEPublishRows(ctx.RowsDone, IERowsFailed);
            ctx.RowsDone = nullptr;
        }
        bool turned = false;
        try {
            turned = IEOrientBitmap(loaded, params_.Orientation);
        } catch (const std::bad_alloc&) {
        } catch (const EIEException&) {
        }
        if (!turned) {
            if (direct) {
                loaded.FreeImage();
                loaded.ColorProfile.clear();
            }
            return false;
        }
        if (IEOrientationSwapsSides(params_.Orientation)) {
            std::swap(params_.DpiX, params_.DpiY);
            std::swap(params_.OriginalWidth, params_.OriginalHeight);
        }
    }
    // The kept JPEG file must describe the picture exactly as it was turned.
    if (params_.JpegSource && params_.JpegSource->Orientation != params_.Orientation) params_.JpegSource.reset();
    if (ctx.RowsDone) IEPublishRows(ctx.RowsDone, loaded.Height());
    if (!direct) target->MoveFrom(&loaded);  // the decoded buffer itself, not a copy
    params_.Width = target->Width();
    params_.Height = target->Height();
    if (params_.OriginalWidth <= 0 || params_.OriginalHeight <= 0) {
        params_.OriginalWidth = params_.Width;
        params_.OriginalHeight = params_.Height;
    }
    if (params_.DpiX <= 0) params_.DpiX = 300;
    if (params_.DpiY <= 0) params_.DpiY = 300;
    if (params_.ImageCount <= 0) params_.ImageCount = 1;
    // The JPEG options a JPEG file set describe that file only: a picture of another format is
    // not saved in its colour space (a grey JPEG loaded before would make every later JPEG grey).
    if (fileType == ioJPEG) {
        jpegOptionsFromFile_ = true;
    } else if (jpegOptionsFromFile_) {
        params_.JpegColorSpace = ioJPEG_YCbCr;
        params_.JpegProgressive = false;
        jpegOptionsFromFile_ = false;
    }
    return true;
}

bool TIEIO::LoadFromFileFormat(const std::string& fileName, int FileType) {
    WorkScope scope(workDepth_, [this] { finishWork(); });
    Aborting = true;
    bool ok = false;
    if (FileType != 0) {
        FileData file(fileName);  // raises EFOpenError
        ok = readInto(file.data(), file.size(), fileName, FileType, file.mapped(), file.fd());
    }
    return finishLoad(ok, fileName, FileType);
}

bool TIEIO::LoadFromFile(const std::string& fileName, bool CheckUnknown) {
    WorkScope scope(workDepth_, [this] { finishWork(); });
    Aborting = true;
    IELastLoadFailure() = {};
    const int e = IEExtToFileFormat(fileName);
    bool ok = false;
    int c = 0;
    if (e != 0) ok = LoadFromFileFormat(fileName, e);
    if (!ok && CheckUnknown) {
        c = FindFileFormat(fileName, 0);
        if (c != e) ok = LoadFromFileFormat(fileName, c);
    }
    if (!ok) {
        // The reader found nothing more precise: the content names the format, else the name.
        TIELoadFailure f;
        struct stat st{};
        const bool found = ::stat(fileName.c_str(), &st) == 0;
        if (!found || !S_ISREG(st.st_mode)) {
            f.ErrorCode = !found ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            f.Kind = f.ErrorCode == ENOENT || f.ErrorCode == ENOTDIR ? TIELoadFailureKind::Missing
                                                                     : TIELoadFailureKind::Unreadable;
            IENoteLoadFailure(f);
        }
        // Content that no format's test knows is no picture, whatever the name says.
        const int tried = CheckUnknown ? c : e;
        const TIEFileFormatInfo* info = tried ? IEFileFormatGetInfo(tried) : nullptr;
        f = {};
        f.Kind = info ? TIELoadFailureKind::Damaged : TIELoadFailureKind::NotAPicture;
        if (info) f.Format = info->FullName;
        IENoteLoadFailure(f);
        if (IELastLoadFailure().Format.empty() && info) IELastLoadFailure().Format = info->FullName;
    } else {
        IELastLoadFailure() = {};
    }
    if (e == 0 && (!CheckUnknown || c == 0)) {
        Aborting = true;
        params_.JpegSource.reset();
        params_.FileName.clear();
        params_.FileType = 0;
        return false;
    }
    return ok;
}

bool TIEIO::readParams(const std::string& fileName, int fileType, TIEPixelFormat* format) {
    const TIEFileFormatInfo* info = fileType ? IEFileFormatGetInfo(fileType) : nullptr;
    if (!info || !info->ReadFunction) return false;
    FileData file(fileName);  // raises EFOpenError
    params_.ResetMetadata();
    params_.OriginalWidth = params_.OriginalHeight = 0;
    params_.Width = params_.Height = 0;
    TIEBitmap scratch;  // for readers that decode all the same
    scratch.SetLocation(ieMemory);
    TIEReadContext ctx;
    ctx.Data = file.data();
    ctx.Size = file.size();
    ctx.Mapped = file.mapped();
    ctx.FileName = fileName;
    ctx.Params = &params_;
    ctx.Sender = this;
    ctx.HeaderOnly = true;
    bool ok = false;
    try {
        ok = info->ReadFunction(ctx, scratch);
    } catch (const std::bad_alloc&) {
        ok = false;
    } catch (const EIEException&) {
        ok = false;
    }
    TIEPixelFormat f = ctx.HeaderFormat;
    if (ok && f == ieNoFormat) {
        ok = scratch.IsAllocated() && scratch.Width() > 0 && scratch.Height() > 0;
        f = scratch.PixelFormat() == ie1g ? ie1g : ie24RGB;
        params_.Width = scratch.Width();
        params_.Height = scratch.Height();
    }
    if (!ok || params_.Width < 1 || params_.Height < 1) return false;
    if (params_.OriginalWidth <= 0 || params_.OriginalHeight <= 0) {
        params_.OriginalWidth = params_.Width;
        params_.OriginalHeight = params_.Height;
    }
    // A load turns the picture upright by the file's orientation: the facts say the same.
    if (!IEOrientationValid(params_.Orientation)) params_.Orientation = 1;
    if (IEOrientationSwapsSides(params_.Orientation)) {
        std::swap(params_.Width, params_.Height);
        std::swap(params_.OriginalWidth, params_.OriginalHeight);
        std::swap(params_.DpiX, params_.DpiY);
    }
    if (params_.DpiX <= 0) params_.DpiX = 300;
    if (params_.DpiY <= 0) params_.DpiY = 300;
    if (params_.ImageCount <= 0) params_.ImageCount = 1;
    params_.FileName = fileName;
    params_.FileType = fileType;
    if (format) *format = f;
    return true;
}

bool TIEIO::ParamsFromFile(const std::string& fileName, TIEPixelFormat* format) {
    const int e = IEExtToFileFormat(fileName);
    if (e != 0 && readParams(fileName, e, format)) return true;
    const int c = FindFileFormat(fileName, 0);
    return c != e && readParams(fileName, c, format);
}

bool TIEIO::LoadFromBuffer(const uint8_t* data, size_t size, int FileType) {
    WorkScope scope(workDepth_, [this] { finishWork(); });
    Aborting = true;
    if (FileType <= 0) FileType = IEDetectFormat(data, size);
    bool ok = FileType != 0 && readInto(data, size, std::string(), FileType);
    return finishLoad(ok, std::string(), FileType);
}

bool TIEIO::finishLoad(bool ok, const std::string& fileName, int fileType) {
    // A failed load may keep the previous picture: it is not the picture of a file read now.
    if (!ok) params_.JpegSource.reset();
    params_.FileName = ok ? fileName : std::string();
    params_.FileType = ok ? fileType : 0;
    if (ok) {
        Aborting = false;
        if (view_) {
            view_->NotifyImageChanged();
            view_->ResetChanges();
        }
    }
    return ok;
}

int TIEIO::FindFileFormat(const std::string& fileName, int Mode) {
    if (fileName.empty()) return 0;
    std::error_code ec;
    auto status = std::filesystem::status(fileName, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return 0;
    int c = 0;
    try {
        FileData file(fileName);
        c = IEDetectFormat(file.data(), file.size());
    } catch (const EFOpenError&) {
        c = 0;
    }
    const int x = IEExtToFileFormat(fileName);
    const TIEFileFormatInfo* xi = x ? IEFileFormatGetInfo(x) : nullptr;
    const bool isVideo = [](int t) { return t == ioAVI || t == ioMPEG || t == ioWMV; }(c);
    if (x == ioRAW && c == ioTIFF) return ioRAW;
    if (!xi || xi->Internal) {
        switch (Mode) {
        case 1:
            if (x == 0) return isVideo ? c : 0;
            if (c == x) return c;
            if ((c == ioICO || c == ioCUR) && (x == ioICO || x == ioCUR)) return x;
            return 0;
        case 2:
            return c != 0 ? c : x;
        default:
            return c;
        }
    }
    return x;
}

namespace {

// Writers that keep colour only.
bool writerDropsAlpha(int fileType) {
    switch (fileType) {
        case ioJPEG:
        case ioBMP:
        case ioPCX:
        case ioDCX:
        case ioPXM:
        case ioWBMP:
        case ioDICOM: return true;
        default: return false;
    }
}

bool hasTransparency(const TIEBitmap& b) {
    const TIEBitmap* a = b.AlphaChannelOrNull();
    if (!a || a->Width() != b.Width() || a->Height() != b.Height() || a->PixelFormat() != ie8g) return false;
    for (int y = 0; y < a->Height(); ++y) {
        const uint8_t* r = a->ScanLine(y);
        for (int x = 0; x < a->Width(); ++x)
            if (r[x] != 255) return true;
    }
    return false;
}

}  // namespace

bool TIEIO::SaveToBuffer(std::vector<uint8_t>& out, int FileType) { return encode(out, FileType, nullptr); }

bool TIEIO::encode(std::vector<uint8_t>& out, int FileType, const std::atomic<int>* rowsReady, int fd, bool* streamed,
                   int* writeError) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(FileType);
    TIEBitmap* pic = picture();
    if (!info || !info->WriteFunction || !pic || !pic->IsAllocated()) return false;
    std::unique_ptr<TIEBitmap> converted;
    TIEBitmap* src = pic;
    if (pic->PixelFormat() != ie24RGB && pic->PixelFormat() != ie1g) {
        converted = std::make_unique<TIEBitmap>();
        converted->Assign(pic);
        converted->ConvertPixelFormat(ie24RGB);
        src = converted.get();
    }
    // A format that cannot keep transparency gets the picture as it looks over white: the colours
    // stored under transparent pixels (invisible in the view) must not show up in the file.
    if (writerDropsAlpha(FileType) && hasTransparency(*src)) {
        if (!converted) {
            converted = std::make_unique<TIEBitmap>();
            converted->Assign(pic);
        }
        if (converted->PixelFormat() != ie24RGB) converted->ConvertPixelFormat(ie24RGB);
        converted->RemoveAlphaChannel(true, TRGB{255, 255, 255});
        src = converted.get();
    }
    TIEWriteContext ctx;
    ctx.Bitmap = src;
    ctx.Params = &params_;
    ctx.Out = &out;
    ctx.Sender = this;
    ctx.RowsReady = rowsReady;
    ctx.Fd = fd;
    // The record of edits describes the view's own picture, not a converted copy of it.
    if (view_ && src == pic) ctx.Changes = &view_->ChangesSinceLoad();
    if (OnProgress && !rowsReady) ctx.OnProgress = [this](TObject*, int per) { Raise(OnProgress, this, per); };
    out.clear();
    bool ok = false;
    try {
        ok = info->WriteFunction(ctx);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (streamed) *streamed = ctx.Streamed;
    if (writeError) *writeError = ctx.StreamError;
    return ok && ctx.StreamError == 0;
}

void TIEIO::SaveToFile(const std::string& fileName, int FileType) { saveEncoded(fileName, FileType, nullptr); }

void TIEIO::saveEncoded(const std::string& fileName, int FileType, std::vector<uint8_t>* encoded) {
    if (fileName.empty()) return;
    WorkScope scope(workDepth_, [this] { finishWork(); });
    Aborting = true;
    SaveError = 0;
    SaveTargetDamaged = false;
    SaveCompleteCopy.clear();
    int type = FileType;
    if (type <= 0) {
        type = IEFileNameToSaveFormat(fileName);
        if (type == 0) type = params_.FileType;
        if (type == 0) type = ioJPEG;
    }
    if (type != ioPDF && type != ioLYR && type != ioSVG) {
        TIEBitmap* pic = picture();
        if (!pic || !pic->IsAllocated()) throw EIEException("Active layer does not contain bitmap");
    }
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(type);
    if (!info || !info->WriteFunction) {
        SaveError = IENoWriter;
        return;  // nothing written, nothing raised
    }
    try {
        // The target is checked before the picture is encoded: a refused one costs no encoding.
        TIEFileCommit commit(fileName);
        std::vector<uint8_t> bytes;
        bool streamed = false;
        if (encoded && type == ioJPEG) {
            bytes = std::move(*encoded);  // encoded while it was being read
        } else {
            // Writers that can write straight into the new file (a file written in place gets
            // its bytes from memory, in one go).
            int writeError = 0;
            const int fd = commit.InPlace() ? -1 : commit.Fd();
            if (!encode(bytes, type, nullptr, fd, &streamed, &writeError)) {
                if (writeError != 0)
                    throw EFCreateError("Cannot create file \"" + expandedName(fileName) + "\". " +
                                            std::strerror(writeError),
                                        writeError);
                SaveError = IEWriterFailed;
                return;
            }
        }
        // The picture, when not needed after the save, goes back while the file is synced.
        std::thread release;
        struct Join {
            std::thread& t;
            ~Join() {
                if (t.joinable()) t.join();
            }
        } joinRelease{release};
        if (FreePictureWhenEncoded && picture()) {
            TIEBitmap* pic = picture();
            try {
                release = std::thread([pic] { pic->FreeImage(); });
            } catch (const std::system_error&) {
                pic->FreeImage();
            }
        }
        if (streamed) commit.Commit();
        else commit.CommitBytes(bytes.data(), bytes.size());
    } catch (const EFCreateError& e) {
        SaveError = e.ErrorCode() != 0 ? e.ErrorCode() : EIO;
        SaveTargetDamaged = e.TargetDamaged();
        SaveCompleteCopy = e.CompleteCopy();
        throw;
    }
    SaveError = 0;
    params_.FileName = fileName;
    params_.FileType = type;
    Aborting = false;
}

bool TIEIO::LoadAndSave(const std::string& in, const std::string& out, int FileType) {
    TIEBitmap* pic = picture();
    const int outType = FileType > 0 ? FileType : IEFileNameToSaveFormat(out);
    const bool pipelined = pic && !pic->IsAllocated() && !pic->HasAlphaChannel() && IEExtToFileFormat(in) == ioJPEG &&
                           outType == ioJPEG;
    if (pipelined) {
        std::atomic<int> rows{IERowsPending};
        std::vector<uint8_t> bytes;
        bool encoded = false;
        std::thread writer([&] {
            // Until the reader has allocated the picture there is nothing to look at.
            int v = rows.load(std::memory_order_acquire);
            while (v == IERowsPending) {
                rows.wait(v, std::memory_order_acquire);
                v = rows.load(std::memory_order_acquire);
            }
            if (v == IERowsFailed) return;
            try {
                encoded = encode(bytes, ioJPEG, &rows);
            } catch (...) {
                encoded = false;
            }
        });
        struct Join {
            std::atomic<int>& rows;
            std::thread& t;
            TIEIO* io;
            ~Join() {
                if (rows.load() == IERowsPending) IEPublishRows(&rows, IERowsFailed);
                io->streamRows_ = nullptr;
                if (t.joinable()) t.join();
            }
        };
        bool loaded = false;
        {
            Join join{rows, writer, this};
            streamRows_ = &rows;
            loaded = LoadFromFileFormat(in, ioJPEG);  // raises EFOpenError
            if (!loaded && rows.load() != IERowsFailed) IEPublishRows(&rows, IERowsFailed);
        }
        if (loaded) {
            // A picture turned upright at load was encoded (if at all) from its stored rows.
            if (params_.Orientation != 1) encoded = false;
            saveEncoded(out, FileType, encoded ? &bytes : nullptr);
            return true;
        }
        // Not a JPEG after all (or a broken one): the ordinary way, content detection included,
        // from an empty picture again.
        pic->FreeImage();
        pic->ColorProfile.clear();
    }
    if (!LoadFromFile(in, true)) return false;
    SaveToFile(out, FileType);
    return true;
}
