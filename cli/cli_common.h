// Loading and saving as the window does, shared by the subcommands of tessaro-cli.
#pragma once

#include <exception>
#include <string>

class TIEViewBase;

extern const char* const kCliCannotOpen;  // "无法打开文件："
extern const char* const kCliCannotSave;  // "无法保存文件："

// Loads frame `frame` of `path` into the view: extension first, then content. False when the file
// cannot be loaded or has no such frame (a single-picture file has only frame 0).
bool CliLoadLikeWindow(TIEViewBase& view, const std::string& path, int frame);
// Saves the view's picture in the format `path`'s extension names. False when nothing was
// written (no writer for the format, or the file could not be created); `reason` then says why.
bool CliSaveLikeWindow(TIEViewBase& view, const std::string& path, std::string* reason = nullptr);
// Why the last save of the view's I/O object failed, after `error` (null when it raised nothing).
std::string CliSaveFailure(TIEViewBase& view, const std::exception* error);
// "无法保存文件：" path "（" reason "）" on standard error.
void CliReportSaveFailure(const std::string& path, const std::string& reason);
