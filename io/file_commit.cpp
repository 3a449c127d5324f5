#include "io/file_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/user_text.h"
#include "io/ie_io.h"

namespace {

std::string expandedName(const std::string& fileName) {
    std::error_code ec;
    auto p = std::filesystem::absolute(fileName, ec);
    return ec ? fileName : p.lexically_normal().string();
}

// The file a symbolic link finally names, also when that file does not exist yet (a save through
// a dangling link creates the file, not a regular file in place of the link). `fileName` itself
// when it is no link or the chain cannot be followed.
std::string followLinks(const std::string& fileName) {
    std::string name = fileName;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat lst{};
        if (::lstat(name.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return name;
        if (char* real = ::realpath(name.c_str(), nullptr)) {
            std::string r(real);
            std::free(real);
            return r;
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(name.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return name;
        std::filesystem::path next(std::string(buf, static_cast<size_t>(n)));
        if (next.is_relative()) next = std::filesystem::path(name).parent_path() / next;
        name = next.string();
    }
    return fileName;
}


void syncFolder(const std::string& dir) {
    // The rename is only durable once the folder's entry is; a folder that cannot be opened or
    // synced (some file systems refuse) leaves the new file in place all the same.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool IEWriteAt(int fd, const uint8_t* p, size_t n, uint64_t offset, int& err) {
    while (n > 0) {
        const ssize_t k = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (k < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (k == 0) {
            err = EIO;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
        offset += static_cast<uint64_t>(k);
    }
    return true;
}

std::string IESaveErrorText(int code) {
    switch (code) {
        case IENotRegularFile: return UserText("SaveFailure", "目标不是普通文件");
        case IENoWriter: return UserText("SaveFailure", "不支持保存为这种格式");
        case IEWriterFailed: return UserText("SaveFailure", "这张图片无法以这种格式写入");
        case EISDIR: return UserText("SaveFailure", "目标是一个文件夹");
        case EACCES:
        case EPERM: return UserText("SaveFailure", "没有写入权限");
        case ENOSPC: return UserText("SaveFailure", "磁盘空间不足");
        case EDQUOT: return UserText("SaveFailure", "超出磁盘配额");
        case EROFS: return UserText("SaveFailure", "文件系统是只读的");
        case ENOENT:
        case ENOTDIR: return UserText("SaveFailure", "文件夹不存在");
        case ENAMETOOLONG: return UserText("SaveFailure", "文件名太长");
        case EFBIG: return UserText("SaveFailure", "文件太大");
        case EIO: return UserText("SaveFailure", "写入磁盘时出错");
        default: return code > 0 ? std::string(std::strerror(code)) : UserText("SaveFailure", "未知错误");
    }
}


namespace {

// Siblings of a target are named after it: "." + stem + a suffix of at most 9 bytes, within
// NAME_MAX. A name too long for that keeps its first bytes (cut on a character boundary) and a
// hash of the whole.
constexpr size_t kStemMax = NAME_MAX - 10;
const char* const kCompleteSuffix = ".complete";
constexpr int kRandomSuffix = 6;  // ".XXXXXX": temporary siblings
constexpr time_t kStaleAge = 3600;

uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string siblingStem(const std::string& base) {
    if (base.size() <= kStemMax) return base;
    size_t cut = kStemMax - 17;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    return base.substr(0, cut) + "~" + hex16(fnv1a(base));
}

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool randomSuffix(char* out) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char r[kRandomSuffix];
    if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        static unsigned long long counter = 0;
        unsigned long long x = static_cast<unsigned long long>(::getpid()) * 1000003ull + ++counter + std::time(nullptr);
        for (unsigned char& c : r) c = static_cast<unsigned char>(x >>= 5);
    }
    for (int i = 0; i < kRandomSuffix; ++i) out[i] = alphabet[r[i] % 62];
    out[kRandomSuffix] = 0;
    return true;
}

// Names a file opened with O_TMPFILE. False (errno set) when it cannot.
bool linkUnnamed(int fd, const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Temporary siblings ".STEM.XXXXXX" of a target that saves which died left behind.
void removeStaleSiblings(const std::string& dir, const std::string& stem) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const std::string prefix = "." + stem + ".";
    const time_t now = std::time(nullptr);
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() != prefix.size() + kRandomSuffix || n.compare(0, prefix.size(), prefix) != 0) continue;
        bool random = true;
        for (size_t i = prefix.size(); i < n.size(); ++i) random &= std::isalnum(static_cast<unsigned char>(n[i])) != 0;
        if (!random) continue;
        struct stat st{};
        if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid == ::geteuid() && now - st.st_mtime > kStaleAge) ::unlinkat(::dirfd(d), n.c_str(), 0);
    }
    ::closedir(d);
}

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
TIEInPlaceWriteHook& writeHook() {
    static TIEInPlaceWriteHook h;
    return h;
}
std::string& unfinishedOverride() {
    static std::string f;
    return f;
}

// Writes into an existing file in place, through the test hook.
bool writeInPlace(int fd, const uint8_t* p, size_t n, uint64_t offset, int& err) {
    TIEInPlaceWriteHook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = writeHook();
    }
    if (hook) {
        if (const int injected = hook(offset, n)) {
            err = injected;
            return false;
        }
    }
    return IEWriteAt(fd, p, n, offset, err);
}

constexpr size_t kCopyChunk = size_t{256} << 10;

// Copies `size` bytes (from `data`, or from `src` when data is null) into `dst` from offset 0.
// `written` counts what reached the target.
bool copyInto(int dst, const uint8_t* data, int src, uint64_t size, uint64_t& written, int& err) {
    std::vector<uint8_t> buf(data ? 0 : kCopyChunk);
    written = 0;
    while (written < size) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, size - written));
        const uint8_t* p = data ? data + written : buf.data();
        if (!data) {
            size_t got = 0;
            while (got < n) {
                const ssize_t k = ::pread(src, buf.data() + got, n - got, static_cast<off_t>(written + got));
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) {
                    err = k < 0 ? errno : EIO;
                    return false;
                }
                got += static_cast<size_t>(k);
            }
        }
        if (!writeInPlace(dst, p, n, written, err)) return false;
        written += n;
    }
    return true;
}

