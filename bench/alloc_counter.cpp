/*
 * Replaces the program's malloc family with wrappers that forward to glibc's __libc_ entry points.
 * The allocating wrappers pass their result through one helper, which raises a running total and
 * adds the block's size to a live-byte balance; frees only lower the balance. heap_count reads
 * both atomics, so a caller takes it before and after the work and subtracts.
 */
#include "bench/alloc_counter.h"

#include <malloc.h>

#include <atomic>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<uint64_t> g_allocations{0};
std::atomic<int64_t> g_live{0};

void note_alloc(void* p) {
    if (!p) return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // The usable size, since free is given no size and must subtract the same measure: a 20-byte
    // request may count as 24.
    g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

void note_free(void* p) {
    if (p) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) {
    void* p = __libc_malloc(n);
    note_alloc(p);
    return p;
}

void* calloc(std::size_t count, std::size_t n) {
    void* p = __libc_calloc(count, n);
    note_alloc(p);
    return p;
}

void* realloc(void* old, std::size_t n) {
    // Measured before the call, because the old block may no longer exist after it.
    note_free(old);
    void* p = __libc_realloc(old, n);
    note_alloc(p);
    return p;
}

void* memalign(std::size_t alignment, std::size_t n) {
    void* p = __libc_memalign(alignment, n);
    note_alloc(p);
    return p;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    void* p = __libc_memalign(alignment, n);
    if (!p) return 12;  // ENOMEM
    note_alloc(p);
    *out = p;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
    void* p = __libc_memalign(alignment, n);
    note_alloc(p);
    return p;
}

void free(void* p) {
    note_free(p);
    __libc_free(p);
}

}  // extern "C"

namespace bench {

HeapCount heap_count() { return {g_allocations.load(), g_live.load()}; }

}  // namespace bench
