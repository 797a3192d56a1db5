// Heap allocation counter of the benchmark binary: malloc and its relatives are interposed here.
//
// The definitions below take the place of the C library's for the whole process, the driver's
// allocations included, and hand every request on to glibc's own entry points. Counting is off
// unless a benchmark turns it on around its timed loop, so the rest of the run pays one load.
#include "alloc_counter.h"

#include <atomic>
#include <cstddef>

// A sanitizer runtime brings its own allocator in place of these functions; counting through
// glibc's entry points beside it would mix two heaps. Under a sanitizer nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define KORVANE_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KORVANE_COUNT_ALLOCATIONS
#define KORVANE_COUNT_ALLOCATIONS 1
#endif

#if KORVANE_COUNT_ALLOCATIONS

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};

inline void countOne() {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    countOne();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    countOne();
    return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) {
    countOne();
    return __libc_realloc(ptr, size);
}

void* memalign(size_t alignment, size_t size) {
    countOne();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    countOne();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    countOne();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

} // extern "C"

bool allocCountAvailable() {
    return true;
}

void allocCountBegin() {
    allocations.store(0, std::memory_order_relaxed);
    counting.store(true, std::memory_order_seq_cst);
}

uint64_t allocCountEnd() {
    counting.store(false, std::memory_order_seq_cst);
    return allocations.load(std::memory_order_relaxed);
}

#else

bool allocCountAvailable() {
    return false;
}

void allocCountBegin() {}

uint64_t allocCountEnd() {
    return 0;
}

#endif
