// Loading and saving as the window does, shared by the subcommands of tessaro-cli.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "detect/finding.h"

class TIEViewBase;

// The language of the help and the messages: Chinese when the locale that governs messages
// starts with "zh" (LC_ALL, else LC_MESSAGES, else LANG: the first one that is set and not
// empty), English otherwise. Decided once per run.
bool CliSpeaksChinese();
// `en` or `zh`, by the language above.
inline const char* CliText(const char* en, const char* zh) { return CliSpeaksChinese() ? zh : en; }

// "Cannot open file: " path, or "无法打开文件：" path, on standard error.
void CliReportOpenFailure(const std::string& path);

// Loads frame `frame` of `path` into the view: extension first, then content. False when the file
// cannot be loaded or has no such frame (a single-picture file has only frame 0).
bool CliLoadLikeWindow(TIEViewBase& view, const std::string& path, int frame);
// Saves the view's picture in the format `path`'s extension names. False when nothing was
// written (no writer for the format, or the file could not be created); `reason` then says why.
// `fileType` (from CliOutputType) chooses the format; 0 lets the extension choose.
bool CliSaveLikeWindow(TIEViewBase& view, const std::string& path, std::string* reason = nullptr, int fileType = 0);
// The format an output is written in: the one `format` names (an extension: "png", "jpg"), or
// else the one the output's extension names. An output without a known extension and without
// `format`, or an unknown `format`, is refused with the list of extensions on standard error.
bool CliOutputType(const std::string& output, const std::string& format, int& fileType);
// Loads frame `frame` of the picture on standard input (read to its end; the format from the
// content). False as for CliLoadLikeWindow.
bool CliLoadFromStdin(TIEViewBase& view, int frame);
// Writes the view's picture in format `type` to standard output. False, with `reason`, when
// the format has no writer, the writer failed or the output could not take the bytes.
bool CliSaveToStdout(TIEViewBase& view, int type, std::string* reason = nullptr);
// Why the last save of the view's I/O object failed, after `error` (null when it raised nothing).
std::string CliSaveFailure(TIEViewBase& view, const std::exception* error);
// "Cannot save file: " path " (" reason ")", or "无法保存文件：" path "（" reason "）", on
// standard error.
void CliReportSaveFailure(const std::string& path, const std::string& reason);

// Proposals of what to hide, shared by `detect` and `mosaic --auto` (cli/detect_command.cpp).
extern const char* const kCliDefaultFind;  // "faces,numbers,codes,plates"
// Parses --find / --auto; warns about kinds this build cannot find and drops them. False (with a
// message) for an unknown name.
bool CliParseFind(const std::string& value, TFindKinds& kinds);
// Searches the view's picture (with progress on a terminal) in the helper processes; HidingPolygon
// gives the regions. False, with each failure named on standard error, when some kind could not
// be searched (`found` then holds what the other kinds found).
bool CliFind(TIEViewBase& view, TFindKinds kinds, std::vector<TFinding>& found);
// Exit status when a search failed.
constexpr int kCliSearchFailed = 4;
