// Shared pieces of the benchmark program.
#pragma once

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/support/quiet_stdout.h"

// Reports the heap allocations of nCalls further calls of fn as the counter "allocs/call", and
// marks the run failed when there were any: the data path must not allocate.
template <class Fn> void CheckNoAllocations(benchmark::State& state, Fn fn, int nCalls = 1000);

// Set when a benchmark saw a heap allocation on a path that must have none; main then fails.
void NoteAllocations();

// After the run: the median (or single) real time of a benchmark by its reported name, in ns, or
// 0 when it did not run; and a line with the ratio of two such times, left out when either is
// missing.
double BenchMedianNs(const std::string& name);
void PrintRatio(const char* pszWhat, const std::string& a, const std::string& b);

// The map load's ratios to its peers, and its growth with the file (bench_regmap.cpp).
void PrintRegMapRatios();
void PrintRegMapGrowth();

#include "bench/alloc_count.h"

template <class Fn> void CheckNoAllocations(benchmark::State& state, Fn fn, int nCalls) {
    const uint64_t nBefore = AllocCount();
    for (int i = 0; i < nCalls; ++i)
        fn();
    const uint64_t nAllocs = AllocCount() - nBefore;
    state.counters["allocs/call"] = double(nAllocs) / nCalls;
    if (nAllocs) {
        NoteAllocations();
        state.SkipWithError("heap allocations on the data path");
    }
}
