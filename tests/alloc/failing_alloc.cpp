#include "tests/alloc/failing_alloc.h"

#include <cstring>

#include <malloc.h>

// The real entry points, which the linker's --wrap gives these names.
extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);
int __real_strcmp(const char* a, const char* b);
}

namespace {

// The test program is single-threaded while it arms the allocator.
uint64_t g_nFailAt = 0;
size_t g_nFailAbove = 0; // 0: no size fails
uint64_t g_nCalls = 0;
uint64_t g_nFailures = 0;
AllocRequest g_lastFailed = {AllocKind::kMalloc, 0, 0};
int64_t g_nLive = 0;
int64_t g_nLiveBytes = 0;
int64_t g_nPeakBytes = 0;
uint64_t g_nStrcmp = 0;

// Counts the request; true when it is to fail.
bool Fails(AllocKind eKind, size_t nCount, size_t nSize) {
    ++g_nCalls;
    const bool bFail =
        g_nCalls == g_nFailAt || (g_nFailAbove != 0 && nSize != 0 && nCount > g_nFailAbove / nSize);
    if (bFail) {
        ++g_nFailures;
        g_lastFailed = {eKind, nCount, nSize};
    }
    return bFail;
}

// A block came (bGone false) or goes: the bytes live and their peak follow.
void Track(void* p, bool bGone) {
    if (!p)
        return;
    const int64_t n = static_cast<int64_t>(malloc_usable_size(p));
    if (bGone) {
        --g_nLive;
        g_nLiveBytes -= n;
        return;
    }
    ++g_nLive;
    g_nLiveBytes += n;
    if (g_nLiveBytes > g_nPeakBytes)
        g_nPeakBytes = g_nLiveBytes;
}

void Reset() {
    g_nCalls = 0;
    g_nFailures = 0;
    g_lastFailed = {AllocKind::kMalloc, 0, 0};
}

} // namespace

void FailAllocAt(uint64_t n) {
    Reset();
    g_nFailAt = n;
    g_nFailAbove = 0;
}

void FailAllocAbove(size_t nBytes) {
    Reset();
    g_nFailAt = 0;
    g_nFailAbove = nBytes;
}

uint64_t AllocCalls() {
    return g_nCalls;
}

uint64_t AllocFailures() {
    return g_nFailures;
}

AllocRequest LastFailedAlloc() {
    return g_lastFailed;
}

int64_t AllocLiveBlocks() {
    return g_nLive;
}

int64_t AllocLiveBytes() {
    return g_nLiveBytes;
}

int64_t AllocPeakBytes() {
    return g_nPeakBytes;
}

void AllocPeakReset() {
    g_nPeakBytes = g_nLiveBytes;
}

uint64_t StrcmpCalls() {
    return g_nStrcmp;
}

extern "C" {

void* __wrap_malloc(size_t n) {
    if (Fails(AllocKind::kMalloc, 1, n))
        return nullptr;
    void* p = __real_malloc(n);
    Track(p, false);
    return p;
}

void* __wrap_calloc(size_t n, size_t size) {
    if (Fails(AllocKind::kCalloc, n, size))
        return nullptr;
    void* p = __real_calloc(n, size);
    Track(p, false);
    return p;
}

void* __wrap_realloc(void* p, size_t n) {
    if (Fails(AllocKind::kRealloc, 1, n))
        return nullptr; // the block stays as it was
    // The old block is gone only when the new one came, or when a size of 0 released it.
    const int64_t nOld = p ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
    void* q = __real_realloc(p, n);
    if (p && (q || n == 0)) {
        --g_nLive;
        g_nLiveBytes -= nOld;
    }
    Track(q, false);
    return q;
}

void __wrap_free(void* p) {
    Track(p, true);
    __real_free(p);
}

int __wrap_strcmp(const char* a, const char* b) {
    ++g_nStrcmp;
    return __real_strcmp(a, b);
}

} // extern "C"
