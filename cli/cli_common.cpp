#include "cli/cli_common.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <unistd.h>

#include "core/view_base.h"
#include "io/file_formats.h"
#include "io/ie_io.h"
#include "io/load_failure.h"

namespace {

bool chineseLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::strncmp(v, "zh", 2) == 0;
    }
    return false;
}

// The reason a save failed, in English; the window's (Chinese) words come from the I/O layer.
std::string englishSaveError(int code) {
    switch (code) {
        case IENotRegularFile: return "the target is not a regular file";
        case IENoWriter: return "saving in this format is not supported";
        case IEWriterFailed: return "this picture cannot be written in this format";
        case EISDIR: return "the target is a folder";
        case EACCES:
        case EPERM: return "no permission to write";
        case ENOSPC: return "no space left on the disk";
        case EDQUOT: return "disk quota exceeded";
        case EROFS: return "the file system is read-only";
        case ENOENT:
        case ENOTDIR: return "the folder does not exist";
        case ENAMETOOLONG: return "the file name is too long";
        case EFBIG: return "the file is too large";
        case EIO: return "error while writing to the disk";
        default: return code > 0 ? std::strerror(code) : "unknown error";
    }
}

void noteNoFrame(int frame, int frames) {
    TIELoadFailure f;
    f.Kind = TIELoadFailureKind::NoFrame;
    f.Frame = frame;
    f.Frames = frames;
    IELastLoadFailure() = f;
}

std::string saveErrorText(int code) { return CliSpeaksChinese() ? IESaveErrorText(code) : englishSaveError(code); }

}  // namespace

bool CliSpeaksChinese() {
    static const bool chinese = chineseLocale();
    return chinese;
}

void CliReportOpenFailure(const std::string& path) {
    const std::string why = IELoadFailureText(IELastLoadFailure(), CliSpeaksChinese());
    if (why.empty()) std::fprintf(stderr, CliText("Cannot open file: %s\n", "无法打开文件：%s\n"), path.c_str());
    else std::fprintf(stderr, CliText("Cannot open file: %s (%s)\n", "无法打开文件：%s（%s）\n"), path.c_str(), why.c_str());
}

bool CliLoadLikeWindow(TIEViewBase& view, const std::string& path, int frame) {
    TIEIO* io = IOOf(view);
    io->Params().ImageIndex = frame;
    try {
        if (!io->LoadFromFile(path, true)) {
            // A reader of several frames refuses an index past its last one.
            if (frame > 0 && io->ParamsFromFile(path) && frame >= std::max(io->Params().ImageCount, 1)) {
                IELastLoadFailure() = {};
                noteNoFrame(frame, std::max(io->Params().ImageCount, 1));
            }
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    // Readers of single-picture formats ignore the index; a frame they do not have is an error.
    if (frame < std::max(io->Params().ImageCount, 1)) return true;
    noteNoFrame(frame, std::max(io->Params().ImageCount, 1));
    return false;
}

bool CliLoadFromStdin(TIEViewBase& view, int frame) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (bytes.empty()) return false;
    TIEIO* io = IOOf(view);
    io->Params().ImageIndex = frame;
    try {
        if (!io->LoadFromBuffer(bytes.data(), bytes.size(), 0)) return false;
    } catch (const std::exception&) {
        return false;
    }
    return frame < std::max(io->Params().ImageCount, 1);
}

bool CliSaveToStdout(TIEViewBase& view, int type, std::string* reason) {
    TIEIO* io = IOOf(view);
    std::vector<uint8_t> bytes;
    bool ok = false;
    try {
        ok = io->SaveToBuffer(bytes, type);
    } catch (const std::exception& e) {
        if (reason) *reason = e.what();
        return false;
    }
    if (!ok) {
        if (reason) *reason = saveErrorText(IEWriterFailed);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (reason) *reason = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CliSaveLikeWindow(TIEViewBase& view, const std::string& path, std::string* reason, int type) {
    if (path.empty()) return false;
    TIEIO* io = IOOf(view);
    try {
        io->SaveToFile(path, type);
    } catch (const std::exception& e) {
        if (reason) *reason = CliSaveFailure(view, &e);
        return false;
    }
    if (io->Aborting && reason) *reason = CliSaveFailure(view, nullptr);
    return !io->Aborting;
}

bool CliOutputType(const std::string& output, const std::string& format, int& fileType) {
    fileType = 0;
    if (!format.empty()) {
        // Named as a file's extension names it, with or without its dot.
        const std::string ext = format[0] == '.' ? format.substr(1) : format;
        fileType = !ext.empty() && ext.find_first_of("./") == std::string::npos ? IEFileNameToSaveFormat("x." + ext) : 0;
    } else {
        fileType = IEFileNameToSaveFormat(output);
    }
    // A known format without a writer is refused by the save itself, with its reason.
    if (fileType != 0) return true;
    // The extensions the writers of this build answer to.
    std::string list;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.CanWrite) continue;
        for (std::string ext : IEFileFormatExtensions(f.FileType)) {
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (IEFileNameToSaveFormat("x." + ext) != f.FileType) continue;
            list += (list.empty() ? "" : ", ") + ext;
        }
    }
    if (!format.empty()) {
        std::fprintf(stderr, CliText("Unknown value for --format: %s (known: %s)\n", "参数 --format 的值未知：%s（可用：%s）\n"),
                     format.c_str(), list.c_str());
    } else {
        std::fprintf(stderr,
                     CliText("The output's extension names no format that can be written: %s\n"
                             "Known extensions: %s (or give --format)\n",
                             "输出文件的扩展名不是可写入的格式：%s\n可用的扩展名：%s（或用 --format 指定）\n"),
                     output.c_str(), list.c_str());
    }
    return false;
}

std::string CliSaveFailure(TIEViewBase& view, const std::exception* error) {
    TIEIO* io = IOOf(view);
    const int code = io->SaveError;
    std::string text = code != 0 ? saveErrorText(code) : error ? error->what() : saveErrorText(IEWriterFailed);
    if (io->SaveTargetDamaged) {
        if (CliSpeaksChinese()) {
            text += "；" + IESaveDamageText(true, io->SaveCompleteCopy);
        } else {
            text += "; the file may now be damaged";
            if (!io->SaveCompleteCopy.empty())
                text += "; the complete new file is " + io->SaveCompleteCopy + ", which the next save writes into it";
        }
    }
    return text;
}

void CliReportSaveFailure(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, CliText("Cannot save file: %s (%s)\n", "无法保存文件：%s（%s）\n"), path.c_str(), reason.c_str());
}
