// Counts the heap allocations of the whole process, so that a benchmark can show how many a
// call makes. The counting replaces malloc and its relatives in this program.
#pragma once

#include <cstdint>

// Allocations (malloc, calloc, realloc, aligned forms; operator new goes through malloc) made
// since the program started.
uint64_t AllocCount();
