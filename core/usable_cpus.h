// The number of processors this process may run on: its CPU affinity mask (taskset, cgroups'
// cpusets, containers), not the machine's count. Every pool of worker threads is sized by it.
#pragma once

// At least 1 (also when the mask cannot be read); read once per process.
int UsableCpus();
