#include "io/parallel_work.h"
#include "core/usable_cpus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

int& IEWorkerThreads() {
    static int n = 0;
    return n;
}

int IEEffectiveWorkers(int pieces) {
    int n = IEWorkerThreads();
    if (n <= 0) n = WorkerThreads();
    return std::clamp(pieces, 1, std::min(n, 64));
}

bool IERunInOrder(int count, const std::function<bool(int)>& work, const std::function<bool(int)>& take) {
    if (count <= 0) return true;
    const int workers = IEEffectiveWorkers(count);
    if (workers == 1) {
        for (int i = 0; i < count; ++i) {
            try {
                if (!work(i) || !take(i)) return false;
            } catch (...) {
                return false;
            }
        }
        return true;
    }
    // 0 = not started or running, 1 = done, 2 = failed.
    std::vector<uint8_t> state(static_cast<size_t>(count), 0);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    auto run = [&] {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const int i = next.fetch_add(1);
            if (i >= count) return;
            bool ok = false;
            try {
                ok = work(i);
            } catch (...) {
                ok = false;
            }
            {
                std::lock_guard<std::mutex> lock(m);
                state[i] = ok ? 1 : 2;
                if (!ok) stop.store(true);
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    bool ok = true;
    try {
        for (int t = 0; t < workers; ++t) threads.emplace_back(run);
    } catch (...) {
        // Fewer threads than asked for still finish the work; none at all: the calling thread.
        if (threads.empty()) run();
    }
    for (int i = 0; i < count && ok; ++i) {
        uint8_t s;
        {
            std::unique_lock<std::mutex> lock(m);
            // A failed piece further on stops the others, so piece i may never start.
            cv.wait(lock, [&] { return state[i] != 0 || stop.load(); });
            s = state[i] == 0 ? 2 : state[i];
        }
        if (s != 1) {
            ok = false;
            break;
        }
        try {
            ok = take(i);
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        std::lock_guard<std::mutex> lock(m);
        stop.store(true);
    }
    for (auto& t : threads) t.join();
    return ok;
}
