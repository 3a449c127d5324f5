// Saving over what the user named: every name of the file shows the new picture, special files
// are refused untouched, files in folders the user cannot write are saved in place, and a failed
// save leaves the old file as it was.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "io_test_util.h"

namespace {

using namespace iotest;

constexpr uid_t kNobody = 65534;

struct stat StatOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

class FileCommit : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        FillPattern(old_, 40, 30);
        oldBytes_ = Encode(old_, ioBMP);
        FillGradient(*view_.IEBitmap(), 64, 48);
        newBytes_ = Encode(*view_.IEBitmap(), ioBMP);
        ASSERT_NE(oldBytes_, newBytes_);
    }
    void Save(const std::string& name) { IOOf(view_)->SaveToFile(name); }
    // Runs `body` in a child process and returns its exit code (-1 when it did not exit).
    template <class F>
    static int InChild(F body) {
        const pid_t pid = ::fork();
        if (pid == 0) _exit(body());
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    TIEBitmap old_;
    std::vector<uint8_t> oldBytes_, newBytes_;
    TIEViewBase view_;
};

TEST_F(FileCommit, EveryNameOfAHardLinkedFileShowsTheSavedPicture) {
    WriteBytes(Path("photo.bmp"), oldBytes_);
    ASSERT_EQ(::chmod(Path("photo.bmp").c_str(), 0604), 0);
    ASSERT_EQ(::link(Path("photo.bmp").c_str(), Path("copy.bmp").c_str()), 0);
    ASSERT_EQ(::symlink("photo.bmp", Path("link.bmp").c_str()), 0);
    const ino_t inode = StatOf(Path("photo.bmp")).st_ino;

    // Directly and through a symbolic link to one of the names.
    for (const char* name : {"photo.bmp", "link.bmp"}) {
        SCOPED_TRACE(name);
        WriteBytes(Path("photo.bmp"), oldBytes_);
        {
            TIEFileCommit probe(Path(name));
            EXPECT_TRUE(probe.InPlace());
        }
        Save(Path(name));
        EXPECT_EQ(ReadBytes(Path("photo.bmp")), newBytes_);
        EXPECT_EQ(ReadBytes(Path("copy.bmp")), newBytes_);
        const struct stat st = StatOf(Path("photo.bmp"));
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_TRUE(S_ISLNK(StatOf(Path("link.bmp")).st_mode));
        EXPECT_EQ(Entries().size(), 3u);  // no temporary file left
    }
    // A shorter file written in place is cut to its length.
    WriteBytes(Path("photo.bmp"), std::vector<uint8_t>(newBytes_.size() * 3, 0x5A));
    Save(Path("copy.bmp"));
    EXPECT_EQ(ReadBytes(Path("photo.bmp")), newBytes_);
}

TEST_F(FileCommit, AFileWithOneNameIsReplacedByRenameAndADanglingLinkGetsItsFile) {
    WriteBytes(Path("a.bmp"), oldBytes_);
    {
        TIEFileCommit probe(Path("a.bmp"));
        EXPECT_FALSE(probe.InPlace());
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"a.bmp"});  // an unused commit leaves nothing
    Save(Path("a.bmp"));
    EXPECT_EQ(ReadBytes(Path("a.bmp")), newBytes_);
    EXPECT_EQ(Entries(), std::vector<std::string>{"a.bmp"});

    std::filesystem::create_directory(Path("sub"));
    ASSERT_EQ(::symlink("sub/made.bmp", Path("dangling.bmp").c_str()), 0);
    Save(Path("dangling.bmp"));
    EXPECT_TRUE(S_ISLNK(StatOf(Path("dangling.bmp")).st_mode));
    EXPECT_EQ(ReadBytes(Path("sub/made.bmp")), newBytes_);
}

