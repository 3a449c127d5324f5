#include "io/file_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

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


// ".NAME.XXXXXX" beside the target, NAME shortened (at a character's start) so that the name
// stays within what the folder allows for any legal target name.
std::string tempTemplate(const std::string& dir, const std::string& target) {
    std::string name = std::filesystem::path(target).filename().string();
    long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (max <= 0 || max > 255) max = 255;
    const size_t room = static_cast<size_t>(std::max(1L, max - 8));  // "." and ".XXXXXX"
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return dir + "/." + name + ".XXXXXX";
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
        case IENotRegularFile: return "目标不是普通文件";
        case IENoWriter: return "不支持保存为这种格式";
        case IEWriterFailed: return "这张图片无法以这种格式写入";
        case EISDIR: return "目标是一个文件夹";
        case EACCES:
        case EPERM: return "没有写入权限";
        case ENOSPC: return "磁盘空间不足";
        case EDQUOT: return "超出磁盘配额";
        case EROFS: return "文件系统是只读的";
        case ENOENT:
        case ENOTDIR: return "文件夹不存在";
        case ENAMETOOLONG: return "文件名太长";
        case EFBIG: return "文件太大";
        case EIO: return "写入磁盘时出错";
        default: return code > 0 ? std::strerror(code) : "未知错误";
    }
}

TIEFileCommit::TIEFileCommit(const std::string& fileName) : fileName_(fileName), target_(followLinks(fileName)) {
    const std::filesystem::path tp(target_);
    dir_ = tp.has_parent_path() ? tp.parent_path().string() : std::string(".");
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
        // A rename gives the name a new file: right only when nothing else refers to the old one
        // and the new file can have the old one's owner.
        inPlace_ = fst.st_nlink != 1 || fst.st_uid != ::geteuid() ||
                   ::faccessat(AT_FDCWD, dir_.c_str(), W_OK, AT_EACCESS) != 0;
        if (!inPlace_) {
            openTemp();
            if (!inPlace_ && fst.st_gid != ::getegid() && ::fchown(tempFd_, static_cast<uid_t>(-1), fst.st_gid) != 0) {
                // The group cannot be kept on a new file: write into the old one instead.
                ::close(tempFd_);
                tempFd_ = -1;
                if (!tempName_.empty()) ::unlink(tempName_.c_str());
                tempName_.clear();
                unnamed_ = false;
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

void TIEFileCommit::openTemp() {
    if (!inPlace_) {
        // Beside the target, so that it can be renamed over it; without a name until then, so
        // that a save cut short (a crash, a kill) leaves nothing in the folder.
        tempFd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (tempFd_ >= 0) {
            // It gets its name through /proc at the commit.
            if (::access(("/proc/self/fd/" + std::to_string(tempFd_)).c_str(), F_OK) == 0) {
                ::fchmod(tempFd_, static_cast<mode_t>(mode_));
                unnamed_ = true;
                return;
            }
            ::close(tempFd_);
            tempFd_ = -1;
        }
        // A file system without unnamed files: a named one from the start.
        std::string tmpl = tempTemplate(dir_, target_);
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        tempFd_ = ::mkostemp(buf.data(), O_CLOEXEC);
        if (tempFd_ >= 0) {
            tempName_ = buf.data();
            ::fchmod(tempFd_, static_cast<mode_t>(mode_));
            return;
        }
        if (!exists_) fail(errno);
        inPlace_ = true;  // the folder refuses new files; the existing one can still be written
    }
    // Unnamed: it only holds the bytes until they are copied into the target.
    std::error_code ec;
    const std::string tmpDir = std::filesystem::temp_directory_path(ec).string();
    for (const std::string& d : {dir_, ec ? std::string("/tmp") : tmpDir}) {
        tempFd_ = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (tempFd_ >= 0) return;
    }
    std::string tmpl = (ec ? std::string("/tmp") : tmpDir) + "/tessaro-save.XXXXXX";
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

void TIEFileCommit::fail(int err) {
    if (tempFd_ >= 0) ::close(tempFd_);
    tempFd_ = -1;
    if (!tempName_.empty() && !committed_) ::unlink(tempName_.c_str());
    tempName_.clear();
    if (targetFd_ >= 0) ::close(targetFd_);
    targetFd_ = -1;
    const std::string reason = err > 0 ? std::strerror(err) : "Not a regular file";
    throw EFCreateError("Cannot create file \"" + expandedName(fileName_) + "\". " + reason, err);
}

void TIEFileCommit::Commit() {
    if (inPlace_) {
        commitInPlace(nullptr, 0);
        return;
    }
    if (::fsync(tempFd_) != 0) fail(errno);
    if (unnamed_) nameTemp();
    const int fd = tempFd_;
    tempFd_ = -1;
    if (::close(fd) != 0) fail(errno);
    if (::rename(tempName_.c_str(), target_.c_str()) != 0) fail(errno);
    committed_ = true;
    syncFolder(dir_);
    if (targetFd_ >= 0) ::close(targetFd_);
    targetFd_ = -1;
}

void TIEFileCommit::nameTemp() {
    // A new name beside the target for the unnamed file, then renamed over it like a named one.
    const std::string proc = "/proc/self/fd/" + std::to_string(tempFd_);
    const std::string tmpl = tempTemplate(dir_, target_);
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = tmpl;
        for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kChars[pick() % (sizeof kChars - 1)];
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tempName_ = name;
            unnamed_ = false;
            return;
        }
        if (errno != EEXIST) fail(errno);
    }
    fail(EEXIST);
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

void TIEFileCommit::commitInPlace(const uint8_t* data, size_t size) {
    // From the temporary file when the bytes are not in memory.
    if (!data) {
        if (tempFd_ < 0) openTemp();
        const off_t end = ::lseek(tempFd_, 0, SEEK_END);
        if (end < 0) fail(errno);
        size = static_cast<size_t>(end);
    }
    const off_t newSize = static_cast<off_t>(size);
    // Reserve the space first: a full disk then fails here, with the old content still whole.
    if (newSize > oldSize_) {
        const int rc = ::posix_fallocate(targetFd_, 0, newSize);
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
            // Whatever was reserved lies past the old end: cutting it off restores the file.
            const int cut = ::ftruncate(targetFd_, static_cast<off_t>(oldSize_));
            (void)cut;
            fail(rc);
        }
    }
    int err = 0;
    if (data) {
        if (!IEWriteAt(targetFd_, data, size, 0, err)) fail(err);
    } else {
        std::vector<uint8_t> buf(size_t{1} << 20);
        off_t off = 0;
        while (off < newSize) {
            const ssize_t k = ::pread(tempFd_, buf.data(), buf.size(), off);
            if (k < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            if (k == 0) fail(EIO);
            if (!IEWriteAt(targetFd_, buf.data(), static_cast<size_t>(k), off, err)) fail(err);
            off += k;
        }
    }
    if (::ftruncate(targetFd_, newSize) != 0) fail(errno);
    if (::fsync(targetFd_) != 0) fail(errno);
    const int fd = targetFd_;
    targetFd_ = -1;
    if (::close(fd) != 0) fail(errno);
    committed_ = true;
}

void IEWriteFileAtomically(const std::string& fileName, const std::vector<uint8_t>& data) {
    TIEFileCommit commit(fileName);
    commit.CommitBytes(data.data(), data.size());
}
