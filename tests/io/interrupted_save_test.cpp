// Saves that die or fail half-way: what the folder and the file hold afterwards, on both ways of
// committing, and two saves of one file at the same time.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "io_test_util.h"

namespace {

using namespace iotest;

std::vector<uint8_t> Payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return v;
}

class InterruptedSave : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_EQ(::mkdir(Path("state").c_str(), 0700), 0);
        IESetUnfinishedSavesFolder(Path("state"));
        ASSERT_EQ(::mkdir(Path("pics").c_str(), 0700), 0);
    }
    void TearDown() override {
        IESetInPlaceWriteHook(nullptr);
        IESetUnfinishedSavesFolder("");
        ScratchDir::TearDown();
    }
    std::vector<std::string> Pics() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Path("pics"))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file with a second name elsewhere: saved in place.
    void Linked(const std::vector<uint8_t>& bytes) {
        WriteBytes(Path("pics/photo.png"), bytes);
        ASSERT_EQ(::link(Path("pics/photo.png").c_str(), Path("other-name.png").c_str()), 0);
    }
    // Runs `body` in a child; true when the child was killed by SIGKILL.
    template <class F>
    static bool KilledInChild(F body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // An in-place save of `bytes` killed after its first quarter MiB went into the file.
    void KillDuringCopy(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(KilledInChild([&] {
            IESetInPlaceWriteHook([](uint64_t offset, size_t) {
                if (offset > 0) ::raise(SIGKILL);
                return 0;
            });
            TIEFileCommit commit(Path("pics/photo.png"));
            if (!commit.InPlace()) _exit(3);
            commit.CommitBytes(bytes.data(), bytes.size());
        }));
    }
    const std::vector<uint8_t> old_ = Payload(900 << 10, 1), new_ = Payload(1200 << 10, 2);
};

TEST_F(InterruptedSave, AKillBeforeTheRenameLeavesOnlyTheOldFile) {
    WriteBytes(Path("pics/photo.png"), old_);
    for (bool streamed : {true, false}) {
        for (const char* name : {"photo.png", "new.png"}) {
            SCOPED_TRACE(std::string(name) + (streamed ? " streamed" : " in memory"));
            // Everything written, nothing committed yet.
            ASSERT_TRUE(KilledInChild([&] {
                TIEFileCommit commit(Path("pics/") + name);
                if (commit.InPlace()) _exit(3);
                int err = 0;
                if (!IEWriteAt(commit.Fd(), new_.data(), new_.size(), 0, err)) _exit(4);
                if (!streamed) ::fsync(commit.Fd());
                ::raise(SIGKILL);
            }));
            EXPECT_EQ(Pics(), std::vector<std::string>{"photo.png"});
            EXPECT_EQ(ReadBytes(Path("pics/photo.png")), old_);
        }
    }
}

TEST_F(InterruptedSave, AKillDuringAnInPlaceCopyIsFinishedByTheNextStart) {
    Linked(old_);
    KillDuringCopy(new_);
    // The file is damaged now, and the complete new file lies beside it.
    const auto damaged = ReadBytes(Path("pics/photo.png"));
    EXPECT_NE(damaged, old_);
    EXPECT_NE(damaged, new_);
    EXPECT_EQ(Pics(), (std::vector<std::string>{".photo.png.complete", "photo.png"}));
    EXPECT_EQ(ReadBytes(Path("pics/.photo.png.complete")), new_);

    const std::vector<TIEUnfinishedSave> done = IEFinishUnfinishedSaves();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].Finished);
    EXPECT_EQ(done[0].Target, Path("pics/photo.png"));
    EXPECT_EQ(ReadBytes(Path("pics/photo.png")), new_);
    EXPECT_EQ(ReadBytes(Path("other-name.png")), new_);
    EXPECT_EQ(Pics(), std::vector<std::string>{"photo.png"});
    EXPECT_TRUE(std::filesystem::is_empty(Path("state")));
    EXPECT_TRUE(IEFinishUnfinishedSaves().empty());
}

TEST_F(InterruptedSave, AKillDuringAnInPlaceCopyIsFinishedByTheNextSave) {
    Linked(old_);
    KillDuringCopy(new_);
    // The next save of the file (another picture) first finishes the copy, then writes its own.
    const auto third = Payload(300 << 10, 3);
    TIEFileCommit commit(Path("pics/photo.png"));
    commit.CommitBytes(third.data(), third.size());
    EXPECT_EQ(ReadBytes(Path("pics/photo.png")), third);
    EXPECT_EQ(ReadBytes(Path("other-name.png")), third);
    EXPECT_EQ(Pics(), std::vector<std::string>{"photo.png"});
    EXPECT_TRUE(std::filesystem::is_empty(Path("state")));
}

