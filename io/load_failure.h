// Why the last load failed, in words for the user: the readers and the I/O object note the reason
// where they find it (the first note of a load wins: it is the most precise), the window and
// tessaro-cli say it.
#pragma once

#include <cstdint>
#include <string>

enum class TIELoadFailureKind {
    None,
    Missing,      // no such file
    Unreadable,   // it cannot be opened or read (ErrorCode), or is no regular file
    NotAPicture,  // no reader knows its content
    Damaged,      // truncated or damaged (Format)
    TooLarge,     // Width x Height over Limit pixels
    Unsupported,  // a kind of the format this program does not read (What: "12-bit JPEG")
    NoFrame,      // frame Frame does not exist (Frames frames)
};

struct TIELoadFailure {
    TIELoadFailureKind Kind = TIELoadFailureKind::None;
    int ErrorCode = 0;
    std::string Format;  // the format's full name
    int64_t Width = 0, Height = 0, Limit = 0;
    std::string What;
    int Frame = 0, Frames = 0;
};

// The reason of the last load on this thread. TIEIO::LoadFromFile clears it at its start.
TIELoadFailure& IELastLoadFailure();
// Notes `f` unless a reason was noted already during this load.
void IENoteLoadFailure(const TIELoadFailure& f);
void IENoteTooLarge(int64_t width, int64_t height, int64_t limit);
void IENoteUnsupported(const std::string& what);
// The reason in the window's words (Chinese) or in English; empty for None.
std::string IELoadFailureText(const TIELoadFailure& f, bool chinese);
