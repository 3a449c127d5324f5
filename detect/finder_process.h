// The search for proposals, run in helper processes (the program `tessaro-finder` in lib/tessaro/
// beside the program's bin/ folder). The libraries behind the finders are large and not ours: an
// abort, a crash, a hang or running out of memory in one of them must not end the window with the
// user's picture and history, nor a command line with a half-done job. Each group of kinds that
// one library finds (faces; text, numbers and plates; codes) is searched in a process of its own,
// so the kinds that finish still give their proposals when another group fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "detect/finding.h"

class TIEBitmap;

// Why a group of kinds gave nothing.
struct TFindFailure {
    enum TCause : uint8_t {
        NotStarted,   // the helper program is missing or could not be started
        Crashed,      // it ended by a signal (an abort, a segmentation fault …)
        OutOfMemory,  // its memory ran out
        NoAnswer,     // it said nothing for too long and was stopped
        BadAnswer,    // it ended without a complete answer
    };
    TFindKinds Kinds = 0;  // the kinds left unsearched
    TCause Cause = NotStarted;
    int Signal = 0;  // for Crashed
};

struct TFindOutcome {
    std::vector<TFinding> Found;  // top to bottom, as FindAll gives them
    std::vector<TFindFailure> Failures;
    bool Cancelled = false;  // stopped by `cancelled`: Found and Failures are empty
};

// Searches `bitmap` for the `wanted` kinds in helper processes. `progress` (may be empty) gets
// 0 … 1 on the calling thread; `cancelled` (may be empty) is asked every few milliseconds on the
// calling thread, and a true answer stops every helper at once.
TFindOutcome FindApart(const TIEBitmap& bitmap, TFindKinds wanted, const TFindProgress& progress,
                       const std::function<bool()>& cancelled = {});

// The kinds FindApart can search for here: those of the finders this build has whose data files
// are installed, when the helper program is there. Looks at files only; starts nothing.
TFindKinds FindableKinds();

// The helper program this process starts: $TESSARO_FINDER when set, else lib/tessaro/tessaro-finder
// beside the running program's bin/ folder (in the build tree: build/<preset>/lib/tessaro/).
std::string FinderProgram();

// A failure in words, for a person: "人脸（程序库异常终止，信号 6）" or "faces (the library
// aborted, signal 6)".
std::string FindFailureText(const TFindFailure& failure, bool chinese);
// The reason alone: "程序库异常中止，信号 6" or "the library aborted, signal 6".
std::string FindFailureReason(const TFindFailure& failure, bool chinese);
