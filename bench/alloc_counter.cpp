// Heap allocation counter of the benchmark binary: malloc and its relatives are defined here.
//
// These definitions take the place of the C library's for the whole process, the driver's
// allocations included, and hand every request on to glibc's own entry points. Counting is off
// unless a benchmark turns it on around its timed loop.
#include <atomic>
#include <cstddef>

#include "bench.h"

// A sanitizer runtime brings its own allocator in place of these functions; counting through
// glibc's entry points beside it would mix two heaps, so under a sanitizer nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_SANITIZED 1
#elif defined(__has_feature)
#define KORVANE_SANITIZED (__has_feature(address_sanitizer) || __has_feature(thread_sanitizer))
#else
#define KORVANE_SANITIZED 0
#endif

#if !KORVANE_SANITIZED

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};

void* counted(void* block) {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    return counted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
    return counted(__libc_calloc(count, size));
}

void* realloc(void* ptr, size_t size) {
    return counted(__libc_realloc(ptr, size));
}

void* aligned_alloc(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    *out = counted(__libc_memalign(alignment, size));
    return *out != nullptr ? 0 : 12; // ENOMEM
}

} // extern "C"

void allocCountBegin() {
    allocations.store(0, std::memory_order_relaxed);
    counting.store(true, std::memory_order_seq_cst);
}

int64_t allocCountEnd() {
    counting.store(false, std::memory_order_seq_cst);
    return allocations.load(std::memory_order_relaxed);
}

#else

void allocCountBegin() {}

int64_t allocCountEnd() {
    return -1;
}

#endif
