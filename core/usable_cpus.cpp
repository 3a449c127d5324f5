#include "core/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

int affinityCount() {
    // The mask is as large as the kernel's CPU numbering; grow the set until it takes it.
    for (int size = 1024; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const int rc = sched_getaffinity(0, bytes, set);
        const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return std::max(1, count);
        if (errno != EINVAL) break;
    }
    return 1;  // no mask to be had: one worker is always safe
}

// The folders of the process's control group and of every group above it, for the controller
// `v1` of a cgroup v1 hierarchy (mounted at /sys/fs/cgroup/<v1>; systemd links "cpu" to
// "cpu,cpuacct"), or for the unified (v2) hierarchy when `v1` is empty. Inside a container the
// group is usually "/", the root alone; where it is not, the container's own group is mounted at
// the root, which the walk up reaches. `root` is prefixed to every path (tests).
std::vector<std::string> groupFolders(const std::string& root, const std::string& v1) {
    std::vector<std::string> folders;
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // "<id>:<controllers>:<path>"; the unified hierarchy has no controllers.
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        bool mine = false;
        if (v1.empty()) mine = controllers.empty();
        else
            for (size_t from = 0; from <= controllers.size();) {
                const size_t comma = std::min(controllers.find(',', from), controllers.size());
                if (controllers.compare(from, comma - from, v1) == 0) mine = true;
                from = comma + 1;
            }
        if (!mine) continue;
        const std::string mount = root + (v1.empty() ? "/sys/fs/cgroup" : "/sys/fs/cgroup/" + v1);
        for (;;) {
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            folders.push_back(path == "/" || path.empty() ? mount : mount + path);
            if (path == "/" || path.empty()) break;
            const size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
        break;
    }
    return folders;
}

// The first word of a file of the control groups; false when it is missing or not a number
// ("max": no limit).
bool readNumber(const std::string& file, int64_t& value, std::string* second = nullptr) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word) || word.empty() || word == "max") return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    if (second && !(in >> *second)) second->clear();
    return true;
}

}  // namespace

int CgroupCpuLimit(const std::string& root) {
    int cpus = INT_MAX;
    auto take = [&](int64_t quota, int64_t period) {
        if (quota > 0 && period > 0) cpus = std::min<int64_t>(cpus, std::max<int64_t>(1, (quota + period - 1) / period));
    };
    for (const std::string& folder : groupFolders(root, "")) {
        int64_t quota = 0;
        std::string period;
        if (readNumber(folder + "/cpu.max", quota, &period)) take(quota, std::atoll(period.c_str()));
    }
    for (const std::string& folder : groupFolders(root, "cpu")) {
        int64_t quota = 0, period = 0;
        if (readNumber(folder + "/cpu.cfs_quota_us", quota) && readNumber(folder + "/cpu.cfs_period_us", period))
            take(quota, period);
    }
    return cpus == INT_MAX ? 0 : cpus;
}

int64_t CgroupMemoryRoom(const std::string& root) {
    int64_t room = INT64_MAX;
    auto take = [&](const std::string& limitFile, const std::string& usedFile) {
        int64_t limit = 0, used = 0;
        // cgroup v1 writes "no limit" as a number near 2^63.
        if (readNumber(limitFile, limit) && limit > 0 && limit < (int64_t{1} << 60) && readNumber(usedFile, used))
            room = std::min(room, std::max<int64_t>(0, limit - used));
    };
    for (const std::string& folder : groupFolders(root, "")) take(folder + "/memory.max", folder + "/memory.current");
    for (const std::string& folder : groupFolders(root, "memory"))
        take(folder + "/memory.limit_in_bytes", folder + "/memory.usage_in_bytes");
    return room;
}

int UsableCpus() {
    // A quota is set when the container starts and is read once; the mask can change at any time.
    static const int quota = CgroupCpuLimit();
    const int cpus = affinityCount();
    return std::max(1, quota > 0 ? std::min(cpus, quota) : cpus);
}

int64_t MemoryAvailable() {
    int64_t free = INT64_MAX;
    {
        std::ifstream in("/proc/meminfo");
        std::string key, unit;
        int64_t kb = 0;
        while (in >> key >> kb >> unit)
            if (key == "MemAvailable:") {
                free = std::min(free, kb * 1024);
                break;
            }
    }
    return std::max<int64_t>(0, std::min(free, CgroupMemoryRoom()));
}

int WorkerThreads(int64_t perWorkerBytes, int64_t budgetBytes) {
    const int cpus = UsableCpus();
    if (perWorkerBytes <= 0) return cpus;
    const int64_t room = std::min(budgetBytes, MemoryAvailable() / 4);
    const int64_t fit = std::max<int64_t>(1, room / perWorkerBytes);
    return static_cast<int>(std::min<int64_t>(cpus, fit));
}
