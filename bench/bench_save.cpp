// Putting a finished file in place, and the row padding of new pictures, each next to a baseline
// measured in the same run (counter "ratio" = operation / baseline):
//   CommitRename    IEWriteFileAtomically of 24 MB over a file with one name (temporary file,
//                   fsync, rename, folder fsync); baseline: open with O_TRUNC, write, fsync, close
//                   of the same bytes into the same file. "ratio_vs_unsynced": against the same
//                   write without fsync, which is what a save cost before it synced.
//   CommitInPlace   the same over a file with a second name (written in place); same baselines
//   AllocatePadded  Allocate of a 5999 x 4000 ie24RGB picture (3 bytes of padding per row, zeroed)
//                   and every row written once, as a reader does; baseline: the same for 6000 x 4000
//                   (no padding), whose rows are as long
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "bench/bench_support.h"
#include "io/file_commit.h"

using namespace bench;

namespace {

constexpr size_t kBytes = size_t{24} << 20;

const std::vector<uint8_t>& Bytes() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kBytes);
        uint32_t s = 2463534242u;
        for (auto& b : d) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            b = static_cast<uint8_t>(s);
        }
        return d;
    }();
    return data;
}

std::string Folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/tessaro-bench-save-XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
    return dir;
}

// The fastest of `runs` plain writes of the bytes into `name`, with or without fsync.
double PlainWrite(const std::string& name, bool sync, int runs = 5) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const double t0 = Now();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        size_t done = 0;
        while (done < kBytes) {
            const ssize_t n = ::write(fd, Bytes().data() + done, kBytes - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (sync) ::fsync(fd);
        ::close(fd);
        best = std::min(best, Now() - t0);
    }
    return best;
}

void Commit(benchmark::State& state, bool linked) {
    const std::string name = Folder() + (linked ? "/linked.bin" : "/single.bin");
    const std::string other = Folder() + "/other-name.bin";
    const std::string plain = Folder() + "/plain.bin";
    std::filesystem::remove(name);
    std::filesystem::remove(other);
    IEWriteFileAtomically(name, Bytes());
    if (linked) ::link(name.c_str(), other.c_str());
    PlainWrite(plain, true, 1);
    // Baselines interleaved with the commits, so that both meet the same disk state.
    double total = 0, synced = 0, unsynced = 0;
    for (auto _ : state) {
        const double t0 = Now();
        IEWriteFileAtomically(name, Bytes());
        const double dt = Now() - t0;
        total += dt;
        state.SetIterationTime(dt);
        synced += PlainWrite(plain, true, 1);
        unsynced += PlainWrite(plain, false, 1);
    }
    const double n = static_cast<double>(state.iterations());
    ReportRatio(state, total, state.iterations(), synced / n);
    state.counters["unsynced_ms"] = unsynced / n * 1e3;
    state.counters["ratio_vs_unsynced"] = unsynced > 0 ? total / unsynced : 0;
    std::filesystem::remove(plain);
    std::filesystem::remove(name);
    std::filesystem::remove(other);
}

void BM_CommitRename(benchmark::State& state) { Commit(state, false); }
void BM_CommitInPlace(benchmark::State& state) { Commit(state, true); }

// Allocates a picture of the given width and writes every row once; the time of one round.
double AllocateAndFill(int width) {
    TIEBitmap b;
    b.SetLocation(ieMemory);
    b.SetMinFileSize(INT64_MAX / 4);
    const double t0 = Now();
    b.Allocate(width, kH, ie24RGB);
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < kH; ++y) std::memset(b.ScanLine(y), y & 0xFF, row);
    benchmark::ClobberMemory();
    return Now() - t0;
}

void BM_AllocatePadded(benchmark::State& state) {
    double total = 0, base = 0;
    for (auto _ : state) {
        const double dt = AllocateAndFill(kW - 1);
        total += dt;
        state.SetIterationTime(dt);
        base += AllocateAndFill(kW);
    }
    ReportRatio(state, total, state.iterations(), base / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_CommitRename)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CommitInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AllocatePadded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
