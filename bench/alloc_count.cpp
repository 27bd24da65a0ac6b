#include "bench/alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <malloc.h>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t n);
void* __libc_memalign(size_t align, size_t n);
void __libc_free(void* p);
}

namespace {
std::atomic<uint64_t> g_nAllocs{0};
std::atomic<int64_t> g_nInUse{0};
std::atomic<int64_t> g_nPeak{0};

inline void Count() {
    g_nAllocs.fetch_add(1, std::memory_order_relaxed);
}

// A block came (p) or goes (p, with bGone): the bytes in use and their peak follow.
inline void Track(void* p, bool bGone) {
    if (!p)
        return;
    const int64_t n = int64_t(malloc_usable_size(p));
    if (bGone) {
        g_nInUse.fetch_sub(n, std::memory_order_relaxed);
        return;
    }
    const int64_t nNow = g_nInUse.fetch_add(n, std::memory_order_relaxed) + n;
    int64_t nPeak = g_nPeak.load(std::memory_order_relaxed);
    while (nNow > nPeak && !g_nPeak.compare_exchange_weak(nPeak, nNow, std::memory_order_relaxed))
        ;
}

inline void* Came(void* p) {
    Track(p, false);
    return p;
}
} // namespace

uint64_t AllocCount() {
    return g_nAllocs.load(std::memory_order_relaxed);
}

int64_t AllocInUseBytes() {
    return g_nInUse.load(std::memory_order_relaxed);
}

int64_t AllocPeakBytes() {
    return g_nPeak.load(std::memory_order_relaxed);
}

void AllocPeakReset() {
    g_nPeak.store(g_nInUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

extern "C" {

void* malloc(size_t n) {
    Count();
    return Came(__libc_malloc(n));
}

void* calloc(size_t n, size_t size) {
    Count();
    return Came(__libc_calloc(n, size));
}

void* realloc(void* p, size_t n) {
    Count();
    // The old block is gone only when the new one came (or the size is 0, which frees it).
    const int64_t nOld = p ? int64_t(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, n);
    if (q || n == 0) {
        g_nInUse.fetch_sub(nOld, std::memory_order_relaxed);
        Track(q, false);
    }
    return q;
}

void* memalign(size_t align, size_t n) {
    Count();
    return Came(__libc_memalign(align, n));
}

void* aligned_alloc(size_t align, size_t n) {
    Count();
    return Came(__libc_memalign(align, n));
}

int posix_memalign(void** pp, size_t align, size_t n) {
    Count();
    void* p = Came(__libc_memalign(align, n));
    if (!p)
        return ENOMEM;
    *pp = p;
    return 0;
}

void free(void* p) {
    Track(p, true);
    __libc_free(p);
}

} // extern "C"
