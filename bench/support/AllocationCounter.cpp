#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>

// Counts the C library's allocation calls, which operator new, the C++
// containers and C code such as gSOAP all go through; each call is
// forwarded to the C library's own allocator.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<uint64_t> gAllocations{0};
thread_local uint64_t tAllocations = 0;

void Count() {
   gAllocations.fetch_add(1, std::memory_order_relaxed);
   ++tAllocations;
}
}  // namespace

uint64_t AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }
uint64_t ThreadAllocationCount() { return tAllocations; }

extern "C" {
void* malloc(size_t size) {
   Count();
   return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
   Count();
   return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
   Count();
   return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}