bool lockExclusive(int fd, bool wait) {
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

std::string recordFor(const std::string& target) {
    const std::string folder = IEUnfinishedSavesFolder();
    return folder.empty() ? std::string() : folder + "/" + hex16(fnv1a(target)) + ".save";
}

// The record of an in-place copy about to start: NUL-separated target, complete copy, device,
// inode. False when it cannot be written (the sibling alone then lets the next save finish).
bool writeRecord(const std::string& record, const std::string& target, const std::string& complete,
                 unsigned long long dev, unsigned long long ino) {
    if (record.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(record).parent_path(), ec);
    std::string body = "TESSARO-SAVE";
    body += '\0';
    for (const std::string& part : {target, complete, std::to_string(dev), std::to_string(ino)}) {
        body += part;
        body += '\0';
    }
    const std::string tmp = record + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int err = 0;
    const bool ok = IEWriteAt(fd, reinterpret_cast<const uint8_t*>(body.data()), body.size(), 0, err) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), record.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncFolder(std::filesystem::path(record).parent_path().string());
    return true;
}

// Copies the complete sibling `complete` into the locked target `fd`, cuts it to length and
// syncs it, then removes the sibling and `record`. Absent sibling: nothing to do, true.
bool finishCopy(int fd, const std::string& complete, const std::string& record, const std::string& dir, int& err) {
    const int src = ::open(complete.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (src < 0) {
        if (errno != ENOENT) {
            err = errno;
            return false;
        }
        if (!record.empty()) ::unlink(record.c_str());
        return true;
    }
    struct stat st{};
    uint64_t written = 0;
    bool ok = ::fstat(src, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) err = IENotRegularFile;
    ok = ok && copyInto(fd, nullptr, src, static_cast<uint64_t>(st.st_size), written, err);
    ::close(src);
    if (ok && (::ftruncate(fd, st.st_size) != 0 || ::fsync(fd) != 0)) {
        err = errno;
        ok = false;
    }
    if (!ok) return false;
    ::unlink(complete.c_str());
    if (!record.empty()) ::unlink(record.c_str());
    syncFolder(dir);
    return true;
}

}  // namespace

std::string IEUnfinishedSavesFolder() {
    if (!unfinishedOverride().empty()) return unfinishedOverride();
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/tessaro/unfinished-saves";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/tessaro/unfinished-saves";
    return {};
}

void IESetUnfinishedSavesFolder(const std::string& folder) { unfinishedOverride() = folder; }

