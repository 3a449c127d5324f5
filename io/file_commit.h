// Putting a finished file where the user named it.
//
// A save encodes the complete file first (into memory, or into the descriptor a TIEFileCommit
// hands out), then commits it. What committing means depends on the target:
//  - a new name, or a regular file with one name, owned by the user, in a folder the user can
//    write: the file is encoded into an unnamed file in the target's folder (O_TMPFILE), which
//    gets a name only once it is complete and synced (linkat), and that name is renamed over the
//    target, then the folder is synced. At every moment the name holds the whole old file or the
//    whole new one, and a save that dies leaves nothing behind. Where the file system has no
//    unnamed files, a named hidden sibling stands in; siblings of the same target older than an
//    hour (left by saves that died) are removed by the next save.
//  - any other regular file (more than one name, another owner or group, a folder the user cannot
//    write): the bytes go into the existing file, so that every name of it shows the new picture
//    and its owner, permissions and other attributes stay. Replacing it by a new file would leave
//    the old picture readable under its other names: after a mosaic that is a leak. The complete
//    new file is first written and synced beside the target under a name derived from the
//    target's (".NAME.complete"), when the folder can be written, and recorded in the
//    unfinished-saves folder; then it is copied into the target under an exclusive flock, the
//    target is synced, and the sibling and the record go. A save that dies during the copy
//    leaves the sibling: the next save of that target and the next start of the window
//    (IEFinishUnfinishedSaves) finish the copy. Where no sibling can be written, the bytes are
//    copied from memory or a temporary file, and a write that fails part-way leaves the file
//    damaged, which the error says. A failure before the first byte is written into the target
//    leaves it byte-identical, length included.
//  - an existing target that is not a regular file (folder, pipe, socket, device) is refused
//    before anything is written anywhere.
// Both paths take the flock of an existing target for their final step, so that two saves of one
// file never interleave their bytes.
// Symbolic links are followed: the file a link points to is replaced, the link itself stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Error codes beside errno values, carried by EFCreateError and TIEIO::SaveError.
constexpr int IENotRegularFile = -1;  // the target exists and is no regular file
constexpr int IENoWriter = -2;        // the chosen format cannot be written
constexpr int IEWriterFailed = -3;    // the format's writer gave up on this picture

// The reason a save failed, in the window's words: an errno value or one of the codes above.
std::string IESaveErrorText(int code);
// What a failed save left of an existing file, in the window's words: empty when the file is as it
// was; that it may be damaged, and where the complete new file is when `completeCopy` is given.
std::string IESaveDamageText(bool damaged, const std::string& completeCopy);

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
    // except after a failure in the middle of writing into an existing file in place, which the
    // error's TargetDamaged() and CompleteCopy() tell.
    void Commit();
    // The same for a file encoded in memory.
    void CommitBytes(const uint8_t* data, size_t size);

    // True when the commit writes into the existing file instead of renaming (tests).
    bool InPlace() const { return inPlace_; }
    // The sibling an in-place commit writes the complete file to first (tests).
    const std::string& CompleteSibling() const { return completeName_; }

private:
    void openTemp();
    bool openUnnamedInFolder();
    void commitInPlace(const uint8_t* data, size_t size);
    bool writeCompleteSibling(const uint8_t* data, size_t size);
    void dropCompleteSibling();
    [[noreturn]] void fail(int err, bool damaged = false, const std::string& completeCopy = {});

    std::string fileName_;  // as the user named it (for messages)
    std::string target_;    // the file to replace, symbolic links followed
    std::string dir_;
    std::string completeName_;  // ".NAME.complete" beside the target
    std::string recordName_;    // the unfinished-save record of an in-place copy
    bool exists_ = false;
    bool inPlace_ = false;
    unsigned mode_ = 0;     // permissions a new file gets
    unsigned gid_ = 0;
    bool keepGroup_ = false;
    long long oldSize_ = 0;
    unsigned long long dev_ = 0, ino_ = 0;
    int targetFd_ = -1;     // the existing file, open for writing
    int tempFd_ = -1;
    bool tempInFolder_ = false;  // tempFd_ is an unnamed file in the target's folder
    std::string tempName_;  // named temporary file beside the target (rename); empty when unnamed
    bool siblingWritten_ = false;
    bool committed_ = false;
};

// An in-place save that died during its copy, as IEFinishUnfinishedSaves found it.
struct TIEUnfinishedSave {
    std::string Target;        // the file the save was copying into
    std::string CompleteCopy;  // the complete new file beside it
    bool Finished = false;     // the copy was finished and the sibling removed
};
// Finishes the copies of in-place saves that died, from the records in the unfinished-saves
// folder. A target that is gone, no regular file any more or no longer the file the save wrote
// into is left alone and reported with Finished false (its complete copy stays); one that
// another save holds locked is skipped (that save finishes it).
std::vector<TIEUnfinishedSave> IEFinishUnfinishedSaves();
// The folder of those records: $XDG_STATE_HOME/tessaro/unfinished-saves (default
// ~/.local/state/...). A folder set with IESetUnfinishedSavesFolder takes precedence (tests).
std::string IEUnfinishedSavesFolder();
void IESetUnfinishedSavesFolder(const std::string& folder);

// Called before each write into an existing file in place with the offset and length; a result
// other than 0 fails that write with that errno value. Fault injection for tests; empty by default.
using TIEInPlaceWriteHook = std::function<int(uint64_t offset, size_t size)>;
void IESetInPlaceWriteHook(TIEInPlaceWriteHook hook);

// Writes all `n` bytes at `offset` of `fd`, as often as the kernel stops short. False, with the
// errno value in `err`, when it cannot.
bool IEWriteAt(int fd, const uint8_t* p, size_t n, uint64_t offset, int& err);

// Writes `data` to `fileName` as TIEFileCommit describes. Raises EFCreateError when the file
// cannot be created or written; the old file (if any) is then intact and no temporary file is
// left behind.
void IEWriteFileAtomically(const std::string& fileName, const std::vector<uint8_t>& data);
