// Work split into numbered pieces that run on several threads while the calling thread takes
// their results in order: the writers compress bands of rows at the same time and still put
// them into the file one after the other, and still report progress from the calling thread.
#pragma once

#include <functional>

// Threads that IERunInOrder may use; 0 (the default) means one per processor the process may run on. Benchmarks and
// tests set it; a value of 1 runs everything on the calling thread.
int& IEWorkerThreads();
// The number of threads IERunInOrder uses for `pieces` pieces.
int IEEffectiveWorkers(int pieces);

// Runs work(i) for every i in [0, count) on up to IEWorkerThreads() threads and calls take(i)
// on the calling thread for i = 0, 1, ... as soon as piece i is done. A false return (or an
// exception) from either stops the remaining pieces; the result is then false. take(i) may free
// what work(i) produced; work(j) for j > i may still be running while take(i) runs.
bool IERunInOrder(int count, const std::function<bool(int)>& work, const std::function<bool(int)>& take);
