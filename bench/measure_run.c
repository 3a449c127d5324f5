/* tessaro_measure_run: runs a command several times and prints its wall time, CPU time and peak
 * memory, for the shell benchmarks (bench/limits.sh and the scripts it calls).
 *
 *   tessaro_measure_run [-n RUNS] [-w WARMUPS] [-t] [-e NAME=VALUE]... [-u NAME]... -- PROGRAM [ARGS...]
 *
 * WARMUPS untimed runs first (default 1: file cache, dynamic loader cache), then RUNS timed runs (default 15),
 * each from fork to the end of the child. Output, one line (medians over the runs; p90 of the time):
 *   ms=<median> p90_ms=<p90> cpu_ms=<median user+system of the child and its children>
 *   peak_kib=<median peak RSS of the child> tree_kib=<median sum of the peaks of every process of
 *   the child's tree>
 * Without -t the child is waited for and its peak is wait4's (which is the largest peak of the
 * child and of the children it waited for: use it for a command that starts none), tree_kib the
 * same. With -t the child and every process below it (/proc/PID/task/PID/children) are sampled
 * every millisecond and each one's peak (VmHWM) taken from its last sample: for commands that
 * run much longer than a millisecond. The command's standard output and error go to /dev/null.
 * Exit status 1 when a run failed.
 *
 * Written in C and kept small: the child is forked from this process, and the kernel counts what
 * it holds before exec into the peak (ru_maxrss) of the program it runs.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_PROCS 256

typedef struct {
    int pid;
    long hwm_kib;
} Seen;

static Seen seen[MAX_PROCS];
static int nseen;
static int tree_wanted;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long hwm_of(int pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) {
            kib = strtol(line + 6, NULL, 10);
            break;
        }
    fclose(f);
    return kib;
}

/* Records the peaks of `pid` (when `self`) and of its descendants. */
static void sample_tree(int pid, int self) {
    if (self) {
        const long kib = hwm_of(pid);
        if (kib > 0) {
            int i = 0;
            while (i < nseen && seen[i].pid != pid) ++i;
            if (i == nseen && nseen < MAX_PROCS) seen[nseen++].pid = pid;
            if (i < nseen && kib > seen[i].hwm_kib) seen[i].hwm_kib = kib;
        }
    }
    char path[64], buf[4096];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", pid, pid);
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return;
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return;
    buf[n] = 0;
    for (char* p = buf; *p;) {
        char* end;
        const long child = strtol(p, &end, 10);
        if (end == p) break;
        if (child > 0) sample_tree((int)child, 1);
        p = end;
    }
}

static int cmp_double(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
    qsort(v, n, sizeof *v, cmp_double);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static double p90(double* v, int n) {
    qsort(v, n, sizeof *v, cmp_double);
    int i = (int)(0.9 * n + 0.999999) - 1;
    if (i < 0) i = 0;
    if (i >= n) i = n - 1;
    return v[i];
}

/* One run; false when the command could not be run or did not exit with 0. */
static int run_once(char** argv, double* ms, double* cpu_ms, double* peak_kib, double* tree_kib) {
    nseen = 0;
    const double t0 = now_ms();
    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    for (;;) {
        const pid_t r = wait4(pid, &status, tree_wanted ? WNOHANG : 0, &ru);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return 0;
        sample_tree(pid, 1);
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    *ms = now_ms() - t0;
    *cpu_ms = ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
    *peak_kib = (double)ru.ru_maxrss;
    *tree_kib = (double)ru.ru_maxrss;
    if (tree_wanted && nseen > 0) {
        double tree = 0;
        for (int i = 0; i < nseen; ++i) {
            tree += (double)seen[i].hwm_kib;
            if (seen[i].pid == pid) *peak_kib = (double)seen[i].hwm_kib;
        }
        *tree_kib = tree;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main(int argc, char** argv) {
    int runs = 15, warmups = 1, i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "-n") == 0 && i + 1 < argc) runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "-w") == 0 && i + 1 < argc) warmups = atoi(argv[++i]);
        else if (strcmp(argv[i], "-t") == 0) tree_wanted = 1;
        else if (strcmp(argv[i], "-e") == 0 && i + 1 < argc) putenv(argv[++i]);
        else if (strcmp(argv[i], "-u") == 0 && i + 1 < argc) unsetenv(argv[++i]);
        else {
            fprintf(stderr, "usage: %s [-n RUNS] [-w WARMUPS] [-t] [-e NAME=VALUE]... [-u NAME]... -- PROGRAM [ARGS...]\n", argv[0]);
            return 2;
        }
    }
    if (i >= argc || runs < 1 || runs > 10000) {
        fprintf(stderr, "usage: %s [-n RUNS] [-w WARMUPS] [-t] [-e NAME=VALUE]... [-u NAME]... -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    double* v = calloc((size_t)runs * 5, sizeof *v);
    if (!v) return 1;
    double *ms = v, *cpu = v + runs, *peak = v + 2 * runs, *tree = v + 3 * runs, *copy = v + 4 * runs;
    double a, b, c, d;
    for (int w = 0; w < warmups; ++w)
        if (!run_once(argv + i, &a, &b, &c, &d)) {
            fprintf(stderr, "%s: the command failed\n", argv[0]);
            return 1;
        }
    for (int r = 0; r < runs; ++r)
        if (!run_once(argv + i, &ms[r], &cpu[r], &peak[r], &tree[r])) {
            fprintf(stderr, "%s: the command failed\n", argv[0]);
            return 1;
        }
    memcpy(copy, ms, sizeof *ms * runs);
    const double p = p90(copy, runs);
    printf("ms=%.2f p90_ms=%.2f cpu_ms=%.2f peak_kib=%.0f tree_kib=%.0f\n", median(ms, runs), p, median(cpu, runs),
           median(peak, runs), median(tree, runs));
    free(v);
    return 0;
}
