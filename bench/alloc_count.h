// Counts the heap allocations of the whole process, so that a benchmark can show how many a
// call makes, and follows the bytes in use, so that it can show the peak of a call. The counting
// replaces malloc and its relatives in this program.
#pragma once

#include <cstdint>

// Allocations (malloc, calloc, realloc, aligned forms; operator new goes through malloc) made
// since the program started.
uint64_t AllocCount();

// Heap bytes in use (as the C library sizes the blocks), and the largest number since the last
// AllocPeakReset, which starts it from the bytes in use then.
int64_t AllocInUseBytes();
int64_t AllocPeakBytes();
void AllocPeakReset();
