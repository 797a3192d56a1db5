// Heap allocation counter of the benchmark binary: malloc and its relatives are interposed here.
#pragma once

#include <cstdint>

// False where the counter cannot work (under a sanitizer, which brings its own allocator).
bool allocCountAvailable();
// Starts counting the allocations made by any thread of the process (malloc, calloc, realloc,
// aligned allocations and operator new, which goes through malloc).
void allocCountBegin();
// Stops counting and returns the number of allocations made since allocCountBegin.
uint64_t allocCountEnd();
