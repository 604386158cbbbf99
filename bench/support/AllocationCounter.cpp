#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> gAllocations{0};
thread_local uint64_t tAllocations = 0;
}  // namespace

uint64_t AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }
uint64_t ThreadAllocationCount() { return tAllocations; }

void* operator new(std::size_t size) {
   gAllocations.fetch_add(1, std::memory_order_relaxed);
   ++tAllocations;
   if (void* p = std::malloc(size ? size : 1)) return p;
   throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
   gAllocations.fetch_add(1, std::memory_order_relaxed);
   ++tAllocations;
   return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
