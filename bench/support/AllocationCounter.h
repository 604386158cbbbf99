// Counts allocations (malloc, calloc, realloc; operator new goes through
// malloc) of the whole program and of the calling thread: a program that
// links AllocationCounter.cpp has its malloc interposed.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
uint64_t ThreadAllocationCount();
