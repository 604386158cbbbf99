// Counts operator-new allocations of the whole program and of the calling
// thread (the global operator new is replaced in AllocationCounter.cpp).
#pragma once

#include <cstdint>

uint64_t AllocationCount();
uint64_t ThreadAllocationCount();
