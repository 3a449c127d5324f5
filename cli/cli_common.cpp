#include "cli/cli_common.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/view_base.h"
#include "io/ie_io.h"

const char* const kCliCannotOpen = "无法打开文件：";
const char* const kCliCannotSave = "无法保存文件：";

bool CliLoadLikeWindow(TIEViewBase& view, const std::string& path, int frame) {
    TIEIO* io = IOOf(view);
    io->Params().ImageIndex = frame;
    try {
        if (!io->LoadFromFile(path, true)) return false;
    } catch (const std::exception&) {
        return false;
    }
    // Readers of single-picture formats ignore the index; a frame they do not have is an error.
    return frame < std::max(io->Params().ImageCount, 1);
}

bool CliSaveLikeWindow(TIEViewBase& view, const std::string& path, std::string* reason) {
    if (path.empty()) return false;
    TIEIO* io = IOOf(view);
    try {
        io->SaveToFile(path, 0);
    } catch (const std::exception& e) {
        if (reason) *reason = CliSaveFailure(view, &e);
        return false;
    }
    if (io->Aborting && reason) *reason = CliSaveFailure(view, nullptr);
    return !io->Aborting;
}

std::string CliSaveFailure(TIEViewBase& view, const std::exception* error) {
    const int code = IOOf(view)->SaveError;
    if (code != 0) return IESaveErrorText(code);
    return error ? error->what() : IESaveErrorText(IEWriterFailed);
}

void CliReportSaveFailure(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "%s%s（%s）\n", kCliCannotSave, path.c_str(), reason.c_str());
}
