#include "core/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>

int UsableCpus() {
    static const int n = [] {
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
    }();
    return n;
}
