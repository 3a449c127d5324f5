// Putting a finished file where the user named it.
//
// A save encodes the complete file first (into memory, or into the descriptor a TIEFileCommit
// hands out), then commits it. What committing means depends on the target:
//  - a new name, or a regular file with one name, owned by the user, in a folder the user can
//    write: the temporary file beside it is synced and renamed over it, then the folder is synced.
//    At every moment the name holds the whole old file or the whole new one. The temporary file
//    has no name until the commit (O_TMPFILE) where the file system allows it, so that a save cut
//    short leaves nothing behind; its name is ".NAME.XXXXXX", NAME shortened to fit.
//  - any other regular file (more than one name, another owner or group, a folder the user cannot
//    write): the finished bytes are written into the existing file (space reserved first, then
//    written, cut to length and synced). Every name of the file shows the new picture, and its
//    owner, permissions and other attributes stay. Replacing it by a new file would leave the
//    old picture readable under its other names: after a mosaic that is a leak.
//  - an existing target that is not a regular file (folder, pipe, socket, device) is refused
//    before anything is written anywhere.
// Symbolic links are followed: the file a link points to is replaced, the link itself stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Error codes beside errno values, carried by EFCreateError and TIEIO::SaveError.
constexpr int IENotRegularFile = -1;  // the target exists and is no regular file
constexpr int IENoWriter = -2;        // the chosen format cannot be written
constexpr int IEWriterFailed = -3;    // the format's writer gave up on this picture

// The reason a save failed, in the window's words: an errno value or one of the codes above.
std::string IESaveErrorText(int code);

class TIEFileCommit {
public:
    // Checks the target and prepares the place the encoded file goes. Raises EFCreateError, with
    // nothing written, when the target is refused or no temporary file can be made.
    explicit TIEFileCommit(const std::string& fileName);
    // Without a successful commit the temporary file goes and the target stays as it was.
    ~TIEFileCommit();
    TIEFileCommit(const TIEFileCommit&) = delete;
    TIEFileCommit& operator=(const TIEFileCommit&) = delete;

    // The temporary file: write the complete encoded file into it from offset 0, then Commit().
    int Fd();
    // Puts what was written to Fd() in place. Raises EFCreateError; then the target is as before,
    // except after a failure in the middle of writing into an existing file in place.
    void Commit();
    // The same for a file encoded in memory (an in-place commit needs no temporary file then).
    void CommitBytes(const uint8_t* data, size_t size);

    // True when the commit writes into the existing file instead of renaming (tests).
    bool InPlace() const { return inPlace_; }

private:
    void openTemp();
    void nameTemp();
    void commitInPlace(const uint8_t* data, size_t size);
    [[noreturn]] void fail(int err);

    std::string fileName_;  // as the user named it (for messages)
    std::string target_;    // the file to replace, symbolic links followed
    std::string dir_;
    bool exists_ = false;
    bool inPlace_ = false;
    unsigned mode_ = 0;     // permissions a new file gets
    long long oldSize_ = 0;
    int targetFd_ = -1;     // the existing file, open for writing (in place)
    int tempFd_ = -1;
    std::string tempName_;  // named temporary file beside the target (rename); empty when unnamed
    bool unnamed_ = false;  // the temporary file for the rename has no name yet (O_TMPFILE)
    bool committed_ = false;
};

// Writes all `n` bytes at `offset` of `fd`, as often as the kernel stops short. False, with the
// errno value in `err`, when it cannot.
bool IEWriteAt(int fd, const uint8_t* p, size_t n, uint64_t offset, int& err);

// Writes `data` to `fileName` as TIEFileCommit describes. Raises EFCreateError when the file
// cannot be created or written; the old file (if any) is then intact and no temporary file is
// left behind.
void IEWriteFileAtomically(const std::string& fileName, const std::vector<uint8_t>& data);