void IESetInPlaceWriteHook(TIEInPlaceWriteHook hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    writeHook() = std::move(hook);
}

std::vector<TIEUnfinishedSave> IEFinishUnfinishedSaves() {
    std::vector<TIEUnfinishedSave> result;
    const std::string folder = IEUnfinishedSavesFolder();
    if (folder.empty()) return result;
    std::error_code ec;
    std::vector<std::string> records;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string n = e.path().string();
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".save") == 0) records.push_back(n);
    }
    std::sort(records.begin(), records.end());
    for (const std::string& record : records) {
        std::string body;
        {
            const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st{};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536) {
                body.resize(static_cast<size_t>(st.st_size));
                if (::pread(fd, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size())) body.clear();
            }
            ::close(fd);
        }
        std::vector<std::string> parts;
        for (size_t start = 0; start < body.size();) {
            const size_t z = body.find('\0', start);
            if (z == std::string::npos) break;
            parts.push_back(body.substr(start, z - start));
            start = z + 1;
        }
        if (parts.size() != 5 || parts[0] != "TESSARO-SAVE") {
            ::unlink(record.c_str());  // not one of ours, or cut short before it was in place
            continue;
        }
        TIEUnfinishedSave u{parts[1], parts[2], false};
        struct stat cst{};
        if (::lstat(u.CompleteCopy.c_str(), &cst) != 0) {
            ::unlink(record.c_str());  // finished (or removed) meanwhile
            continue;
        }
        const int fd = ::open(u.Target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat tst{};
        const bool same = fd >= 0 && ::fstat(fd, &tst) == 0 && S_ISREG(tst.st_mode) &&
                          std::to_string(static_cast<unsigned long long>(tst.st_dev)) == parts[3] &&
                          std::to_string(static_cast<unsigned long long>(tst.st_ino)) == parts[4];
        if (!same) {
            if (fd >= 0) ::close(fd);
            result.push_back(u);
            continue;
        }
        if (!lockExclusive(fd, false)) {
            ::close(fd);  // a save of that file is under way; it finishes the copy
            continue;
        }
        int err = 0;
        const std::filesystem::path tp(u.Target);
        u.Finished = finishCopy(fd, u.CompleteCopy, record, tp.has_parent_path() ? tp.parent_path().string() : ".", err);
        ::close(fd);
        result.push_back(u);
    }
    return result;
}

std::string IESaveDamageText(bool damaged, const std::string& completeCopy) {
    if (!damaged) return {};
    if (completeCopy.empty()) return UserText("SaveFailure", "文件可能已损坏");
    return UserTextArg(UserText("SaveFailure", "文件可能已损坏；完整的新图片在 %1，下次保存或启动时会自动写入"), {completeCopy});
}

TIEFileCommit::TIEFileCommit(const std::string& fileName) : fileName_(fileName), target_(followLinks(fileName)) {
    const std::filesystem::path tp(target_);
    dir_ = tp.has_parent_path() ? tp.parent_path().string() : std::string(".");
    completeName_ = dir_ + "/." + siblingStem(baseName(target_)) + kCompleteSuffix;
    struct stat st{};
    if (::stat(target_.c_str(), &st) == 0) {
        exists_ = true;
        if (S_ISDIR(st.st_mode)) fail(EISDIR);
        // Opening a device or a pipe can already do something (a pipe blocks without reader), so
        // anything but a regular file is refused before it is opened.
        if (!S_ISREG(st.st_mode)) fail(IENotRegularFile);
        targetFd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (targetFd_ < 0) fail(errno);
        struct stat fst{};
        if (::fstat(targetFd_, &fst) != 0) fail(errno);
        if (!S_ISREG(fst.st_mode)) fail(IENotRegularFile);  // replaced between the two looks
        mode_ = fst.st_mode & 07777;
        oldSize_ = fst.st_size;
        dev_ = fst.st_dev;
        ino_ = fst.st_ino;
        gid_ = fst.st_gid;
        keepGroup_ = fst.st_gid != ::getegid();
        // A rename gives the name a new file: right only when nothing else refers to the old one
        // and the new file can have the old one's owner.
        inPlace_ = fst.st_nlink != 1 || fst.st_uid != ::geteuid() ||
                   ::faccessat(AT_FDCWD, dir_.c_str(), W_OK, AT_EACCESS) != 0;
        if (!inPlace_) {
            openTemp();
            if (!inPlace_ && keepGroup_ && ::fchown(tempFd_, static_cast<uid_t>(-1), fst.st_gid) != 0) {
                // The group cannot be kept on a new file: write into the old one instead.
                ::close(tempFd_);
                tempFd_ = -1;
                if (!tempName_.empty()) ::unlink(tempName_.c_str());
                tempName_.clear();
                tempInFolder_ = false;
                inPlace_ = true;
            }
        }
    } else {
        if (errno != ENOENT) fail(errno);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666 & ~mask;
        openTemp();
    }
}