TEST_F(FileCommit, TargetsThatAreNoRegularFileAreRefusedAndLeftAlone) {
    ASSERT_EQ(::mkfifo(Path("pipe.bmp").c_str(), 0644), 0);
    std::filesystem::create_directory(Path("folder.bmp"));
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string p = Path("socket.bmp");
        ASSERT_LT(p.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, p.c_str());
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
    }
    // A null device of our own (only root may make one): the save must not turn it into a file.
    const bool device = ::mknod(Path("null.bmp").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(::symlink("pipe.bmp", Path("to-pipe.bmp").c_str()), 0);

    struct Case {
        const char* name;
        const char* node;  // what the link leads to
        int code;
    };
    std::vector<Case> cases = {{"pipe.bmp", "pipe.bmp", IENotRegularFile},
                               {"folder.bmp", "folder.bmp", EISDIR},
                               {"socket.bmp", "socket.bmp", IENotRegularFile},
                               {"to-pipe.bmp", "pipe.bmp", IENotRegularFile}};
    if (device) cases.push_back({"null.bmp", "null.bmp", IENotRegularFile});
    const auto before = Entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const struct stat was = StatOf(Path(c.node));
        try {
            Save(Path(c.name));
            ADD_FAILURE() << "saved";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + Path(c.name) + "\". ", 0), 0u) << e.what();
        }
        EXPECT_EQ(IOOf(view_)->SaveError, c.code);
        EXPECT_TRUE(IOOf(view_)->Aborting);
        const struct stat now = StatOf(Path(c.node));
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(now.st_rdev, was.st_rdev);
    }
    EXPECT_EQ(Entries().size(), before.size());  // no temporary file either
    if (!device) GTEST_SKIP() << "mknod not permitted: the device case was not run";
}

// Owner of the file and of the folder: `nobody`, the saving process too (root drops to it).
TEST_F(FileCommit, AWritableFileInAFolderTheUserCannotWriteIsSavedInPlace) {
    const bool root = ::geteuid() == 0;
    const std::string folder = Path("locked");
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/a.bmp";
    WriteBytes(file, oldBytes_);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    if (root) {
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    }
    const ino_t inode = StatOf(file).st_ino;
    // 0 saved, 1 raised, 2 no privileges to drop, 3 not saved.
    const int rc = InChild([&] {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 2;
        if (::geteuid() == 0) return 2;  // still root: the folder would not stop it
        try {
            Save(file);
        } catch (const EFCreateError&) {
            return 1;
        }
        return IOOf(view_)->Aborting ? 3 : 0;
    });
    ::chmod(folder.c_str(), 0755);  // so that the scratch folder can be removed
    if (rc == 2) GTEST_SKIP() << "cannot run as a user without privileges";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(file), newBytes_);
    const struct stat st = StatOf(file);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().filename(), "a.bmp");
    if (root) {
        EXPECT_EQ(st.st_uid, kNobody);
    }
}

TEST_F(FileCommit, AFileOfAnotherOwnerKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    WriteBytes(Path("theirs.bmp"), oldBytes_);
    ASSERT_EQ(::chown(Path("theirs.bmp").c_str(), kNobody, kNobody), 0);
    const ino_t inode = StatOf(Path("theirs.bmp")).st_ino;
    Save(Path("theirs.bmp"));
    const struct stat st = StatOf(Path("theirs.bmp"));
    EXPECT_EQ(ReadBytes(Path("theirs.bmp")), newBytes_);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
}

TEST_F(FileCommit, AFailedSaveLeavesTheOldFileByteIdentical) {
    // Both ways of committing, each with a file that may not grow past the old file's size.
    WriteBytes(Path("single.bmp"), oldBytes_);
    WriteBytes(Path("linked.bmp"), oldBytes_);
    ASSERT_EQ(::link(Path("linked.bmp").c_str(), Path("other.bmp").c_str()), 0);
    ASSERT_GT(newBytes_.size(), oldBytes_.size());
    for (const char* name : {"single.bmp", "linked.bmp"}) {
        SCOPED_TRACE(name);
        const int rc = InChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = oldBytes_.size() + 16;
            rlimit lim{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            try {
                Save(Path(name));
            } catch (const EFCreateError& e) {
                return e.ErrorCode() == EFBIG && IOOf(view_)->SaveError == EFBIG ? 0 : 2;
            }
            return 1;
        });
        EXPECT_EQ(rc, 0) << "1: saved, 2: another error";
        EXPECT_EQ(ReadBytes(Path(name)), oldBytes_);
    }
    EXPECT_EQ(ReadBytes(Path("other.bmp")), oldBytes_);
    EXPECT_EQ(Entries().size(), 3u);
}

