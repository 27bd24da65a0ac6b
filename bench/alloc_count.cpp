#include "bench/alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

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
inline void Count() {
    g_nAllocs.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

uint64_t AllocCount() {
    return g_nAllocs.load(std::memory_order_relaxed);
}

extern "C" {

void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
    Count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}

void* memalign(size_t align, size_t n) {
    Count();
    return __libc_memalign(align, n);
}

void* aligned_alloc(size_t align, size_t n) {
    Count();
    return __libc_memalign(align, n);
}

int posix_memalign(void** pp, size_t align, size_t n) {
    Count();
    void* p = __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    *pp = p;
    return 0;
}

void free(void* p) {
    __libc_free(p);
}

} // extern "C"