TIEFileCommit::~TIEFileCommit() {
    if (tempFd_ >= 0) ::close(tempFd_);
    if (!tempName_.empty() && !committed_) ::unlink(tempName_.c_str());
    if (targetFd_ >= 0) ::close(targetFd_);
}

bool TIEFileCommit::openUnnamedInFolder() {
    tempFd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (tempFd_ < 0) return false;
    ::fchmod(tempFd_, static_cast<mode_t>(mode_));
    tempInFolder_ = true;
    return true;
}

void TIEFileCommit::openTemp() {
    if (!inPlace_) {
        // Unnamed, in the target's folder: named (and renamed over the target) once complete.
        if (openUnnamedInFolder()) return;
        const int unnamedErr = errno;
        // No unnamed files here: a named hidden sibling. Those that saves which died left
        // behind go first.
        const std::string stem = siblingStem(baseName(target_));
        removeStaleSiblings(dir_, stem);
        std::string tmpl = dir_ + "/." + stem + ".XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        tempFd_ = ::mkostemp(buf.data(), O_CLOEXEC);
        if (tempFd_ >= 0) {
            tempName_ = buf.data();
            ::fchmod(tempFd_, static_cast<mode_t>(mode_));
            return;
        }
        if (!exists_) fail(unnamedErr == EACCES || errno == EACCES ? EACCES : errno);
        inPlace_ = true;  // the folder refuses new files; the existing one can still be written
    }
    // In place: the bytes wait here until the complete sibling is made from them, or (folder not
    // writable) until they are copied into the target.
    if (openUnnamedInFolder()) return;
    std::error_code ec;
    const std::string tmpDir = std::filesystem::temp_directory_path(ec).string();
    const std::string other = ec ? std::string("/tmp") : tmpDir;
    tempFd_ = ::open(other.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (tempFd_ >= 0) return;
    std::string tmpl = other + "/tessaro-save.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    tempFd_ = ::mkostemp(buf.data(), O_CLOEXEC);
    if (tempFd_ < 0) fail(errno);
    ::unlink(buf.data());
}

int TIEFileCommit::Fd() {
    if (tempFd_ < 0) openTemp();
    return tempFd_;
}

void TIEFileCommit::fail(int err, bool damaged, const std::string& completeCopy) {
    if (tempFd_ >= 0) ::close(tempFd_);
    tempFd_ = -1;
    if (!tempName_.empty() && !committed_) ::unlink(tempName_.c_str());
    tempName_.clear();
    if (targetFd_ >= 0) ::close(targetFd_);
    targetFd_ = -1;
    std::string reason = err > 0 ? std::strerror(err) : "Not a regular file";
    if (damaged) {
        reason += completeCopy.empty() ? ". The file may now be damaged"
                                       : ". The file may now be damaged; the complete new file is " + completeCopy;
    }
    throw EFCreateError("Cannot create file \"" + expandedName(fileName_) + "\". " + reason, err, damaged, completeCopy);
}

void TIEFileCommit::Commit() {
    if (inPlace_) {
        commitInPlace(nullptr, 0);
        return;
    }
    if (::fsync(tempFd_) != 0) fail(errno);
    if (tempName_.empty()) {
        // Named only now that it is complete; a save that dies before this leaves nothing.
        const std::string stem = siblingStem(baseName(target_));
        for (int attempt = 0; tempName_.empty(); ++attempt) {
            char suffix[kRandomSuffix + 1];
            randomSuffix(suffix);
            const std::string name = dir_ + "/." + stem + "." + suffix;
            if (linkUnnamed(tempFd_, name)) tempName_ = name;
            else if (errno != EEXIST || attempt > 100) fail(errno);
        }
    }
    const int fd = tempFd_;
    tempFd_ = -1;
    if (::close(fd) != 0) fail(errno);
    // Not while an in-place save of the same file copies into it.
    if (targetFd_ >= 0) {
        lockExclusive(targetFd_, true);
        // A complete sibling left by an in-place save that died: the rename replaces the file it
        // was copied into, so it is not needed any more.
        if (::access(completeName_.c_str(), F_OK) == 0) {
            ::unlink(completeName_.c_str());
            const std::string record = recordFor(target_);
            if (!record.empty()) ::unlink(record.c_str());
        }
    }
    if (::rename(tempName_.c_str(), target_.c_str()) != 0) fail(errno);
    committed_ = true;
    syncFolder(dir_);
    if (targetFd_ >= 0) ::close(targetFd_);
    targetFd_ = -1;
}

void TIEFileCommit::CommitBytes(const uint8_t* data, size_t size) {
    if (inPlace_) {
        commitInPlace(data, size);
        return;
    }
    int err = 0;
    if (!IEWriteAt(tempFd_, data, size, 0, err)) fail(err);
    Commit();
}

bool TIEFileCommit::writeCompleteSibling(const uint8_t* data, size_t size) {
    // The bytes must be in an unnamed file of the target's folder, complete and synced.
    if (data) {
        if (tempFd_ >= 0) ::close(tempFd_);
        tempFd_ = -1;
        tempInFolder_ = false;
        if (!openUnnamedInFolder()) return false;
        int err = 0;
        if (!IEWriteAt(tempFd_, data, size, 0, err)) fail(err);
    }
    if (!tempInFolder_) return false;
    if (::fsync(tempFd_) != 0) fail(errno);
    if (!linkUnnamed(tempFd_, completeName_)) return false;
    syncFolder(dir_);
    siblingWritten_ = true;
    recordName_ = recordFor(target_);
    if (!writeRecord(recordName_, target_, completeName_, dev_, ino_)) recordName_.clear();
    return true;
}

void TIEFileCommit::dropCompleteSibling() {
    if (!siblingWritten_) return;
    ::unlink(completeName_.c_str());
    if (!recordName_.empty()) ::unlink(recordName_.c_str());
    siblingWritten_ = false;
    syncFolder(dir_);
}

void TIEFileCommit::commitInPlace(const uint8_t* data, size_t size) {
    if (!data) {
        if (tempFd_ < 0) openTemp();
        const off_t end = ::lseek(tempFd_, 0, SEEK_END);
        if (end < 0) fail(errno);
        size = static_cast<size_t>(end);
    }
    // One save at a time writes into the file, from here to the end.
    if (!lockExclusive(targetFd_, true)) fail(errno);
    // A save of this file that died during its copy left the complete file: finish that first.
    int err = 0;
    if (!finishCopy(targetFd_, completeName_, recordFor(target_), dir_, err)) fail(err, true, completeName_);
    struct stat now{};
    if (::fstat(targetFd_, &now) == 0) oldSize_ = now.st_size;

    const bool sibling = writeCompleteSibling(data, size);
    const off_t newSize = static_cast<off_t>(size);
    // Reserve the space first, past the end without changing the length: a full disk then fails
    // here with the file byte-identical.
    if (newSize > oldSize_) {
        if (::fallocate(targetFd_, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
            errno != EINVAL) {
            const int rc = errno;
            const int cut = ::ftruncate(targetFd_, static_cast<off_t>(oldSize_));  // frees what was reserved
            (void)cut;
            dropCompleteSibling();
            fail(rc);
        }
    }
    uint64_t written = 0;
    const bool copied = copyInto(targetFd_, sibling ? nullptr : data, tempFd_, size, written, err);
    if (!copied && written == 0) {
        const int cut = ::ftruncate(targetFd_, static_cast<off_t>(oldSize_));
        (void)cut;
        dropCompleteSibling();
        fail(err);
    }
    if (!copied) fail(err, true, sibling ? completeName_ : std::string());
    if (::ftruncate(targetFd_, newSize) != 0 || ::fsync(targetFd_) != 0) fail(errno, true, sibling ? completeName_ : std::string());
    dropCompleteSibling();
    const int fd = targetFd_;
    targetFd_ = -1;
    committed_ = true;
    if (::close(fd) != 0) fail(errno);
}

void IEWriteFileAtomically(const std::string& fileName, const std::vector<uint8_t>& data) {
    TIEFileCommit commit(fileName);
    commit.CommitBytes(data.data(), data.size());
}