TEST_F(FileCommit, BytesWrittenToTheDescriptorAreCommittedEitherWay) {
    WriteBytes(Path("linked.bmp"), oldBytes_);
    ASSERT_EQ(::link(Path("linked.bmp").c_str(), Path("other.bmp").c_str()), 0);
    for (const char* name : {"new.bmp", "linked.bmp"}) {
        SCOPED_TRACE(name);
        TIEFileCommit commit(Path(name));
        // In two pieces, as a writer streaming its rows would.
        const size_t half = newBytes_.size() / 2;
        ASSERT_EQ(::write(commit.Fd(), newBytes_.data(), half), static_cast<ssize_t>(half));
        ASSERT_EQ(::write(commit.Fd(), newBytes_.data() + half, newBytes_.size() - half),
                  static_cast<ssize_t>(newBytes_.size() - half));
        commit.Commit();
        EXPECT_EQ(ReadBytes(Path(name)), newBytes_);
    }
    EXPECT_EQ(ReadBytes(Path("other.bmp")), newBytes_);
    EXPECT_EQ(Entries().size(), 3u);
}

TEST(SaveErrorText, NamesTheCommonReasonsInTheWindowsWords) {
    EXPECT_EQ(IESaveErrorText(EACCES), "没有写入权限");
    EXPECT_EQ(IESaveErrorText(ENOSPC), "磁盘空间不足");
    EXPECT_EQ(IESaveErrorText(IENotRegularFile), "目标不是普通文件");
    EXPECT_EQ(IESaveErrorText(IENoWriter), "不支持保存为这种格式");
    EXPECT_FALSE(IESaveErrorText(EXDEV).empty());
}

}  // namespace

namespace {

// Temporary names come from the target's: a target name of any legal length still gets one, and
// a save cut short before its commit (the program killed) leaves no file behind.
TEST_F(FileCommit, LongNamesSaveAndASaveCutShortLeavesNothingBehind) {
    std::string chinese;
    for (int i = 0; i < 83; ++i) chinese += "图";  // 249 bytes
    const std::vector<std::string> names = {std::string(243, 'a') + ".bmp", std::string(244, 'b') + ".bmp",
                                            std::string(251, 'c') + ".bmp", chinese + ".bmp"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        Save(Path(name));  // new
        EXPECT_EQ(ReadBytes(Path(name)), newBytes_);
        WriteBytes(Path(name), oldBytes_);
        Save(Path(name));  // over an existing one
        EXPECT_EQ(ReadBytes(Path(name)), newBytes_);
        EXPECT_EQ(Entries().size(), 1u) << "a temporary file is left";
        ::unlink(Path(name).c_str());
    }

    // Killed halfway through writing a new file and a replacement.
    WriteBytes(Path("old.bmp"), oldBytes_);
    for (const char* name : {"new.bmp", "old.bmp"}) {
        SCOPED_TRACE(name);
        const std::string target = Path(name);
        const std::vector<uint8_t>& bytes = newBytes_;
        EXPECT_EQ(InChild([&] {
                      TIEFileCommit commit(target);
                      int err = 0;
                      if (!IEWriteAt(commit.Fd(), bytes.data(), bytes.size() / 2, 0, err)) return 2;
                      _exit(0);  // no destructor runs, as in a crash
                  }),
                  0);
        EXPECT_EQ(Entries().size(), 1u) << "a temporary file is left";
        EXPECT_EQ(ReadBytes(Path("old.bmp")), oldBytes_);
    }
}

}  // namespace
