// A failing allocator for the code under test. The test program is linked with GNU ld's
// --wrap for malloc, calloc, realloc, free and strcmp, so that the calls made by the objects
// linked into it (the driver's among them) come here, while the C library's own (fopen's
// buffer, setlocale's tables) and those of the shared C++ library go their own way. Once armed,
// the allocator fails the n-th allocation from then on, or every allocation above a size; it
// counts allocations, the blocks they leave live, and the comparisons strcmp makes.
#pragma once

#include <cstddef>
#include <cstdint>

enum class AllocKind { kMalloc, kCalloc, kRealloc };

// What an allocation asked for: calloc's element count and size, otherwise 1 and the bytes.
struct AllocRequest {
    AllocKind eKind;
    size_t nCount;
    size_t nSize;
};

// The n-th allocation (1 for the next one) fails, once; 0 lets every allocation succeed. The
// call count starts again from here.
void FailAllocAt(uint64_t n);
// Every allocation of more than nBytes fails until FailAllocAt or FailAllocAbove(0).
void FailAllocAbove(size_t nBytes);
// Allocations asked for since the last FailAllocAt or FailAllocAbove.
uint64_t AllocCalls();
// Allocations that failed on purpose since then, and the request of the last of them.
uint64_t AllocFailures();
AllocRequest LastFailedAlloc();
// Blocks that the wrapped calls have handed out and not yet taken back, their bytes (as the C
// library sizes them), and the most bytes live since AllocPeakReset.
int64_t AllocLiveBlocks();
int64_t AllocLiveBytes();
int64_t AllocPeakBytes();
void AllocPeakReset();
// Calls of strcmp since the program began.
uint64_t StrcmpCalls();
