// Preloaded into whole-frame benchmark runs: faults in a stretch of heap before main, for reuse.
//
// Mesa's no-op driver never frees the buffers that carry a draw's uniforms, so every frame of a
// run under it takes fresh memory, and on this kind of virtual machine faulting a page in costs
// more than the driver's own work for the frame (and a varying amount: it depends on what the
// host did with the page last). This library takes that cost out of the frames, for the real
// program and its bare replay alike: at load time it grows the heap by KORVANE_PREFAULT_MB
// megabytes, touches every page, and hands the memory back to the allocator, which keeps it.
// Every later allocation, in any thread, is then served from memory already in place.
//
//   LD_PRELOAD=libheap_prefault.so KORVANE_PREFAULT_MB=16384 program
#include <malloc.h>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t BLOCK_BYTES = size_t{16} << 20; // below the largest mmap threshold (32 MiB)
constexpr int MMAP_THRESHOLD_BYTES = 32 << 20;   // larger allocations would bypass the heap
constexpr size_t PAGE_BYTES = 4096;

__attribute__((constructor)) void prefaultHeap() {
    const char* text = std::getenv("KORVANE_PREFAULT_MB");
    const long megabytes = text != nullptr ? std::atol(text) : 0;
    if (megabytes <= 0)
        return;
    // One arena for every thread (other arenas live in mappings of their own), allocations up to
    // 32 MiB from the heap, and the heap never shrunk while the run lasts (-1 turns trimming
    // off), so the freed blocks stay in place for reuse.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES);
    mallopt(M_TRIM_THRESHOLD, -1);
    const size_t blocks = static_cast<size_t>(megabytes) * (size_t{1} << 20) / BLOCK_BYTES;
    std::vector<void*> held;
    held.reserve(blocks);
    for (size_t i = 0; i < blocks; i++) {
        char* block = static_cast<char*>(std::malloc(BLOCK_BYTES));
        if (block == nullptr)
            break;
        for (size_t offset = 0; offset < BLOCK_BYTES; offset += PAGE_BYTES)
            block[offset] = 1;
        held.push_back(block);
    }
    for (void* block : held)
        std::free(block);
}

} // namespace