TEST_F(InterruptedSave, AStartDoesNotCopyIntoAFileThatWasReplaced) {
    Linked(old_);
    KillDuringCopy(new_);
    // Someone put another file under the name meanwhile: it is not written, the copy stays.
    ASSERT_EQ(::unlink(Path("pics/photo.png").c_str()), 0);
    WriteBytes(Path("pics/photo.png"), old_);
    const std::vector<TIEUnfinishedSave> left = IEFinishUnfinishedSaves();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(left[0].Finished);
    EXPECT_EQ(left[0].CompleteCopy, Path("pics/.photo.png.complete"));
    EXPECT_EQ(ReadBytes(Path("pics/photo.png")), old_);
    EXPECT_EQ(ReadBytes(Path("pics/.photo.png.complete")), new_);
}

TEST_F(InterruptedSave, AFailureOfTheFirstWriteLeavesTheFileByteIdentical) {
    Linked(old_);
    struct stat before{};
    ASSERT_EQ(::stat(Path("pics/photo.png").c_str(), &before), 0);
    IESetInPlaceWriteHook([](uint64_t, size_t) { return EIO; });
    TIEFileCommit commit(Path("pics/photo.png"));
    ASSERT_TRUE(commit.InPlace());
    try {
        commit.CommitBytes(new_.data(), new_.size());  // larger: the space was reserved first
        ADD_FAILURE() << "saved";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.ErrorCode(), EIO);
        EXPECT_FALSE(e.TargetDamaged());
    }
    EXPECT_EQ(ReadBytes(Path("pics/photo.png")), old_);  // length included
    EXPECT_EQ(Pics(), std::vector<std::string>{"photo.png"});
    EXPECT_TRUE(std::filesystem::is_empty(Path("state")));
}

TEST_F(InterruptedSave, AFailureInTheMiddleOfTheCopySaysWhereTheCompleteFileIs) {
    Linked(old_);
    IESetInPlaceWriteHook([](uint64_t offset, size_t) { return offset > 0 ? ENOSPC : 0; });
    TIEViewBase view;
    {
        TIEFileCommit commit(Path("pics/photo.png"));
        try {
            commit.CommitBytes(new_.data(), new_.size());
            ADD_FAILURE() << "saved";
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(e.TargetDamaged());
            EXPECT_EQ(e.CompleteCopy(), Path("pics/.photo.png.complete"));
            EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadBytes(Path("pics/.photo.png.complete")), new_);
    EXPECT_NE(IESaveDamageText(true, Path("pics/.photo.png.complete")).find(Path("pics/.photo.png.complete")),
              std::string::npos);
    IESetInPlaceWriteHook(nullptr);
    ASSERT_EQ(IEFinishUnfinishedSaves().size(), 1u);
    EXPECT_EQ(ReadBytes(Path("pics/photo.png")), new_);
}

TEST_F(InterruptedSave, TwoSavesOfOneFileAtOnceGiveOneWholeFile) {
    Linked(old_);
    const auto a = Payload(1100 << 10, 4), b = Payload(700 << 10, 5);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            pids[i] = ::fork();
            if (pids[i] == 0) {
                // Slowed writes, so that the two copies would overlap without the lock.
                IESetInPlaceWriteHook([](uint64_t, size_t) {
                    ::usleep(3000);
                    return 0;
                });
                const auto& bytes = i == 0 ? a : b;
                try {
                    TIEFileCommit commit(Path("pics/photo.png"));
                    ::usleep(static_cast<useconds_t>(round * 1500));
                    commit.CommitBytes(bytes.data(), bytes.size());
                } catch (...) {
                    _exit(1);
                }
                _exit(0);
            }
        }
        for (pid_t p : pids) {
            int status = 0;
            ::waitpid(p, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const auto got = ReadBytes(Path("pics/photo.png"));
        EXPECT_TRUE(got == a || got == b) << got.size();
        EXPECT_EQ(Pics(), std::vector<std::string>{"photo.png"});
    }
}

TEST_F(InterruptedSave, NamesUpToTheLongestAreSavedBothWays) {
    for (size_t len : {size_t{240}, size_t{246}, size_t{255}}) {
        SCOPED_TRACE(len);
        const std::string name = std::string(len - 4, 'n') + ".png";
        const std::string path = Path("pics/") + name;
        WriteBytes(path, old_);
        {
            TIEFileCommit commit(path);  // rename path
            ASSERT_FALSE(commit.InPlace());
            commit.CommitBytes(new_.data(), new_.size());
        }
        EXPECT_EQ(ReadBytes(path), new_);
        ASSERT_EQ(::link(path.c_str(), Path("second").c_str()), 0);
        {
            TIEFileCommit commit(path);  // in place, through a sibling whose name must fit
            ASSERT_TRUE(commit.InPlace());
            EXPECT_LE(std::filesystem::path(commit.CompleteSibling()).filename().string().size(), size_t{NAME_MAX});
            commit.CommitBytes(old_.data(), old_.size());
        }
        EXPECT_EQ(ReadBytes(Path("second")), old_);
        EXPECT_EQ(Pics(), std::vector<std::string>{name});
        ::unlink(Path("second").c_str());
        ::unlink(path.c_str());
    }
}

}  // namespace
