// Counts operator-new allocations of the whole program (the global
// operator new is replaced in AllocationCounter.cpp).
#pragma once

#include <cstdint>

uint64_t AllocationCount();
