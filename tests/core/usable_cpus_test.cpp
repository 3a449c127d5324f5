// The control groups' limits that lower the worker counts (a container's --cpus and --memory),
// read from a made-up tree of /proc/self/cgroup and /sys/fs/cgroup.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/usable_cpus.h"

namespace {

namespace fs = std::filesystem;

class FakeRoot {
public:
    FakeRoot() {
        char name[] = "/tmp/tessaro-cgroup-test-XXXXXX";
        if (::mkdtemp(name)) dir_ = name;
    }
    ~FakeRoot() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    void write(const std::string& path, const std::string& text) const {
        const fs::path p = fs::path(dir_) / path.substr(1);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

struct Case {
    const char* name;
    const char* cgroup;  // /proc/self/cgroup
    std::vector<std::pair<const char*, const char*>> files;
    int cpus;      // CgroupCpuLimit
    int64_t room;  // CgroupMemoryRoom
};

TEST(CgroupLimits, QuotasAndMemoryLimitsOfTheGroupAndTheGroupsAboveIt) {
    constexpr int64_t M = int64_t{1} << 20;
    const std::vector<Case> cases = {
        {"no groups at all", "", {}, 0, INT64_MAX},
        {"v2, no limits", "0::/user.slice/a\n", {{"/sys/fs/cgroup/user.slice/a/cpu.max", "max 100000\n"},
                                                 {"/sys/fs/cgroup/user.slice/a/memory.max", "max\n"},
                                                 {"/sys/fs/cgroup/user.slice/a/memory.current", "1000\n"}},
         0, INT64_MAX},
        {"v2, --cpus=1.5 rounds up, a parent's tighter memory limit counts",
         "0::/ci/job\n",
         {{"/sys/fs/cgroup/ci/job/cpu.max", "150000 100000\n"},
          {"/sys/fs/cgroup/ci/job/memory.max", "1073741824\n"},
          {"/sys/fs/cgroup/ci/job/memory.current", "104857600\n"},
          {"/sys/fs/cgroup/ci/memory.max", "524288000\n"},
          {"/sys/fs/cgroup/ci/memory.current", "314572800\n"}},
         2, 200 * M},
        {"v2, a parent's quota is tighter", "0::/a/b\n",
         {{"/sys/fs/cgroup/a/b/cpu.max", "800000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"}}, 3, INT64_MAX},
        {"v2, a container's group at the root", "0::/\n",
         {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}, {"/sys/fs/cgroup/memory.max", "268435456\n"},
          {"/sys/fs/cgroup/memory.current", "67108864\n"}},
         2, 192 * M},
        {"v2, a tiny quota is still one processor", "0::/x\n", {{"/sys/fs/cgroup/x/cpu.max", "1000 100000\n"}}, 1,
         INT64_MAX},
        {"v2, over the limit leaves no room", "0::/x\n",
         {{"/sys/fs/cgroup/x/memory.max", "1000\n"}, {"/sys/fs/cgroup/x/memory.current", "5000\n"}}, 0, 0},
        {"v1, cpu with cpuacct; no limit written as 2^63",
         "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/\n",
         {{"/sys/fs/cgroup/cpu/docker/abc/cpu.cfs_quota_us", "250000\n"},
          {"/sys/fs/cgroup/cpu/docker/abc/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes", "1000\n"}},
         3, INT64_MAX},
        {"v1 inside the container: the named group is not there, its own is the root",
         "4:cpu,cpuacct:/docker/abc\n5:memory:/docker/abc\n",
         {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "104857600\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "4194304\n"}},
         1, 96 * M},
        {"v1, no quota (-1) and unreadable words", "4:cpu:/a\n5:memory:/a\n",
         {{"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "-1\n"}, {"/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "lots\n"},
          {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "1\n"}},
         0, INT64_MAX},
        {"a broken cgroup file", "garbage without colons\n::\n7\n", {}, 0, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeRoot root;
        ASSERT_FALSE(root.dir().empty());
        if (*c.cgroup) root.write("/proc/self/cgroup", c.cgroup);
        for (const auto& [path, text] : c.files) root.write(path, text);
        EXPECT_EQ(CgroupCpuLimit(root.dir()), c.cpus);
        EXPECT_EQ(CgroupMemoryRoom(root.dir()), c.room);
    }
}

// This process's own counts agree with its limits.
TEST(CgroupLimits, UsableCpusStayWithinTheQuota) {
    const int quota = CgroupCpuLimit();
    EXPECT_GE(UsableCpus(), 1);
    if (quota > 0) {
        EXPECT_LE(UsableCpus(), quota);
    }
    EXPECT_LE(MemoryAvailable(), CgroupMemoryRoom());
    EXPECT_EQ(WorkerThreads(), UsableCpus());
}

}  // namespace
