// The number of processors this process may run on, and from it the size of every pool of worker
// threads: the CPU affinity mask (taskset, cgroups' cpusets, containers), not the machine's count,
// lowered by a CPU quota of the process's control group (a container started with --cpus=2).
#pragma once

#include <cstdint>
#include <string>

// At least 1 (also when the mask cannot be read). The mask is read at every call (one system
// call), so a process moved to other processors while it runs sizes its next pool by them.
int UsableCpus();

// Memory the process may still take, in bytes: the kernel's MemAvailable, and the room left under
// the memory limit of its control group and of every group above it.
int64_t MemoryAvailable();

// The number of worker threads for one pool; every pool of the program is sized by it. One per
// processor the process may use (UsableCpus()). When each worker holds a large object of its own
// (an OCR engine, a network), `perWorkerBytes` > 0 caps the count so that all of them fit in
// `budgetBytes` and in a quarter of MemoryAvailable(). At least 1.
int WorkerThreads(int64_t perWorkerBytes = 0, int64_t budgetBytes = INT64_MAX);

// The limits of the process's control group and of the groups above it (cgroup v2, and v1's
// "cpu" and "memory" hierarchies), read from ROOT/proc/self/cgroup and ROOT/sys/fs/cgroup (`root`
// empty: this process; tests give a folder of their own). CgroupCpuLimit: the whole processors
// the smallest CPU quota allows, rounded up, or 0 without a quota. CgroupMemoryRoom: the bytes
// left under the tightest memory limit, or INT64_MAX without a limit.
int CgroupCpuLimit(const std::string& root = "");
int64_t CgroupMemoryRoom(const std::string& root = "");
